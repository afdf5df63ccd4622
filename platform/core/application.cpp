/*
 * Runs the program's single application object on top of a platform backend. The first form
 * reported becomes the main form, which Run shows before entering the backend's loop and which
 * owns the message boxes. Handlers go through HandleEvent, which turns a failure into an error
 * box. The count of open boxes ties the two together: while it is above zero, HandleInput drops
 * its handlers.
 */
#include "application.h"

#include <cassert>


TApplication* Application = nullptr;

// Keeps what follows the last slash of either kind and cuts the last extension: "/opt/a.b.exe"
// gives "a.b". A leading dot stays, so ".rc" is unchanged.
AnsiString TitleFromPath(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

TApplication::TApplication(std::unique_ptr<backend::Backend> backend)
    : TComponent(nullptr), backend_(std::move(backend))
{
    assert(Application == nullptr);
    Application = this;
    Title = TitleFromPath(CallBackend([](backend::Backend& system) { return system.ProgramFilePath(); }));
}

TApplication::~TApplication()
{
    // Comes first, while the global pointer and backend_ are still valid for whatever is torn
    // down.
    DestroyComponents();
    Application = nullptr;
}

void TApplication::FormCreated(TForm* form)
{
    if (mainForm_ == nullptr) mainForm_ = form;
}

void TApplication::Run()
{
    if (mainForm_ == nullptr) return;
    mainForm_->Show();
    // Showing the form may already have led to Terminate; the loop is then never entered.
    if (!terminated_) CallBackend([](backend::Backend& system) { system.RunLoop(); });
}

void TApplication::Terminate()
{
    if (terminated_) return;
    // Set before the backend call, so a repeated or nested Terminate returns early.
    terminated_ = true;
    CallBackend([](backend::Backend& system) { system.QuitLoop(); });
}

int TApplication::MessageBox(const char* Text, const char* Caption, int Flags)
{
    backend::BoxIcon icon = (Flags & MB_ICONERROR) != 0 ? backend::BoxIcon::Error : backend::BoxIcon::None;
    backend::NativeWindow* owner = mainForm_ != nullptr ? mainForm_->Native() : nullptr;
    // A count, not a flag, because boxes can nest; it must drop on failure too, or input would
    // stay blocked.
    ++openBoxes_;
    try {
        CallBackend([&](backend::Backend& system) {
            system.ShowBox(owner, Text != nullptr ? Text : "", Caption != nullptr ? Caption : "", icon);
        });
    } catch (...) {
        --openBoxes_;
        throw;
    }
    --openBoxes_;
    return IDOK;
}

void TApplication::ShowException(Exception* E)
{
    MessageBox(E != nullptr ? E->Message.c_str() : "", Title.c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::HandleInput(const std::function<void()>& handler)
{
    if (openBoxes_ > 0) return;
    HandleEvent(handler);
}

void TApplication::HandleEvent(const std::function<void()>& handler)
{
    try {
        try {
            TranslatePlatformErrors(handler);
        } catch (Exception& e) {
            ShowException(&e);
        } catch (...) {
            Exception wrapped("");
            ShowException(&wrapped);
        }
    } catch (...) {
        // The error box itself failed; there is nobody left to tell, and the
        // loop must go on.
    }
}
