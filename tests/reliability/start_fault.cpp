// Preloaded into the program by the ending tests: the toolkit's own Xlib
// connection, opened only while the toolkit starts, is where a fault is
// injected (GALEJO_START_FAULT: "fault" for a real invalid access, "raise"
// for SIGSEGV raised, "abort"). With GALEJO_START_FAULT_KILL set to the X
// server's process id, the server is killed first and given a moment to
// go, as a session that ends while the program starts.
#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

struct _XDisplay;

extern "C" _XDisplay* XOpenDisplay(const char* name)
{
    using Open = _XDisplay* (*)(const char*);
    static Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "XOpenDisplay"));
    const char* fault = std::getenv("GALEJO_START_FAULT");
    if (fault == nullptr) return real(name);
    if (const char* server = std::getenv("GALEJO_START_FAULT_KILL")) {
        ::kill(static_cast<pid_t>(std::atoi(server)), SIGKILL);
        timespec pause{0, 200 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (std::strcmp(fault, "fault") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(fault, "raise") == 0) {
        ::raise(SIGSEGV);
    } else if (std::strcmp(fault, "abort") == 0) {
        std::abort();
    }
    return real(name);
}
