/*
 * Forks the test process, runs the program in the child and sends its event trace back through a
 * pipe, which the parent reads to the end before reaping the child. The parsed trace and status
 * form an Outcome, whose queries search the stored events.
 */
#include "run_in_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/core/entry.h"
#include "platform/headless/session.h"

// Present only in sanitizer builds: lets a child that returned normally
// report leaks even though it leaves through _exit.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {
constexpr int kStatusLeaked = 122;
}

std::vector<headless::Event> Outcome::Of(const std::string& kind) const
{
    std::vector<headless::Event> out;
    for (const auto& e : Events())
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::string Outcome::EndReason() const
{
    auto ends = Of("end");
    return ends.empty() ? "" : ends.back()["reason"];
}

int Outcome::IndexOf(const std::string& kind, const std::string& key, const std::string& value) const
{
    for (size_t i = 0; i < Events().size(); ++i) {
        const auto& e = Events()[i];
        // An empty key matches on kind alone and ignores value.
        if (e.kind == kind && (key.empty() || e[key] == value)) return static_cast<int>(i);
    }
    return -1;
}

Outcome RunProgramInChild(const headless::Script& script)
{
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    // The child is a copy of the test runner, so it must leave through _exit and never return into
    // the remaining tests.
    if (child == 0) {
        ::close(fds[0]);
        headless::Prepare(script, fds[1]);
        int status = RunProgram(backend::CreateBackend(), ProgramMain);
        headless::Finish(status, "return");
        if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0)
            ::_exit(kStatusLeaked);
        ::_exit(status);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Drain before waitpid: a child blocked on a full pipe would never exit. End of file comes
    // only once the write ends are closed, the parent's own included.
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int wstatus = 0;
    while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome;
    // A child killed by signal 11 gives 139, as in a shell.
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    outcome.trace = headless::Trace::Parse(text);
    return outcome;
}
