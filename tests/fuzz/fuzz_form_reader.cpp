// Any bytes at all, loaded as the main window's description the way the
// program loads its own: read, build the components, rescale them to the
// screen and create the window, all on the virtual system. A description may
// be refused with an Exception; anything else that escapes, and any fault the
// sanitizers see, is a bug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/classlib.h"
#include "platform/headless/session.h"
#include "ui/Unit1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    headless::Script script;
    // A screen denser than descriptions are drawn at, so that the rescaling
    // runs on every description that gets that far.
    script.pixelsPerInch = 144;
    script.resources["TFORM1"] = std::string(reinterpret_cast<const char*>(data), size);
    headless::Prepare(std::move(script), -1);
    {
        TApplication application(backend::CreateBackend());
        try {
            Application->CreateForm(&Form1);
        } catch (const Exception&) {
            // Refused, as most inputs must be.
        }
    }
    Form1 = nullptr;
    return 0;
}
