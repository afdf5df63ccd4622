// Failures of the system below the seam reach the program as Exception,
// like every other platform error.
#pragma once

#include <exception>
#include <utility>

#include "exception.h"

template <class F> decltype(auto) SystemCall(F&& call)
{
    try {
        return std::forward<F>(call)();
    } catch (const Exception&) {
        throw;
    } catch (const std::exception& e) {
        throw Exception(e.what());
    }
}
