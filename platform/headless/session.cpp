/*
 * Keeps the run's script and trace in one process-wide session, which Prepare resets, the backend
 * reads and records into, and Finish closes and writes out.
 */
#include "session.h"

#include <unistd.h>

#include <cerrno>

namespace headless {

namespace {

struct Session {
    Script script;
    Trace trace;
    int traceFd = 1;
};

Session& Current()
{
    static Session session;
    return session;
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write may take only part of the text or be interrupted, so the loop goes on; other
        // failures end it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void Prepare(Script script, int traceFd)
{
    Current().script = std::move(script);
    Current().trace = Trace();
    Current().traceFd = traceFd;
}

void Finish(int status, const char* reason)
{
    Session& s = Current();
    // The closing event repeats the last event's time, or 0 in an empty trace.
    long last = s.trace.Events().empty() ? 0 : s.trace.Events().back().timeMs;
    s.trace.Add(last, "end", {{"status", std::to_string(status)}, {"reason", reason}});
    WriteAll(s.traceFd, s.trace.Serialize());
}

Trace& CurrentTrace() { return Current().trace; }
const Script& CurrentScript() { return Current().script; }

}  // namespace headless
