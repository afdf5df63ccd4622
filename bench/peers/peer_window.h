// galejo's window as anyone would build it with Qt 6 Widgets: the same size,
// place, headline, bar and button, nothing else. Shared by the Qt peers.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace peers {

struct PeerWindow {
    QWidget window;
    QLabel headline{QStringLiteral("O galejo buti daug blogiau... "), &window};
    QProgressBar bar{&window};
    QPushButton exit{QStringLiteral("Exit"), &window};

    PeerWindow()
    {
        window.setWindowTitle(QStringLiteral("Galejo buti ir blogiau..."));
        window.setFixedSize(400, 153);
        window.move(322, 309);

        QFont font(QStringLiteral("Times New Roman"));
        font.setPixelSize(30);
        headline.setFont(font);
        QPalette palette = headline.palette();
        palette.setColor(QPalette::WindowText, QColor(128, 0, 0));
        headline.setPalette(palette);
        headline.setGeometry(32, 24, 344, 34);

        bar.setTextVisible(false);
        bar.setGeometry(32, 80, 337, 18);

        exit.setGeometry(296, 112, 75, 25);
    }
};

}  // namespace peers
