/*
 * Compares the process's resource limits with what the program still needs and returns a sentence
 * about the first one that falls short, or an empty string when none does. A limit that cannot be
 * read or is infinite counts as enough. The checks are not purely passive: one may raise the soft
 * descriptor limit for the whole process, and another briefly starts real threads.
 */
#include "platform/linux/ending/floors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace ending {

namespace {

std::string Descriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    // Plenty, whatever is open: counting would cost more than it tells.
    if (limit.rlim_cur >= 4096) return {};
    rlim_t open = 0;
    // F_GETFD fails on a number that is not open, so this counts the open ones below the soft
    // limit, in at most 4095 probes.
    for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
    rlim_t wanted = open + kDescriptorsNeeded;
    if (limit.rlim_cur >= wanted) return {};
    // A process may raise its soft limit up to the hard one without privilege.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return {};
    }
    return "out of file descriptors: the limit is " + std::to_string(limit.rlim_cur) + ", " + std::to_string(open) +
           " are open and " + std::to_string(kDescriptorsNeeded) + " more are needed";
}

void* Wait(void* gate)
{
    std::lock_guard<std::mutex> passed(*static_cast<std::mutex*>(gate));
    return nullptr;
}

std::string Threads()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    // The only sure way to know whether the limit leaves room: take it, all
    // at once, and give it back.
    std::mutex gate;
    // Held before the first thread starts, so that none can end early and give its place to a
    // later one.
    gate.lock();
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 64 << 10);
    std::vector<pthread_t> started;
    for (int i = 0; i < kThreadsNeeded; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, &small, Wait, &gate) != 0) break;
        started.push_back(thread);
    }
    pthread_attr_destroy(&small);
    // Must come before the joins, which would otherwise wait forever on threads blocked at the
    // gate.
    gate.unlock();
    for (pthread_t thread : started) ::pthread_join(thread, nullptr);
    if (started.size() == static_cast<size_t>(kThreadsNeeded)) return {};
    return "out of processes: the user's limit is " + std::to_string(limit.rlim_cur) + ", and " +
           std::to_string(kThreadsNeeded) + " more threads are needed";
}

std::string AddressSpace()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    // Rounds down: one byte under 512 MiB counts as 511.
    long long mib = static_cast<long long>(limit.rlim_cur >> 20);
    if (mib >= kAddressSpaceNeededMiB) return {};
    return "out of address space: the limit is " + std::to_string(mib) + " MiB, and " +
           std::to_string(kAddressSpaceNeededMiB) + " MiB are needed";
}

}  // namespace

std::string WhatRunsShort()
{
    for (std::string (*check)() : {Descriptors, AddressSpace, Threads})
        if (std::string shortOf = check(); !shortOf.empty()) return shortOf;
    return {};
}

}  // namespace ending
