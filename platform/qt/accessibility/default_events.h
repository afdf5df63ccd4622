// What a screen reader hears of the program by default, sent by the program
// itself while the bridge does not yet know which events the readers listen
// for. The bridge learns that from the accessibility registry and sends
// nothing until it has; a reader, though, takes a program's events from the
// accessibility bus itself, so a stopped registry need not keep an alert
// from being heard. A reader listens, whatever else it wants, for a window
// becoming active and for the focus moving: these are sent as the bridge
// sends them, on its own connection, from the objects' paths it gives them.
#pragma once

class QDBusConnection;
class QObject;

namespace qtui::accessibility {

// Tells the readers on bus that window became active.
bool TellActivatedByDefault(const QDBusConnection& bus, QObject* window);

// Tells the readers on bus that object now has the focus, and that the one
// told of before (if any) lost it.
bool TellFocusedByDefault(const QDBusConnection& bus, QObject* object);

}  // namespace qtui::accessibility
