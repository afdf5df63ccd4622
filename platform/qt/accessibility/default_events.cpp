#include "default_events.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

namespace qtui::accessibility {

namespace {

// The bridge's names for what it sends, the protocol's own.
constexpr const char* kObjectPathPrefix = "/org/a11y/atspi/accessible/";
constexpr const char* kWindowEvents = "org.a11y.atspi.Event.Window";
constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* kFocusEvents = "org.a11y.atspi.Event.Focus";

// The path the bridge gives an object: its accessible's unique id.
QString PathOf(QObject* object)
{
    QAccessibleInterface* accessible = object != nullptr ? QAccessible::queryAccessibleInterface(object) : nullptr;
    if (accessible == nullptr || !accessible->isValid()) return {};
    return QString::fromLatin1(kObjectPathPrefix) + QString::number(QAccessible::uniqueId(accessible));
}

// An object's reference as events carry it: the connection's name and the
// object's path.
QVariant ReferenceTo(const QDBusConnection& bus, const QString& path)
{
    QDBusArgument reference;
    reference.beginStructure();
    reference << bus.baseService() << QDBusObjectPath(path);
    reference.endStructure();
    return QVariant::fromValue(QDBusVariant(QVariant::fromValue(reference)));
}

// Every event carries a detail, two numbers, a value and properties.
bool Send(const QDBusConnection& bus, const QString& path, const char* interface, const char* name,
          const QString& detail, int first, const QVariant& value)
{
    QDBusMessage event = QDBusMessage::createSignal(path, QString::fromLatin1(interface), QString::fromLatin1(name));
    event.setArguments({detail, first, 0, value, QVariant::fromValue(QMap<QString, QVariant>())});
    return bus.send(event);
}

bool StateChanged(const QDBusConnection& bus, const QString& path, const char* state, bool on)
{
    return Send(bus, path, kObjectEvents, "StateChanged", QString::fromLatin1(state), on ? 1 : 0,
                ReferenceTo(bus, path));
}

// The last object told of as focused; the focus leaves it first.
QString& FocusedPath()
{
    static QString path;
    return path;
}

}  // namespace

bool TellActivatedByDefault(const QDBusConnection& bus, QObject* window)
{
    QString path = PathOf(window);
    if (path.isEmpty() || !bus.isConnected()) return false;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
    QVariant title = QVariant::fromValue(QDBusVariant(accessible->text(QAccessible::Name)));
    return Send(bus, path, kWindowEvents, "Activate", QString(), 0, title) &&
           StateChanged(bus, path, "active", true);
}

bool TellFocusedByDefault(const QDBusConnection& bus, QObject* object)
{
    QString path = PathOf(object);
    if (path.isEmpty() || !bus.isConnected()) return false;
    QString& last = FocusedPath();
    if (!last.isEmpty() && last != path) StateChanged(bus, last, "focused", false);
    last = path;
    return StateChanged(bus, path, "focused", true) &&
           Send(bus, path, kFocusEvents, "Focus", QString(), 0, ReferenceTo(bus, path));
}

}  // namespace qtui::accessibility
