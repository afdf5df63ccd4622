// The desktop program on a system that has no timer left to give: the only
// way to see its start-up error box without breaking the program itself.
#include <memory>

#include "platform/core/entry.h"
#include "platform/core/forwarding_backend.h"
#include "platform/qt/run_on_display.h"

namespace {

class NoTimerLeft : public backend::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;

    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned, std::function<void()>) override { return nullptr; }
};

}  // namespace

int main(int, char**)
{
    return qtui::RunOnDisplay(ProgramMain, [](std::unique_ptr<backend::Backend> real) {
        return std::make_unique<NoTimerLeft>(std::move(real));
    });
}
