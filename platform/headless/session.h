// The one headless run of this process: its script, its trace, and where
// the trace goes when the run ends.
#pragma once

#include <memory>

#include "platform/core/backend.h"
#include "script.h"
#include "trace.h"

namespace headless {

// Exit statuses of runs that the scripted user cut short.
constexpr int kStatusIdle = 120;     // nothing could happen any more
constexpr int kStatusHorizon = 121;  // the script's time ran out

// Sets what CreateBackend will build, and the file descriptor the trace is
// written to when the run ends (by returning or at once).
void Prepare(Script script, int traceFd);

// Writes the trace with a closing "end" event; then the caller exits.
void Finish(int status, const char* reason);

Trace& CurrentTrace();
const Script& CurrentScript();

}  // namespace headless
