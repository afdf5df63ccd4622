// The files the process made and must not leave behind, however it ends:
// by its destructors, by _exit, by a signal or by a crash. Each is removed
// as the very file that was made (its device and inode), through the
// descriptor of the folder it was made in, so a name another process put in
// its place is never touched.
#pragma once

#include <signal.h>
#include <sys/stat.h>

namespace ending {

// Held while a file is being made and is not remembered yet: an end asked
// for meanwhile on another thread waits for it to be remembered, and on
// this thread comes once it is (the signals that end the process, requests
// and crashes sent by another, are held back here until then).
class MakingFile {
public:
    MakingFile();
    ~MakingFile();
    MakingFile(const MakingFile&) = delete;
    MakingFile& operator=(const MakingFile&) = delete;

private:
    sigset_t before_;
};

// Remembers a file made as name inside the folder open as folderFd (or a
// folder itself, removed once empty), for RemoveLeftFilesNow; a number for
// Forget, or -1 when the table is full (the owner still removes it). The
// folder descriptor must stay open until the file is forgotten.
int RememberFile(int folderFd, const char* name, bool isFolder);
void Forget(int remembered);

// Removes every file remembered and not forgotten, sockets before the
// folders they are in. Only system calls: for a process about to end, from
// anywhere, a signal handler included.
void RemoveLeftFilesNow() noexcept;

}  // namespace ending
