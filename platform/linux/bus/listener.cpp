#include "platform/linux/bus/listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/ending/left_files.h"

namespace desktop_bus {

namespace {

constexpr size_t kLongestPath = sizeof(sockaddr_un::sun_path);
constexpr char kPrefix[] = "galejo-bus-";

// A folder no other user can change: the user's own or root's, and
// writable by group or others only when sticky.
bool Unchangeable(const struct stat& info, bool mustBeOwn)
{
    if (!S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != ::geteuid() && (mustBeOwn || info.st_uid != 0)) return false;
    return (info.st_mode & 022) == 0 || (!mustBeOwn && (info.st_mode & S_ISVTX) != 0);
}

// Ours, made by a run: a folder of the user's own that nobody else may enter.
bool RelayFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// Opens base as a folder, where SafeBase holds.
int OpenBase(const std::string& base)
{
    if (!SafeBase(base)) return -1;
    return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether anything listens on the socket at path: a run that ended leaves
// sockets that refuse every connection.
bool Listened(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return true;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return !refused;
}

// Empties and removes a relay's folder whose run has ended, proven twice:
// no run holds its lock, and nothing listens on its sockets. Only sockets
// are in there.
void RemoveEnded(int baseFd, const std::string& base, const char* name)
{
    int folder = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    struct stat info {};
    // A live run holds its folder's lock for as long as it runs.
    if (::fstat(folder, &info) != 0 || !RelayFolder(info) || ::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        ::close(folder);
        return;
    }
    std::vector<std::string> sockets;
    bool ended = true;
    if (DIR* entries = ::fdopendir(::dup(folder))) {
        while (dirent* entry = ::readdir(entries)) {
            struct stat file {};
            if (::fstatat(folder, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(file.st_mode)) continue;
            sockets.emplace_back(entry->d_name);
            if (Listened(base + "/" + name + "/" + entry->d_name)) ended = false;
        }
        ::closedir(entries);
    }
    if (!ended) {
        ::close(folder);
        return;
    }
    for (const std::string& socket : sockets) ::unlinkat(folder, socket.c_str(), 0);
    // The very folder that was checked, not one put in its place since.
    struct stat now {};
    if (::fstatat(baseFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == info.st_ino &&
        now.st_dev == info.st_dev)
        ::unlinkat(baseFd, name, AT_REMOVEDIR);
    ::close(folder);
}

}  // namespace

bool SafeBase(const std::string& path)
{
    if (path.empty() || path[0] != '/') return false;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return false;
    std::string real = resolved;
    struct stat info {};
    // The folder itself and every folder on its way.
    for (size_t end = real.size(); end != std::string::npos && end > 0; end = real.rfind('/', end - 1)) {
        std::string step = real.substr(0, end);
        if (::lstat(step.c_str(), &info) != 0 || !Unchangeable(info, false)) return false;
    }
    return ::lstat("/", &info) == 0 && Unchangeable(info, false);
}

int RemoveFoldersOfEndedRuns(const std::string& base)
{
    int baseFd = OpenBase(base);
    if (baseFd < 0) return 0;
    int removed = 0;
    if (DIR* entries = ::fdopendir(::dup(baseFd))) {
        while (dirent* entry = ::readdir(entries)) {
            if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
            RemoveEnded(baseFd, base, entry->d_name);
            struct stat gone {};
            if (::fstatat(baseFd, entry->d_name, &gone, AT_SYMLINK_NOFOLLOW) != 0) ++removed;
        }
        ::closedir(entries);
    }
    ::close(baseFd);
    return removed;
}

bool ListenerFolder::MakeFolder()
{
    // The user's runtime folder is meant for this; then the temporary
    // folder the user named; then the system's.
    std::vector<std::string> bases;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') bases.emplace_back(value);
    bases.emplace_back("/tmp");
    for (const std::string& base : bases) {
        int baseFd = OpenBase(base);
        if (baseFd < 0) continue;
        RemoveFoldersOfEndedRuns(base);
        std::string pattern = base + "/" + kPrefix + "XXXXXX";
        ending::MakingFile making;
        // Room for "/" and a short name after it.
        if (pattern.size() + 8 < kLongestPath && ::mkdtemp(pattern.data()) != nullptr) {
            std::string name = pattern.substr(base.size() + 1);
            int folderFd = ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info {};
            // Locked before anything goes in: the lock is what tells this
            // run's folder from one an ended run left.
            if (folderFd >= 0 && ::fstat(folderFd, &info) == 0 && RelayFolder(info) &&
                ::flock(folderFd, LOCK_EX | LOCK_NB) == 0) {
                baseFd_ = baseFd;
                folderFd_ = folderFd;
                folderName_ = name;
                folder_ = pattern;
                remembered_.push_back(ending::RememberFile(baseFd_, folderName_.c_str(), true));
                return true;
            }
            if (folderFd >= 0) ::close(folderFd);
            ::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(baseFd);
    }
    return false;
}

int ListenerFolder::Listen(const std::string& name, std::string& path)
{
    if (folderFd_ < 0 && !MakeFolder()) return -1;
    std::string where = folder_ + "/" + name;
    if (where.size() >= kLongestPath || name.find('/') != std::string::npos) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
    {
        ending::MakingFile making;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        sockets_.push_back(name);
        remembered_.push_back(ending::RememberFile(folderFd_, name.c_str(), false));
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    path = where;
    return fd;
}

ListenerFolder::~ListenerFolder()
{
    for (int remembered : remembered_) ending::Forget(remembered);
    if (folderFd_ < 0) return;
    for (const std::string& socket : sockets_) ::unlinkat(folderFd_, socket.c_str(), 0);
    struct stat made {}, now {};
    if (::fstat(folderFd_, &made) == 0 && ::fstatat(baseFd_, folderName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_ino == now.st_ino && made.st_dev == now.st_dev)
        ::unlinkat(baseFd_, folderName_.c_str(), AT_REMOVEDIR);
    ::close(folderFd_);
    ::close(baseFd_);
}

}  // namespace desktop_bus
