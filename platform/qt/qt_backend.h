// What the Qt backend offers beyond backend::CreateBackend: the parts its
// system entries and its tests use on their own.
#pragma once

#include <QFont>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "platform/core/backend.h"

namespace qtui {

// The core's texts are Windows-1252 bytes; Qt wants Unicode.
QString FromCodePage(const std::string& bytes);

// The Qt font for a core font, its height taken as the core means it.
QFont ToQFont(const backend::Font& font);
// Ascent plus descent in pixels: what the core calls the text height.
int CellHeight(const QFont& font);
// The width a line of text takes in pixels, rounded up.
int TextAdvance(const QFont& font, const QString& text);

// The system entry's work: toolkits abort with a flood of messages when the
// X server is missing, so the display is checked first. Without one, prints
// a single line and returns 1; else runs the program on the backend made by
// makeBackend.
int RunOnDisplay(const std::function<std::unique_ptr<backend::Backend>()>& makeBackend);

}  // namespace qtui
