#include "bridge_connection.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QtCore/private/qobject_p.h>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qspiaccessiblebridge_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <thread>

namespace qtui::accessibility {

namespace {

// The bridge keeps its bus connection in an object of its own, which Qt
// neither hands out nor parents, and whose one way to connect again is the
// slot Qt itself calls once it knows the address. That object tells the
// bridge it is enabled as soon as it has tried the bus, while the bridge is
// being built, so it is known by what it does: the sender of a signal, seen
// while the bridge is built, that has this slot.
constexpr const char* kConnectSlot = "connectA11yBus(QString)";
constexpr const char* kConnectMethod = "connectA11yBus";

// The connection object seen while the bridge was built.
QPointer<QObject> bridgeConnection;

// Qt calls the signal spy on every thread; only the GUI thread builds the
// bridge. The callbacks of anyone who spied before are called too.
std::thread::id builder;
QSignalSpyCallbackSet* earlierSpy = nullptr;

void SignalBegins(QObject* sender, int signal, void** arguments)
{
    if (std::this_thread::get_id() == builder && bridgeConnection.isNull() &&
        sender->metaObject()->indexOfMethod(kConnectSlot) >= 0)
        bridgeConnection = sender;
    if (earlierSpy != nullptr && earlierSpy->signal_begin_callback != nullptr)
        earlierSpy->signal_begin_callback(sender, signal, arguments);
}

void SlotBegins(QObject* receiver, int slot, void** arguments)
{
    if (earlierSpy != nullptr && earlierSpy->slot_begin_callback != nullptr)
        earlierSpy->slot_begin_callback(receiver, slot, arguments);
}

void SignalEnds(QObject* sender, int signal)
{
    if (earlierSpy != nullptr && earlierSpy->signal_end_callback != nullptr)
        earlierSpy->signal_end_callback(sender, signal);
}

void SlotEnds(QObject* receiver, int slot)
{
    if (earlierSpy != nullptr && earlierSpy->slot_end_callback != nullptr)
        earlierSpy->slot_end_callback(receiver, slot);
}

// Another thread may still be running the spy it read when the watch
// ended, so the spy outlives every watch. Nor is the spy ever taken away
// for none: Qt reads it twice on each signal, once to choose the path that
// calls a spy and then to call it, and a thread between the two would find
// nothing. Where nobody spied before, a spy that does nothing stays.
QSignalSpyCallbackSet connectionSpy{SignalBegins, SlotBegins, SignalEnds, SlotEnds};
QSignalSpyCallbackSet noSpy{nullptr, nullptr, nullptr, nullptr};

// Watches the signals sent while it lives, on the GUI thread.
class ConnectionWatch {
public:
    ConnectionWatch()
    {
        builder = std::this_thread::get_id();
        earlierSpy = qt_signal_spy_callback_set.loadRelaxed();
        qt_register_signal_spy_callbacks(&connectionSpy);
    }
    ~ConnectionWatch() { qt_register_signal_spy_callbacks(earlierSpy != nullptr ? earlierSpy : &noSpy); }
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;
};

QSpiAccessibleBridge* AsBridge(QObject* bridge) { return dynamic_cast<QSpiAccessibleBridge*>(bridge); }

}  // namespace

QObject* AccessibilityBridge()
{
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    if (integration == nullptr) return nullptr;
    ConnectionWatch watch;
    return dynamic_cast<QObject*>(integration->accessibility());
}

QDBusConnection BridgeBus(QObject* bridge)
{
    QSpiAccessibleBridge* spi = AsBridge(bridge);
    return spi != nullptr ? spi->dBusConnection() : QDBusConnection(QString());
}

bool BridgeConnected(QObject* bridge)
{
    QSpiAccessibleBridge* spi = AsBridge(bridge);
    return spi != nullptr && spi->dBusConnection().isConnected();
}

bool ConnectBridgeAgain(QObject* bridge, const QString& address)
{
    QSpiAccessibleBridge* spi = AsBridge(bridge);
    if (spi == nullptr || bridgeConnection.isNull()) return false;
    // Qt hands out a connection by its name as long as the name is
    // registered, failed or not: the failed one goes first.
    QString name = spi->dBusConnection().name();
    if (!name.isEmpty()) QDBusConnection::disconnectFromBus(name);
    QMetaObject::invokeMethod(bridgeConnection, kConnectMethod, Qt::DirectConnection, Q_ARG(QString, address));
    return BridgeConnected(bridge);
}

}  // namespace qtui::accessibility
