// Failures of the system below the seam reach the program as Exception,
// like every other platform error, with their message.
//
// This is the one place a standard exception becomes an Exception: every
// call the core makes into a backend goes through it (TApplication::
// CallBackend for the backend itself, directly for the native objects it
// made), and so does every event the core hands to the program
// (TApplication::HandleEvent), so a failure reads the same wherever it
// surfaces.
#pragma once

#include <exception>
#include <utility>

#include "exception.h"

template <class F> decltype(auto) TranslatePlatformErrors(F&& call)
{
    try {
        return std::forward<F>(call)();
    } catch (const Exception&) {
        throw;
    } catch (const std::exception& e) {
        throw Exception(e.what());
    }
}
