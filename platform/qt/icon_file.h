// The program's icon file, as the window and its boxes show it.
#pragma once

#include <QIcon>

#include <string_view>

namespace qtui {

// Every size an icon file holds, once, in its deepest colour depth; an
// empty icon if the file holds nothing usable.
QIcon IconFromIconFile(std::string_view file);

}  // namespace qtui
