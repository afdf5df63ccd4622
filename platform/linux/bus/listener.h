// Where the relay listens: sockets on disk, in a folder of this run's own
// that only this user can enter, so no other user can reach the relay or
// keep it busy. The folder is made only under a folder no other user can
// change (checked as the user's runtime folder is), removed again when the
// relay goes, and by whatever ends the process (platform/linux/ending)
// when it ends without its destructors. What runs killed outright left
// behind is removed by the next run, once they are proven gone.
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
    // first call: in the user's runtime folder, else the temporary folder,
    // else /tmp, the first that is safe), or -1; path is set to where it is.
    int Listen(const std::string& name, std::string& path);

private:
    bool MakeFolder();

    // The folder it was made in, and the folder itself, open: removal goes
    // by them, and the folder's lock tells other runs this one is alive.
    int baseFd_ = -1;
    int folderFd_ = -1;
    std::string folderName_, folder_;
    std::vector<std::string> sockets_;
    std::vector<int> remembered_;
};

// Whether the folder at path may hold the relay's: a folder that no other
// user can change, nor any folder on its way (each the user's own or
// root's, and writable by nobody else unless sticky, as /tmp is, where
// nobody may rename or remove what is another's).
bool SafeBase(const std::string& path);

// The relays' folders that runs of this user left in base, proven gone (no
// run holds their lock), removed with their sockets; how many.
int RemoveFoldersOfEndedRuns(const std::string& base);

}  // namespace desktop_bus
