// The core's texts are Windows-1252 bytes; Qt wants Unicode.
#pragma once

#include <QString>

#include <string>

namespace qtui {

QString FromCodePage(const std::string& bytes);

}  // namespace qtui
