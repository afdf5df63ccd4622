// Qt's accessibility bridge and its connection to the accessibility bus,
// which Qt makes once, when the bridge is built.
#pragma once

#include <QDBusConnection>

class QObject;
class QString;

namespace qtui::accessibility {

// The platform's accessibility bridge, built now if it was not yet;
// nullptr where the platform has none. Only a bridge this builds can be
// connected again (ConnectBridgeAgain): its connection object is found
// while it is built.
QObject* AccessibilityBridge();

// The bridge's connection to the accessibility bus, made or not.
QDBusConnection BridgeBus(QObject* bridge);

// Whether the bridge's connection to the accessibility bus is made.
bool BridgeConnected(QObject* bridge);

// Makes the bridge's connection afresh to address, where the first one
// failed (its bus was not known in time); the bridge hears that it is
// connected and registers the program if accessibility is on. Returns
// whether the connection is made now.
bool ConnectBridgeAgain(QObject* bridge, const QString& address);

// Where the bridge was on before its connection was made afresh to a bus
// that replaced the first: what Qt put on the first connection once, when it
// switched the bridge on, is put on the new one too (the accessible objects
// with their part that speaks to readers, adaptor, the event controller, the
// cache), the registry's news of readers' listeners is heard there, and the
// program is embedded with the registry there. Returns whether the objects
// are put there.
bool ExportBridgeAgain(QObject* bridge, QObject* adaptor);

}  // namespace qtui::accessibility
