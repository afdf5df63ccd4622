#include "bridge_connection.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QMetaObject>
#include <QString>
#include <QtGui/private/dbusconnection_p.h>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qspiaccessiblebridge_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace qtui {

namespace {

// Qt keeps the bridge's bus connection in a private member and has no way
// to make it again, while its connection object has one, the slot Qt itself
// calls once the address is known. An explicit instantiation may name a
// private member; this one hands it out.
DBusConnection* ConnectionOf(QSpiAccessibleBridge& bridge);

template <DBusConnection* QSpiAccessibleBridge::*member>
struct ConnectionAccess {
    friend DBusConnection* ConnectionOf(QSpiAccessibleBridge& bridge) { return bridge.*member; }
};
template struct ConnectionAccess<&QSpiAccessibleBridge::dbusConnection>;

QSpiAccessibleBridge* AsBridge(QObject* bridge) { return dynamic_cast<QSpiAccessibleBridge*>(bridge); }

}  // namespace

QObject* AccessibilityBridge()
{
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return dynamic_cast<QObject*>(integration != nullptr ? integration->accessibility() : nullptr);
}

bool BridgeConnected(QObject* bridge)
{
    QSpiAccessibleBridge* spi = AsBridge(bridge);
    return spi != nullptr && spi->dBusConnection().isConnected();
}

bool ConnectBridgeAgain(QObject* bridge, const QString& address)
{
    QSpiAccessibleBridge* spi = AsBridge(bridge);
    if (spi == nullptr) return false;
    DBusConnection* connection = ConnectionOf(*spi);
    if (connection == nullptr) return false;
    // Qt hands out a connection by its name as long as the name is
    // registered, failed or not: the failed one goes first.
    QString name = spi->dBusConnection().name();
    if (!name.isEmpty()) QDBusConnection::disconnectFromBus(name);
    QMetaObject::invokeMethod(connection, "connectA11yBus", Qt::DirectConnection, Q_ARG(QString, address));
    return BridgeConnected(bridge);
}

}  // namespace qtui
