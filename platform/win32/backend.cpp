// The Windows backend: plain Win32 windows, common controls, window timers
// and system message boxes.
//
// Only the ANSI ("A") functions are used: the core hands over Windows-1252
// bytes and Windows converts them with the ANSI code page, so no byte is
// touched here.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "gdi.h"
#include "platform/core/backend.h"
#include "platform/core/keys.h"
#include "window.h"

namespace win32 {

namespace {

const char kTimerClass[] = "GalejoTimers";
const char kBoxClass[] = "#32770";

// A visible box of this thread's owned by a window, looked for window by
// window.
struct OwnedBoxSearch {
    HWND owner;
    HWND found;
};

// Called by the system, so in its calling convention, which on 32-bit
// Windows is not the compiler's own.
BOOL CALLBACK FindOwnedBox(HWND candidate, LPARAM data)
{
    auto* search = reinterpret_cast<OwnedBoxSearch*>(data);
    char name[16] = {};
    GetClassNameA(candidate, name, sizeof name);
    if (lstrcmpA(name, kBoxClass) == 0 && GetWindow(candidate, GW_OWNER) == search->owner &&
        IsWindowVisible(candidate)) {
        search->found = candidate;
        return FALSE;
    }
    return TRUE;
}

class Win32Backend;

class Win32Timer : public backend::NativeTimer {
public:
    Win32Timer(Win32Backend& system, UINT_PTR id) : system_(system), id_(id) {}
    ~Win32Timer() override;
    Win32Timer(const Win32Timer&) = delete;
    Win32Timer& operator=(const Win32Timer&) = delete;

private:
    Win32Backend& system_;
    UINT_PTR id_;
};

class Win32Backend : public backend::Backend {
public:
    Win32Backend()
    {
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    }
    ~Win32Backend() override
    {
        if (timerWindow_ != nullptr) {
            SetWindowLongPtrA(timerWindow_, GWLP_USERDATA, 0);
            DestroyWindow(timerWindow_);
        }
    }
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;

    int ScreenPixelsPerInch() override
    {
        ScreenDc screen;
        if (screen.Handle() == nullptr) return 96;
        return GetDeviceCaps(screen.Handle(), LOGPIXELSY);
    }

    int TextHeight(const backend::Font& font) override
    {
        // 0 tells the core the height is unknown, and it keeps the design.
        return Measured(font, [](HDC dc) {
            TEXTMETRICA metrics{};
            return GetTextMetricsA(dc, &metrics) ? static_cast<int>(metrics.tmHeight) : 0;
        });
    }

    int TextWidth(const backend::Font& font, const std::string& text) override
    {
        return Measured(font, [&](HDC dc) {
            SIZE extent{};
            BOOL measured = GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &extent);
            return measured ? static_cast<int>(extent.cx) : 0;
        });
    }

    std::string ProgramFilePath() override
    {
        std::string path(MAX_PATH, '\0');
        for (;;) {
            DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) return "";
            if (length < path.size()) {
                path.resize(length);
                return path;
            }
            path.resize(path.size() * 2);
        }
    }

    std::optional<std::string> ResourceData(std::string_view name) override
    {
        std::string key(name);
        HMODULE module = GetModuleHandleA(nullptr);
        HRSRC found = FindResourceA(module, key.c_str(), RT_RCDATA);
        if (found == nullptr) return std::nullopt;
        HGLOBAL loaded = LoadResource(module, found);
        DWORD size = SizeofResource(module, found);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (bytes == nullptr) throw SystemError("Loading the resource " + key);
        return std::string(static_cast<const char*>(bytes), size);
    }

