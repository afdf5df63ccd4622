// What anyone would write with Qt 6 Widgets for galejo's window: the same
// size, headline, bar and button, nothing else (peers/peer_window.h). With
// "--box" it also shows one message box over the window as soon as the window
// is up, which is the peer for galejo's memory at its first alert.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

#include "peers/peer_window.h"

int main(int argc, char** argv)
{
    bool box = argc > 1 && std::strcmp(argv[1], "--box") == 0;
    QApplication app(argc, argv);
    peers::PeerWindow peer;
    QWidget& window = peer.window;
    QObject::connect(&peer.exit, &QPushButton::clicked, &app, &QApplication::quit);

    window.show();
    if (box)
        QTimer::singleShot(0, &window, [&window] {
            QMessageBox::information(&window, QStringLiteral("Alert!"),
                                     QStringLiteral("...ir ka tik istryniau tavo visus failus, dokumentus ir "
                                                    "sugadinau windowsus"));
        });
    return app.exec();
}
