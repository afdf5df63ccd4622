// A backend that passes every call on to another one. Programs built for
// tests and measurements derive from it to change one thing about the real
// backend (take its timers away, stamp its ticks) and keep the rest.
#pragma once

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/core/backend.h"

namespace backend {

class ForwardingBackend : public Backend {
public:
    explicit ForwardingBackend(std::unique_ptr<Backend> real) : real_(std::move(real)) {}

    int ScreenPixelsPerInch() override { return real_->ScreenPixelsPerInch(); }
    int TextHeight(const Font& font) override { return real_->TextHeight(font); }
    int TextWidth(const Font& font, const std::string& text) override { return real_->TextWidth(font, text); }
    std::string ProgramFilePath() override { return real_->ProgramFilePath(); }
    std::optional<std::string> ResourceData(std::string_view name) override { return real_->ResourceData(name); }
    std::unique_ptr<NativeWindow> NewWindow(const WindowDesc& desc, std::function<void()> onCloseRequest) override
    {
        return real_->NewWindow(desc, std::move(onCloseRequest));
    }
    std::unique_ptr<NativeTimer> StartTimer(unsigned intervalMs, std::function<void()> onTick) override
    {
        return real_->StartTimer(intervalMs, std::move(onTick));
    }
    void RunLoop() override { real_->RunLoop(); }
    void QuitLoop() override { real_->QuitLoop(); }
    void ShowBox(NativeWindow* owner, const std::string& text, const std::string& caption, BoxIcon icon) override
    {
        real_->ShowBox(owner, text, caption, icon);
    }
    [[noreturn]] void ExitProcessNow(int status) override
    {
        real_->ExitProcessNow(status);
        std::abort();  // the real one never comes back; this tells the compiler so
    }

protected:
    Backend& Real() { return *real_; }

private:
    std::unique_ptr<Backend> real_;
};

}  // namespace backend
