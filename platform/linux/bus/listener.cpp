#include "platform/linux/bus/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace desktop_bus {

namespace {

constexpr size_t kLongestPath = sizeof(sockaddr_un::sun_path);

// The files to remove should the process end without its destructors: a
// table of fixed places, since it is read by whatever ends the process, at
// any moment, on any thread. A file that finds no place is still removed by
// its owner's destructor.
constexpr int kPlaces = 32;
enum State : int { kFree, kBusy, kSet };
struct Place {
    std::atomic<int> state{kFree};
    bool folder = false;
    char path[kLongestPath] = {};
};
Place places[kPlaces];

int Remember(const std::string& path, bool folder)
{
    if (path.size() >= kLongestPath) return -1;
    for (int i = 0; i < kPlaces; ++i) {
        int expected = kFree;
        if (!places[i].state.compare_exchange_strong(expected, kBusy)) continue;
        std::memcpy(places[i].path, path.c_str(), path.size() + 1);
        places[i].folder = folder;
        places[i].state.store(kSet);
        return i;
    }
    return -1;
}

void Forget(int place)
{
    if (place < 0) return;
    int expected = kSet;
    if (places[place].state.compare_exchange_strong(expected, kBusy)) places[place].state.store(kFree);
}

bool PrivateFolder(const char* path)
{
    struct stat info {};
    return path != nullptr && path[0] == '/' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// A new folder of mode 0700 under base, or "" when none can be made there
// with room for a socket's name.
std::string MakeFolder(const std::string& base)
{
    std::string pattern = base + "/galejo-bus-XXXXXX";
    // Room for "/" and a short name after it.
    if (pattern.size() + 8 >= kLongestPath) return {};
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

int ListenerFolder::Listen(const std::string& name, std::string& path)
{
    if (folder_.empty()) {
        // The user's runtime folder is meant for this, and only counts when
        // it is the user's alone; a folder of our own under the temporary
        // one is private either way.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (PrivateFolder(runtime)) folder_ = MakeFolder(runtime);
        if (folder_.empty()) {
            const char* temporary = std::getenv("TMPDIR");
            if (temporary != nullptr && temporary[0] == '/') folder_ = MakeFolder(temporary);
        }
        if (folder_.empty()) folder_ = MakeFolder("/tmp");
        if (folder_.empty()) return -1;
        slots_.push_back(Remember(folder_, true));
    }
    std::string where = folder_ + "/" + name;
    if (where.size() >= kLongestPath) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    sockets_.push_back(where);
    slots_.push_back(Remember(where, false));
    if (::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    path = where;
    return fd;
}

ListenerFolder::~ListenerFolder()
{
    for (const std::string& socket : sockets_) ::unlink(socket.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
    for (int place : slots_) Forget(place);
}

void RemoveRelayFilesNow() noexcept
{
    // The sockets first: a folder goes only once it is empty.
    for (bool folders : {false, true})
        for (Place& place : places)
            if (place.state.load() == kSet && place.folder == folders) {
                if (folders) ::rmdir(place.path);
                else ::unlink(place.path);
            }
}

}  // namespace desktop_bus