    std::unique_ptr<backend::NativeWindow> NewWindow(const backend::WindowDesc& desc,
                                                     std::function<void()> onCloseRequest) override
    {
        RegisterWindowClass();
        auto window = std::make_unique<Win32Window>(desc, std::move(onCloseRequest));
        dialogWindow_ = window->Hwnd();
        return window;
    }

    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned intervalMs, std::function<void()> onTick) override
    {
        if (!EnsureTimerWindow()) return nullptr;
        UINT_PTR id = nextTimerId_++;
        if (SetTimer(timerWindow_, id, intervalMs, nullptr) == 0) return nullptr;
        timers_[id] = std::move(onTick);
        return std::make_unique<Win32Timer>(*this, id);
    }

    void StopTimer(UINT_PTR id)
    {
        KillTimer(timerWindow_, id);
        timers_.erase(id);
    }

    void RunLoop() override
    {
        quit_ = false;
        while (!quit_) {
            MSG message;
            BOOL got = GetMessageA(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) break;
            // Enter held with Shift, Ctrl or Alt is no Enter for the dialog
            // keys: it is dropped before they see it, and makes no character.
            if (IsEnterDown(message) && !backend::EnterPressesButton(HeldNow())) continue;
            // Tab, Enter and Escape work as in a dialog.
            if (dialogWindow_ != nullptr && IsWindow(dialogWindow_) && IsDialogMessageA(dialogWindow_, &message))
                continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    void QuitLoop() override
    {
        quit_ = true;
        // Wakes the loop should it be waiting.
        PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
    }

    void ShowBox(backend::NativeWindow* owner, const std::string& text, const std::string& caption,
                 backend::BoxIcon icon) override
    {
        HWND base = owner != nullptr ? static_cast<Win32Window*>(owner)->Hwnd() : nullptr;
        HWND over = TopmostBox(base);
        UINT flags = MB_OK;
        if (icon == backend::BoxIcon::Error) flags |= MB_ICONERROR;
        ++openBoxes_;
        int result = MessageBoxA(over, text.c_str(), caption.c_str(), flags);
        --openBoxes_;
        if (result == 0) throw SystemError("Showing a message box");
    }

    [[noreturn]] void ExitProcessNow(int status) override { _exit(status); }

    static LRESULT CALLBACK TimerProcedure(HWND, UINT, WPARAM, LPARAM);

private:
    static bool IsEnterDown(const MSG& message)
    {
        return (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) && message.wParam == VK_RETURN;
    }
    // The keys held as the message in hand was sent.
    static backend::HeldKeys HeldNow()
    {
        auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
        backend::HeldKeys held;
        held.shift = down(VK_SHIFT);
        held.control = down(VK_CONTROL);
        held.alt = down(VK_MENU);
        held.logo = down(VK_LWIN) || down(VK_RWIN);
        return held;
    }

    // What measure finds with the font selected on the screen; 0 when the
    // font or the screen is not to be had.
    template <class Measure> static int Measured(const backend::Font& font, Measure measure)
    {
        GdiFont gdi(font);
        ScreenDc screen;
        if (gdi.Handle() == nullptr || screen.Handle() == nullptr) return 0;
        HGDIOBJ previous = SelectObject(screen.Handle(), gdi.Handle());
        int found = measure(screen.Handle());
        SelectObject(screen.Handle(), previous);
        return found;
    }

    void RegisterWindowClass()
    {
        if (windowClassRegistered_) return;
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Win32Window::Procedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconA(instance, "MAINICON");
        windowClass.hIconSm = static_cast<HICON>(LoadImageA(instance, "MAINICON", IMAGE_ICON,
                                                            GetSystemMetrics(SM_CXSMICON),
                                                            GetSystemMetrics(SM_CYSMICON), 0));
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kWindowClass;
        if (RegisterClassExA(&windowClass) == 0) throw SystemError("Registering the window class");
        windowClassRegistered_ = true;
    }

    // Timers live on a hidden message-only window: they start while the
    // form is still loading, before its own window exists.
    bool EnsureTimerWindow()
    {
        if (timerWindow_ != nullptr) return true;
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSEXA timerClass{};
        timerClass.cbSize = sizeof timerClass;
        timerClass.lpfnWndProc = TimerProcedure;
        timerClass.hInstance = instance;
        timerClass.lpszClassName = kTimerClass;
        if (RegisterClassExA(&timerClass) == 0) return false;
        timerWindow_ = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (timerWindow_ == nullptr) return false;
        SetWindowLongPtrA(timerWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

    void Tick(UINT_PTR id)
    {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        // A copy: the handler may stop its own timer while it runs.
        std::function<void()> onTick = it->second;
        if (onTick) onTick();
    }

    // A box opened while others are open is owned by the topmost of them.
    // MessageBox disables its owner and enables it again when it closes; if
    // every box were owned by the window, closing an inner box would give
    // the window its input back while an outer box is still open.
    HWND TopmostBox(HWND base) const
    {
        HWND top = base;
        for (int level = 0; level < openBoxes_; ++level) {
            OwnedBoxSearch search{top, nullptr};
            EnumThreadWindows(GetCurrentThreadId(), FindOwnedBox, reinterpret_cast<LPARAM>(&search));
            if (search.found == nullptr) break;
            top = search.found;
        }
        return top;
    }

    bool windowClassRegistered_ = false;
    HWND dialogWindow_ = nullptr;
    HWND timerWindow_ = nullptr;
    UINT_PTR nextTimerId_ = 1;
    std::map<UINT_PTR, std::function<void()>> timers_;
    int openBoxes_ = 0;
    bool quit_ = false;
};

LRESULT CALLBACK Win32Backend::TimerProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER) {
        auto* system = reinterpret_cast<Win32Backend*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (system != nullptr) {
            try {
                system->Tick(static_cast<UINT_PTR>(wParam));
            } catch (...) {
                // The core's handlers do not throw; this only keeps the
                // system's frames clear if one ever did.
            }
        }
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

Win32Timer::~Win32Timer() { system_.StopTimer(id_); }

}  // namespace

}  // namespace win32

std::unique_ptr<backend::Backend> backend::CreateBackend() { return std::make_unique<win32::Win32Backend>(); }
