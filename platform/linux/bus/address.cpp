#include "platform/linux/bus/address.h"

#include <dbus/dbus.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace desktop_bus {

namespace {

// The value of key in one address's "key=value,..." list, with its escapes
// undone.
std::optional<std::string> AddressValue(const std::string& entry, const std::string& key)
{
    size_t at = entry.find(':');
    if (at == std::string::npos) return std::nullopt;
    ++at;
    while (at <= entry.size()) {
        size_t comma = entry.find(',', at);
        if (comma == std::string::npos) comma = entry.size();
        std::string pair = entry.substr(at, comma - at);
        if (pair.compare(0, key.size() + 1, key + "=") == 0) {
            std::string raw = pair.substr(key.size() + 1), value;
            for (size_t i = 0; i < raw.size(); ++i) {
                bool escaped = raw[i] == '%' && i + 2 < raw.size() &&
                               std::isxdigit(static_cast<unsigned char>(raw[i + 1])) != 0 &&
                               std::isxdigit(static_cast<unsigned char>(raw[i + 2])) != 0;
                if (escaped) {
                    value.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    value.push_back(raw[i]);
                }
            }
            return value;
        }
        at = comma + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<LocalSocket> LocalSocketOf(const std::string& busAddress)
{
    size_t at = 0;
    while (at < busAddress.size()) {
        size_t semicolon = busAddress.find(';', at);
        if (semicolon == std::string::npos) semicolon = busAddress.size();
        std::string entry = busAddress.substr(at, semicolon - at);
        at = semicolon + 1;
        if (entry.compare(0, 5, "unix:") != 0) continue;
        if (std::optional<std::string> path = AddressValue(entry, "path"); path && !path->empty())
            return LocalSocket{*path, false};
        if (std::optional<std::string> name = AddressValue(entry, "abstract"); name && !name->empty())
            return LocalSocket{*name, true};
    }
    return std::nullopt;
}

std::string PathAddress(const std::string& path)
{
    char* escaped = dbus_address_escape_value(path.c_str());
    if (escaped == nullptr) return {};
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

int ConnectToBus(const std::string& busAddress)
{
    std::optional<LocalSocket> socket = LocalSocketOf(busAddress);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t offset = socket && socket->abstract ? 1 : 0;
    if (!socket || offset + socket->name.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path + offset, socket->name.data(), socket->name.size());
    // One byte beside the name either way: a path's closing nul, or the
    // leading nul of an abstract name.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket->name.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A local connect completes at once or not at all: a full backlog is a
    // bus that stopped taking connections.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace desktop_bus
