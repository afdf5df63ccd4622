// The texts galejo's alerts show, for the peers that show the same ones.
#pragma once

#include <QString>

namespace peers {

// Inline, so that every source file including this header shares the one object.
inline const QString kCaption = QStringLiteral("Alert!");

// The numbers follow the order of a run: qt_bar.cpp asks for 1 to 4 in its loop once the bar is
// full, and for 5 from the Exit button.
inline QString Alert(int number)
{
    switch (number) {
    case 1:
        return QString::fromUtf8("Sakei padaryti gera darba... isivaizduok, jog  esu blogesnis u\u017e tave "
                                 "ir pasirinkau pati pikciausia varianta...");
    case 2:
        return QStringLiteral("...ir ka tik istryniau tavo visus failus, dokumentus ir sugadinau windowsus");
    case 3:
        return QStringLiteral("Tikiuosi nesi sugadinta ir ka nors ismokai, nes vos neigyjai daugiau problemu. ");
    case 4:
        return QStringLiteral("Mano geras darbas bus neistrinti nieko ir nesugadinti. Bent vienas bus is musu "
                              "geresnis nei kitas :). Sekmes.");
    // Alert 5 has no case of its own and lands here, as would 0 or 6: an unknown number gets this
    // text, not an error.
    default:
        return QStringLiteral("Windows was almost Infected! By vorp ;)");
    }
}

}  // namespace peers
