// How the process ends when a signal ends it: whatever ends it, the files
// it made go first (left_files.h), and then the signal takes its own
// course, so that whoever started the program reads the signal in its
// status and a crash is still the crash it was.
#pragma once

namespace ending {

// For the whole run, from before anything is made: SIGTERM, SIGINT, SIGHUP
// and SIGQUIT remove the files and then end the process by the signal's
// default action, silently; a crash (SIGSEGV, SIGBUS, SIGABRT, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS), raised or real, removes them and then goes to
// the handler that was there before (the default one, or a sanitizer's).
// A write to a connection whose other end has gone fails with EPIPE
// instead of ending the process by SIGPIPE: a handler that does nothing,
// not SIG_IGN, which what the process may ever start would inherit.
void HandleEndingSignals();

// While one lives, a crash first asks displayGone(context) for up to half
// a second (the kernel closes a dying server's connections one after the
// other); when it says the display has gone, the crash was the toolkit
// tripping over the broken connection, and the process ends as a lost
// display does (lost_display.h). displayGone must be safe in a signal
// handler.
class CrashAsksDisplay {
public:
    CrashAsksDisplay(bool (*displayGone)(const void* context), const void* context);
    ~CrashAsksDisplay();
    CrashAsksDisplay(const CrashAsksDisplay&) = delete;
    CrashAsksDisplay& operator=(const CrashAsksDisplay&) = delete;
};

}  // namespace ending
