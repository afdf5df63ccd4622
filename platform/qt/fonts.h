// Fonts as the core describes them, in Qt's terms.
#pragma once

#include <QFont>
#include <QString>

#include "platform/core/backend.h"

namespace qtui {

// The Qt font for a core font, its height taken as the core means it.
QFont ToQFont(const backend::Font& font);
// Ascent plus descent in pixels: what the core calls the text height.
int CellHeight(const QFont& font);
// The width a line of text takes in pixels, rounded up.
int TextAdvance(const QFont& font, const QString& text);

}  // namespace qtui
