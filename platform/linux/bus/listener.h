// Where the relay listens: sockets on disk, in a folder of this run's own
// that only this user can enter, so no other user can reach the relay or
// keep it busy; removed again when the relay goes, and by
// RemoveRelayFilesNow when the process ends without its destructors.
#pragma once

#include <string>
#include <vector>

namespace desktop_bus {

class ListenerFolder {
public:
    ListenerFolder() = default;
    ~ListenerFolder();
    ListenerFolder(const ListenerFolder&) = delete;
    ListenerFolder& operator=(const ListenerFolder&) = delete;

    // A listening, non-blocking socket named name in the folder (made on the
    // first call: in the user's runtime folder when it is private, else
    // under the temporary folder), or -1; path is set to where it is.
    int Listen(const std::string& name, std::string& path);

private:
    std::string folder_;
    std::vector<std::string> sockets_;
    std::vector<int> slots_;
};

// Removes the files of every relay of the process, at once: for a process
// about to end by _exit. Only system calls, so it may run anywhere, a
// signal handler included.
void RemoveRelayFilesNow() noexcept;

}  // namespace desktop_bus
