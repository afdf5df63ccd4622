// galejo's whole run as anyone would write it with Qt 6 Widgets: the same
// window, a bar filled in 34 ticks of 6 ms, the four alerts one after another
// on the 35th tick, and an Exit button that shows one more alert and ends the
// process at once. The screen reader figures set galejo beside it.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "alert_texts.h"
#include "peer_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    peers::PeerWindow peer;
    QWidget& window = peer.window;
    QProgressBar& bar = peer.bar;
    bar.setRange(0, 100);
    bar.setValue(0);

    QObject::connect(&peer.exit, &QPushButton::clicked, &window, [&window] {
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
