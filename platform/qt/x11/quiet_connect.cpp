#include "platform/qt/x11/quiet_connect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qtui {

xcb_connection_t* ConnectQuietly(const char* display, int* screen, std::string* refusal)
{
    refusal->clear();
    int pipeFds[2];
    int savedStderr = ::dup(STDERR_FILENO);
    if (savedStderr == -1 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (savedStderr != -1) ::close(savedStderr);
        return xcb_connect(display, screen);
    }
    std::fflush(stderr);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[1]);
    xcb_connection_t* connection = xcb_connect(display, screen);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    // The write end is gone, so this reads what was said and stops; a
    // reason longer than the pipe holds was cut short, which is fine.
    char buffer[512];
    std::string said;
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    for (char& c : said)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    size_t end = said.find_last_not_of(' ');
    *refusal = end == std::string::npos ? std::string() : said.substr(0, end + 1);
    return connection;
}

}  // namespace qtui
