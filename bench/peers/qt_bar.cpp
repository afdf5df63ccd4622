// galejo's whole run as anyone would write it with Qt 6 Widgets: the same
// window, a bar filled in 34 ticks of 6 ms, the four alerts one after another
// on the 35th tick, and an Exit button that shows one more alert and ends the
// process at once. The screen reader figures set galejo beside it.
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "alert_texts.h"

int main(int argc, char** argv)
{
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
    bar.setRange(0, 100);
    bar.setValue(0);
    bar.setTextVisible(false);
    bar.setGeometry(32, 80, 337, 18);

    QPushButton exit(QStringLiteral("Exit"), &window);
    exit.setGeometry(296, 112, 75, 25);
    QObject::connect(&exit, &QPushButton::clicked, &window, [&window] {
        QMessageBox::information(&window, peers::kCaption, peers::Alert(5));
        std::_Exit(0);
    });

    QTimer timer;
    timer.setInterval(6);
    QObject::connect(&timer, &QTimer::timeout, &window, [&] {
        if (bar.value() != 100) {
            // QProgressBar ignores a value past its maximum: the last step stops at 100.
            bar.setValue(std::min(bar.value() + 3, 100));
            return;
        }
        timer.stop();
        for (int number = 1; number <= 4; ++number)
            QMessageBox::information(&window, peers::kCaption, peers::Alert(number));
    });

    window.show();
    timer.start();
    return app.exec();
}
