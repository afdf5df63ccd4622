// Runs the whole program on the headless backend in a child process, so that
// a run that ends the process at once can be watched from outside.
#pragma once

#include <string>
#include <vector>

#include "platform/headless/script.h"
#include "platform/headless/trace.h"

struct Outcome {
    int status = -1;          // the child's exit status
    headless::Trace trace;

    const std::vector<headless::Event>& Events() const { return trace.Events(); }
    std::vector<headless::Event> Of(const std::string& kind) const;
    // The reason on the closing "end" event: return, exit-now, idle, horizon.
    std::string EndReason() const;
    // Index of the first event of that kind (and that field value), or -1.
    int IndexOf(const std::string& kind, const std::string& key = {}, const std::string& value = {}) const;
};

Outcome RunProgramInChild(const headless::Script& script);
