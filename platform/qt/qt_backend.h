// What the Qt backend offers beyond backend::CreateBackend: the parts its
// system entries and its tests use on their own.
#pragma once

#include <QFont>
#include <QString>

#include <string>

#include "platform/core/backend.h"

namespace qtui {

// The core's texts are Windows-1252 bytes; Qt wants Unicode.
QString FromCodePage(const std::string& bytes);

// The Qt font for a core font, its height taken as the core means it.
QFont ToQFont(const backend::Font& font);
// Ascent plus descent in pixels: what the core calls the text height.
int CellHeight(const QFont& font);

// The file name of the running program, as the user would type it.
std::string ProgramName();

// Toolkits abort with a flood of messages when the X server is missing, so
// the entry checks it first. Returns an empty string when the display can be
// opened, else the one line to print.
std::string DisplayProblem();

}  // namespace qtui
