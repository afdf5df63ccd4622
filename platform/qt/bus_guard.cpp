#include "bus_guard.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>

#include "platform/linux/bus/address.h"
#include "platform/qt/accessibility/bus_join.h"

namespace qtui {

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The session bus as libdbus would find it, short of launching one: the
// environment's address, else the user's bus in the runtime folder.
std::string SessionBusAddress()
{
    std::string named = Environment("DBUS_SESSION_BUS_ADDRESS");
    if (!named.empty()) return named;
    std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return {};
    std::string path = runtime + "/bus";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return {};
    return desktop_bus::PathAddress(path);
}

}  // namespace

BusGuard::BusGuard(const std::string& rootWindowBus)
{
    std::string session = SessionBusAddress();
    std::string known = Environment("AT_SPI_BUS_ADDRESS");
    bool alwaysOn = std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != nullptr;

    int sessionRoute = relay_.AddRoute();
    int accessibilityRoute = relay_.AddRoute();
    relay_.Resolve(sessionRoute, session);
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(relay_.Address(sessionRoute)));
    qputenv("AT_SPI_BUS_ADDRESS", QByteArray::fromStdString(relay_.Address(accessibilityRoute)));
    // Qt 6.5 and later ask the desktop portal on the session bus at start,
    // for services the program never uses: it asks nothing.
    qputenv("QT_NO_XDG_DESKTOP_PORTAL", "1");

    if (known.empty()) known = rootWindowBus;
    // Where the accessibility route leads is for the accessibility side to
    // find; the session bus it asks goes through the relay too.
    accessibility_ = std::make_unique<accessibility::BusJoin>(
        relay_, accessibilityRoute, session.empty() ? std::string() : relay_.Address(sessionRoute), known, alwaysOn);
}

void BusGuard::JoinAccessibilityBus() { accessibility_->Join(); }

BusGuard::~BusGuard() = default;

}  // namespace qtui
