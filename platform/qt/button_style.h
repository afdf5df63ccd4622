// The style the program's widgets are drawn in.
#pragma once

#include <QStyle>

namespace qtui {

// Takes base over. The program's buttons never show an icon, and a dialog
// button's standard icon is the costliest part of building a message box, so
// this style tells Qt's button boxes not to fetch one; everything else is
// base's.
QStyle* WithoutButtonIcons(QStyle* base);

}  // namespace qtui
