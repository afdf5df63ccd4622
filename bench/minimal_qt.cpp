// What anyone would write with Qt 6 Widgets for galejo's window: the same
// size, headline, bar and button, nothing else. With "--box" it also shows one
// message box over the window as soon as the window is up, which is the peer
// for galejo's memory at its first alert.
#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    bool box = argc > 1 && std::strcmp(argv[1], "--box") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Galejo buti ir blogiau..."));
    window.setFixedSize(400, 153);
    window.move(322, 309);

    QLabel headline(QStringLiteral("O galejo buti daug blogiau... "), &window);
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(30);
    headline.setFont(font);
    QPalette palette = headline.palette();
    palette.setColor(QPalette::WindowText, QColor(128, 0, 0));
    headline.setPalette(palette);
    headline.setGeometry(32, 24, 344, 34);

    QProgressBar bar(&window);
    bar.setTextVisible(false);
    bar.setGeometry(32, 80, 337, 18);

    QPushButton exit(QStringLiteral("Exit"), &window);
    exit.setGeometry(296, 112, 75, 25);
    QObject::connect(&exit, &QPushButton::clicked, &app, &QApplication::quit);

    window.show();
    if (box)
        QTimer::singleShot(0, &window, [&window] {
            QMessageBox::information(&window, QStringLiteral("Alert!"),
                                     QStringLiteral("...ir ka tik istryniau tavo visus failus, dokumentus ir "
                                                    "sugadinau windowsus"));
        });
    return app.exec();
}
