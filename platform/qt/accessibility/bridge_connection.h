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

}  // namespace qtui::accessibility
