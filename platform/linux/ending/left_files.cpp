#include "platform/linux/ending/left_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cstring>

#include "platform/linux/ending/ending_signals.h"

namespace ending {

namespace {

// A table of fixed places, since it is read by whatever ends the process,
// at any moment, on any thread.
constexpr int kPlaces = 32;
constexpr size_t kLongestName = 256;
// A place being filled, forgotten or removed is busy; one removed stays so,
// since nothing may remove a name another file has taken since.
enum State : int { kFree, kBusy, kSet, kRemoved };
struct Place {
    std::atomic<int> state{kFree};
    int folderFd = -1;
    bool isFolder = false;
    dev_t device = 0;
    ino_t inode = 0;
    char name[kLongestName] = {};
};
Place places[kPlaces];

// Files being made and not remembered yet, on any thread.
std::atomic<int> making{0};

bool SameFile(const Place& place, struct stat& now)
{
    return ::fstatat(place.folderFd, place.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == place.device &&
           now.st_ino == place.inode;
}

}  // namespace

MakingFile::MakingFile()
{
    // The crashes too: one sent by another process would otherwise be
    // handled on this very thread, which cannot wait for itself, and the
    // file would stay. A fault the kernel raises here still ends the
    // process at once, by its default action.
    sigset_t ends;
    sigemptyset(&ends);
    for (int end : kRequests) sigaddset(&ends, end);
    for (int end : kCrashes) sigaddset(&ends, end);
    pthread_sigmask(SIG_BLOCK, &ends, &before_);
    making.fetch_add(1);
}

MakingFile::~MakingFile()
{
    making.fetch_sub(1);
    // A signal held back meanwhile ends the process now, the file
    // remembered.
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

int RememberFile(int folderFd, const char* name, bool isFolder)
{
    size_t length = std::strlen(name);
    struct stat made {};
    if (length >= kLongestName || ::fstatat(folderFd, name, &made, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    for (int i = 0; i < kPlaces; ++i) {
        int expected = kFree;
        if (!places[i].state.compare_exchange_strong(expected, kBusy)) continue;
        Place& place = places[i];
        std::memcpy(place.name, name, length + 1);
        place.folderFd = folderFd;
        place.isFolder = isFolder;
        place.device = made.st_dev;
        place.inode = made.st_ino;
        place.state.store(kSet);
        return i;
    }
    return -1;
}

void Forget(int remembered)
{
    if (remembered < 0 || remembered >= kPlaces) return;
    int expected = kSet;
    if (places[remembered].state.compare_exchange_strong(expected, kBusy)) places[remembered].state.store(kFree);
}

void RemoveLeftFilesNow() noexcept
{
    // A file being made on another thread is remembered in a few system
    // calls; a thread stopped for good there is not waited for long.
    for (int tries = 0; making.load() > 0 && tries < 1000; ++tries) sched_yield();
    for (bool folders : {false, true})
        for (Place& place : places) {
            // Taken while it is removed, so that two ends at once (a signal
            // on one thread, _exit on another) remove it once; one that
            // finds it taken waits a moment for the other to finish, so
            // that neither ends the process with the file still there.
            int expected = kSet;
            for (int tries = 0; !place.state.compare_exchange_strong(expected, kBusy); expected = kSet) {
                // Free, or removed already: nothing to do.
                if (expected != kBusy || ++tries > 1000) break;
                sched_yield();
            }
            if (expected != kSet) continue;
            if (place.isFolder != folders) {
                place.state.store(kSet);
                continue;
            }
            struct stat now {};
            if (SameFile(place, now)) ::unlinkat(place.folderFd, place.name, folders ? AT_REMOVEDIR : 0);
            place.state.store(kRemoved);
        }
}

}  // namespace ending
