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

#include <atomic>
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

// Qt calls the signal spy on every thread, at any time; only the GUI thread
// builds the bridge, and only while it does is the sender looked at. The
// callbacks of anyone who spied before are called too.
std::atomic<std::thread::id> builder{};
std::atomic<QSignalSpyCallbackSet*> earlierSpy{nullptr};

QSignalSpyCallbackSet* Earlier() { return earlierSpy.load(std::memory_order_acquire); }

void SignalBegins(QObject* sender, int signal, void** arguments)
{
    if (builder.load(std::memory_order_acquire) == std::this_thread::get_id() && bridgeConnection.isNull() &&
        sender->metaObject()->indexOfMethod(kConnectSlot) >= 0)
        bridgeConnection = sender;
    QSignalSpyCallbackSet* earlier = Earlier();
    if (earlier != nullptr && earlier->signal_begin_callback != nullptr)
        earlier->signal_begin_callback(sender, signal, arguments);
}

void SlotBegins(QObject* receiver, int slot, void** arguments)
{
    QSignalSpyCallbackSet* earlier = Earlier();
    if (earlier != nullptr && earlier->slot_begin_callback != nullptr)
        earlier->slot_begin_callback(receiver, slot, arguments);
}

void SignalEnds(QObject* sender, int signal)
{
    QSignalSpyCallbackSet* earlier = Earlier();
    if (earlier != nullptr && earlier->signal_end_callback != nullptr) earlier->signal_end_callback(sender, signal);
}

void SlotEnds(QObject* receiver, int slot)
{
    QSignalSpyCallbackSet* earlier = Earlier();
    if (earlier != nullptr && earlier->slot_end_callback != nullptr) earlier->slot_end_callback(receiver, slot);
}

// Installed once and never taken away: another thread may still be running
// the spy it read, and Qt reads the spy twice on each signal, once to choose
// the path that calls a spy and then to call it. Once the bridge is built it
// only hands every call on to the spy that was there before, so a spy
// another library installed before is kept, and one installed during or
// after the watch is never overwritten.
QSignalSpyCallbackSet connectionSpy{SignalBegins, SlotBegins, SignalEnds, SlotEnds};

// Watches the signals the GUI thread sends while it lives.
class ConnectionWatch {
public:
    ConnectionWatch()
    {
        // A static's own initialisation, once and thread-safe; std::call_once
        // would cost the program a thread-local of the C++ runtime, and with it
        // a dependency on the dynamic loader itself.
        [[maybe_unused]] static const bool installed = [] {
            earlierSpy.store(qt_signal_spy_callback_set.loadRelaxed(), std::memory_order_release);
            qt_register_signal_spy_callbacks(&connectionSpy);
            return true;
        }();
        builder.store(std::this_thread::get_id(), std::memory_order_release);
    }
    ~ConnectionWatch() { builder.store(std::thread::id(), std::memory_order_release); }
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
    if (!QMetaObject::invokeMethod(bridgeConnection, kConnectMethod, Qt::DirectConnection, Q_ARG(QString, address)))
        return false;
    return BridgeConnected(bridge);
}

}  // namespace qtui::accessibility
