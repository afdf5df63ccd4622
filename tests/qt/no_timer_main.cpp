// The desktop program on a system that has no timer left to give: the only
// way to see its start-up error box without breaking the program itself.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/qt/qt_backend.h"

namespace {

class NoTimerLeft : public backend::Backend {
public:
    explicit NoTimerLeft(std::unique_ptr<backend::Backend> real) : real_(std::move(real)) {}

    int ScreenPixelsPerInch() override { return real_->ScreenPixelsPerInch(); }
    int TextHeight(const backend::Font& font) override { return real_->TextHeight(font); }
    std::string ProgramFilePath() override { return real_->ProgramFilePath(); }
    std::optional<std::string> ResourceData(std::string_view name) override { return real_->ResourceData(name); }
    std::unique_ptr<backend::NativeWindow> NewWindow(const backend::WindowDesc& desc,
                                                     std::function<void()> onCloseRequest) override
    {
        return real_->NewWindow(desc, std::move(onCloseRequest));
    }
    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned, std::function<void()>) override { return nullptr; }
    void RunLoop() override { real_->RunLoop(); }
    void QuitLoop() override { real_->QuitLoop(); }
    void ShowBox(backend::NativeWindow* owner, const std::string& text, const std::string& caption,
                 backend::BoxIcon icon) override
    {
        real_->ShowBox(owner, text, caption, icon);
    }
    [[noreturn]] void ExitProcessNow(int status) override
    {
        real_->ExitProcessNow(status);
        std::abort();  // the real one never comes back; this tells the compiler so
    }

private:
    std::unique_ptr<backend::Backend> real_;
};

}  // namespace

int main(int, char**)
{
    return qtui::RunOnDisplay([] { return std::make_unique<NoTimerLeft>(backend::CreateBackend()); });
}
