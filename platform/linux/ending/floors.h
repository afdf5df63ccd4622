// What the run needs at least of what the system rations: descriptors,
// threads, address space. Below that, the toolkit fails in ways no user
// should meet (an abort, a wait for ever, a box that takes no input), so
// the program checks before it starts and says in one line what ran out.
#pragma once

#include <string>

namespace ending {

// Free descriptors the run takes at most, with room to spare: the toolkit,
// the display's connections, the relay's sockets and three bus links.
inline constexpr int kDescriptorsNeeded = 40;
// Threads running at once, the main one aside, with room to spare.
inline constexpr int kThreadsNeeded = 8;
// The address space the run maps at most (libraries, fonts, the threads'
// stacks, the allocator's arenas), with room to spare.
inline constexpr long long kAddressSpaceNeededMiB = 512;

// Empty when the system allows the run what it needs (a lower soft limit on
// descriptors is raised when the hard one allows); else what ran out, in
// words for the program's one line ("out of file descriptors: ...").
std::string WhatRunsShort();

}  // namespace ending
