// What of Qt's own messages reaches the terminal, and what the program does
// when Qt reports that the display has gone.
#pragma once

#include <memory>

#include "platform/qt/display_driver.h"

namespace qtui {

// Routes Qt's messages through the program's handler. A program started
// from a desktop has no one to read Qt's advice on the environment, so a
// release build (one compiled with NDEBUG) keeps debug, info and warning
// messages off the terminal; a debug build shows them as Qt would. Critical
// and fatal messages always get through.
//
// When the display breaks, Qt says so and then calls exit() with the widgets
// still alive on the stack; the handler ends the process first, with one
// line of its own naming the display, which it asks whether it is gone. The
// first display given is the one watched for the rest of the process, since
// the end Qt calls comes last; installing again only routes the messages
// anew.
void InstallMessageHandler(std::shared_ptr<const DisplayDriver> display);

}  // namespace qtui
