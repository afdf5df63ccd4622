#include "platform/linux/ending/lost_display.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/linux/ending/left_files.h"

namespace ending {

namespace {

// Fixed room, set before any thread may need it, so that no allocation and
// no lock stands between a broken connection and the end.
char line[1024];
std::atomic<size_t> lineLength{0};

}  // namespace

void SetLostDisplayLine(const std::string& text)
{
    size_t length = text.size() < sizeof line ? text.size() : sizeof line - 1;
    std::memcpy(line, text.data(), length);
    lineLength.store(length);
}

[[noreturn]] void EndForLostDisplay()
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;) ::pause();
    RemoveLeftFilesNow();
    ssize_t written = ::write(STDERR_FILENO, line, lineLength.load());
    (void)written;  // nothing better to do if even that fails
    ::_exit(1);
}

}  // namespace ending
