#include "bridge_connection.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMetaClassInfo>
#include <QVariant>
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

// Where the bridge puts its objects on the accessibility bus, the protocol's
// own paths.
constexpr const char* kAccessiblePath = "/org/a11y/atspi/accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kControllerPath = "/org/a11y/atspi/registry/deviceeventcontroller";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kCacheInterface = "org.a11y.atspi.Cache";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";

// Whether object carries an adaptor of that D-Bus interface.
bool Adapts(const QObject* object, const char* interface)
{
    for (const QObject* child : object->children()) {
        if (qobject_cast<const QDBusAbstractAdaptor*>(child) == nullptr) continue;
        const QMetaObject* meta = child->metaObject();
        int info = meta->indexOfClassInfo("D-Bus Interface");
        if (info >= 0 && qstrcmp(meta->classInfo(info).value(), interface) == 0) return true;
    }
    return false;
}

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

bool ExportBridgeAgain(QObject* bridge, QObject* adaptor)
{
    auto* accessible = qobject_cast<QDBusVirtualObject*>(adaptor);
    if (bridge == nullptr || accessible == nullptr || !BridgeConnected(bridge)) return false;
    QDBusConnection bus = BridgeBus(bridge);
    bool exported = bus.registerVirtualObject(QString::fromLatin1(kAccessiblePath), accessible,
                                              QDBusConnection::SubPath);
    bus.registerObject(QString::fromLatin1(kControllerPath), bridge, QDBusConnection::ExportAdaptors);
    for (QObject* child : bridge->children())
        if (Adapts(child, kCacheInterface))
            bus.registerObject(QString::fromLatin1(kCachePath), child, QDBusConnection::ExportAdaptors);
    // From any sender: naming the registry would have Qt ask the bus for its
    // owner, and wait.
    struct News {
        const char* signal;
        const char* slot;
    };
    for (News news : {News{"EventListenerRegistered", SLOT(eventListenerRegistered(QString, QString))},
                      News{"EventListenerDeregistered", SLOT(eventListenerDeregistered(QString, QString))}})
        bus.connect(QString(), QString::fromLatin1(kRegistryPath), QString::fromLatin1(kRegistry),
                    QString::fromLatin1(news.signal), adaptor, news.slot);
    // Not waited for: the registry may still be starting on the new bus,
    // and it is the readers' events, not its answer, that a reader hears.
    QDBusMessage embed = QDBusMessage::createMethodCall(QString::fromLatin1(kRegistry), QString::fromLatin1(kRootPath),
                                                        QStringLiteral("org.a11y.atspi.Socket"),
                                                        QStringLiteral("Embed"));
    QDBusArgument root;
    root.beginStructure();
    root << bus.baseService() << QDBusObjectPath(QString::fromLatin1(kRootPath));
    root.endStructure();
    embed.setArguments({QVariant::fromValue(root)});
    bus.send(embed);
    return exported;
}

}  // namespace qtui::accessibility
