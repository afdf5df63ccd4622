// What the program asks of Qt's accessibility bridge once the bridge is on:
// the part of it that speaks to readers offers two slots on its meta-object,
// the ones Qt itself calls when a reader registers for events and when a
// window becomes active. They are reached by their signatures, which are
// the same on every Qt 6.
#pragma once

class QObject;

namespace qtui::accessibility {

// The bridge's part that speaks to readers; nullptr until the bridge is on.
QObject* ReaderAdaptor(QObject* bridge);

// Has it ask the registry again which events the readers listen for, and
// send those from now on. Blocks for the registry's answer, which the relay
// keeps to its deadline.
bool AskListenersAgain(QObject* adaptor);

// Has it tell the readers that window is active, as it does when a window
// becomes active; nothing goes out unless a reader listens for that.
bool TellActivated(QObject* adaptor, QObject* window);

}  // namespace qtui::accessibility
