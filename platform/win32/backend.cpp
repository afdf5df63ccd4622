// The Windows backend: plain Win32 windows, common controls, window timers
// and system message boxes.
//
// Only the ANSI ("A") functions are used: the core hands over Windows-1252
// bytes and Windows converts them with the ANSI code page, so no byte is
// touched here.
#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/core/backend.h"

namespace win32 {

namespace {

const char kWindowClass[] = "GalejoWindow";
const char kTimerClass[] = "GalejoTimers";
const char kBoxClass[] = "#32770";

// The message of the last failed system call, for the error box the core
// shows when a system call fails.
std::runtime_error SystemError(const std::string& what)
{
    DWORD code = GetLastError();
    char* message = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = what + " failed (error " + std::to_string(code) + ")";
    if (length > 0 && message != nullptr) {
        std::string detail(message, length);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' '))
            detail.pop_back();
        text += ": " + detail;
    }
    if (message != nullptr) LocalFree(message);
    return std::runtime_error(text);
}

COLORREF ToColorRef(const backend::Color& color)
{
    switch (color.kind) {
    case backend::Color::Kind::ButtonFace: return GetSysColor(COLOR_BTNFACE);
    case backend::Color::Kind::WindowText: return GetSysColor(COLOR_WINDOWTEXT);
    case backend::Color::Kind::Rgb: break;
    }
    return RGB(color.red, color.green, color.blue);
}

// A GDI font made from the core's description. The height goes to Windows
// as it is: negative asks for a character height, positive for a cell height,
// which is exactly the stored convention.
class GdiFont {
public:
    explicit GdiFont(const backend::Font& font)
    {
        handle_ = CreateFontA(font.height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, font.italic,
                              font.underline, font.strikeOut, static_cast<DWORD>(font.charset),
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, font.name.c_str());
    }
    ~GdiFont()
    {
        if (handle_ != nullptr) DeleteObject(handle_);
    }
    GdiFont(const GdiFont&) = delete;
    GdiFont& operator=(const GdiFont&) = delete;

    HFONT Handle() const { return handle_; }

private:
    HFONT handle_ = nullptr;
};

class Brush {
public:
    explicit Brush(COLORREF color) : handle_(CreateSolidBrush(color)) {}
    ~Brush()
    {
        if (handle_ != nullptr) DeleteObject(handle_);
    }
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;

    HBRUSH Handle() const { return handle_; }

private:
    HBRUSH handle_;
};

// The screen's device context for as long as a measurement takes.
class ScreenDc {
public:
    ScreenDc() : dc_(GetDC(nullptr)) {}
    ~ScreenDc()
    {
        if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;

    HDC Handle() const { return dc_; }

private:
    HDC dc_;
};

HWND MakeChild(HWND parent, const char* windowClass, const std::string& text, DWORD style,
               const backend::Bounds& b, int id)
{
    HWND child = CreateWindowExA(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, b.left,
                                 b.top, b.width, b.height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
    if (child == nullptr) throw SystemError(std::string("Creating a ") + windowClass + " control");
    return child;
}

class Win32Window;

// A child control; destroying it takes it off the window.
class Win32Control : public backend::NativeControl {
public:
    Win32Control(HWND handle, std::unique_ptr<GdiFont> font) : handle_(handle), font_(std::move(font)) {}
    ~Win32Control() override { DestroyWindow(handle_); }
    Win32Control(const Win32Control&) = delete;
    Win32Control& operator=(const Win32Control&) = delete;

    HWND Handle() const { return handle_; }

private:
    HWND handle_;
    std::unique_ptr<GdiFont> font_;   // outlives the control that draws with it
};

class Win32ProgressBar : public backend::NativeProgressBar {
public:
    explicit Win32ProgressBar(HWND handle) : handle_(handle) {}
    ~Win32ProgressBar() override { DestroyWindow(handle_); }
    Win32ProgressBar(const Win32ProgressBar&) = delete;
    Win32ProgressBar& operator=(const Win32ProgressBar&) = delete;

    void SetPosition(int position) override { SendMessageA(handle_, PBM_SETPOS, static_cast<WPARAM>(position), 0); }

private:
    HWND handle_;
};

class Win32Window : public backend::NativeWindow {
public:
    Win32Window(const backend::WindowDesc& desc, std::function<void()> onCloseRequest);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    std::unique_ptr<backend::NativeControl> AddLabel(const backend::LabelDesc&) override;
    std::unique_ptr<backend::NativeProgressBar> AddProgressBar(const backend::ProgressBarDesc&) override;
    std::unique_ptr<backend::NativeControl> AddButton(const backend::ButtonDesc&,
                                                      std::function<void()> onClick) override;
    void SetFocusControl(backend::NativeControl&) override;
    void Show() override;

    HWND Handle() const { return handle_; }

    // Labels and buttons tell the window they are gone, so that a late
    // message for them finds nothing instead of a dead object.
    void Forget(HWND child)
    {
        labels_.erase(child);
        for (auto it = buttons_.begin(); it != buttons_.end();) {
            if (it->second.handle == child) it = buttons_.erase(it);
            else ++it;
        }
        if (focus_ == child) focus_ = nullptr;
        if (defaultButton_ == child) defaultButton_ = nullptr;
    }

    static LRESULT CALLBACK Procedure(HWND, UINT, WPARAM, LPARAM);

private:
    struct LabelPaint {
        COLORREF text;
        COLORREF background;
        std::shared_ptr<Brush> brush;
    };
    struct ButtonEntry {
        HWND handle;
        std::function<void()> onClick;
    };

    LRESULT Handle(UINT, WPARAM, LPARAM);
    void Click(int id);
    int NextId() { return nextId_++; }

    HWND handle_ = nullptr;
    std::function<void()> onCloseRequest_;
    Brush background_;
    std::map<HWND, LabelPaint> labels_;
    std::map<int, ButtonEntry> buttons_;
    HWND focus_ = nullptr;
    HWND defaultButton_ = nullptr;
    int nextId_ = 100;
};

// A label or a button: the window keeps a record of it for painting or
// clicks, which must go with the control.
class Win32RecordedControl : public Win32Control {
public:
    Win32RecordedControl(Win32Window& window, HWND handle, std::unique_ptr<GdiFont> font)
        : Win32Control(handle, std::move(font)), window_(window) {}
    ~Win32RecordedControl() override { window_.Forget(Handle()); }
    Win32RecordedControl(const Win32RecordedControl&) = delete;
    Win32RecordedControl& operator=(const Win32RecordedControl&) = delete;

private:
    Win32Window& window_;
};

Win32Window::Win32Window(const backend::WindowDesc& desc, std::function<void()> onCloseRequest)
    : onCloseRequest_(std::move(onCloseRequest)), background_(ToColorRef(desc.color))
{
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    DWORD exStyle = 0;
    if (desc.resizable) {
        style |= WS_THICKFRAME;
    } else {
        style |= WS_DLGFRAME;
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    if (desc.systemMenu) style |= WS_SYSMENU;
    if (desc.minimizeBox) style |= WS_MINIMIZEBOX;
    if (desc.maximizeBox) style |= WS_MAXIMIZEBOX;

    RECT frame = {0, 0, desc.clientWidth, desc.clientHeight};
    if (!AdjustWindowRectEx(&frame, style, FALSE, exStyle)) throw SystemError("Sizing the window");
    handle_ = CreateWindowExA(exStyle, kWindowClass, desc.caption.c_str(), style, desc.left, desc.top,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              GetModuleHandleA(nullptr), this);
    if (handle_ == nullptr) throw SystemError("Creating the window");
}

Win32Window::~Win32Window()
{
    // No callback may reach this object once its destruction has begun.
    SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
}

std::unique_ptr<backend::NativeControl> Win32Window::AddLabel(const backend::LabelDesc& desc)
{
    auto font = std::make_unique<GdiFont>(desc.font);
    if (font->Handle() == nullptr) throw SystemError("Creating the font " + desc.font.name);
    auto brush = std::make_shared<Brush>(ToColorRef(desc.background));
    if (brush->Handle() == nullptr) throw SystemError("Creating a brush");
    // No word wrap and no '&' prefixes: the caption is drawn as one line,
    // byte for byte.
    HWND child = MakeChild(handle_, "STATIC", desc.caption, SS_LEFTNOWORDWRAP | SS_NOPREFIX, desc.bounds,
                           NextId());
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font->Handle()), FALSE);
    labels_[child] = LabelPaint{ToColorRef(desc.font.color), ToColorRef(desc.background), std::move(brush)};
    return std::make_unique<Win32RecordedControl>(*this, child, std::move(font));
}

std::unique_ptr<backend::NativeProgressBar> Win32Window::AddProgressBar(const backend::ProgressBarDesc& desc)
{
    HWND child = MakeChild(handle_, PROGRESS_CLASSA, "", desc.smooth ? PBS_SMOOTH : 0, desc.bounds, NextId());
    // The classic look, blocks and all, even where a theme would draw one
    // smooth band.
    SetWindowTheme(child, L" ", L" ");
    SendMessageA(child, PBM_SETRANGE32, static_cast<WPARAM>(desc.min), static_cast<LPARAM>(desc.max));
    SendMessageA(child, PBM_SETPOS, static_cast<WPARAM>(desc.position), 0);
    return std::make_unique<Win32ProgressBar>(child);
}

std::unique_ptr<backend::NativeControl> Win32Window::AddButton(const backend::ButtonDesc& desc,
                                                               std::function<void()> onClick)
{
    auto font = std::make_unique<GdiFont>(desc.font);
    if (font->Handle() == nullptr) throw SystemError("Creating the font " + desc.font.name);
    // The first button is the one Enter presses.
    DWORD style = defaultButton_ == nullptr ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if (desc.tabStop) style |= WS_TABSTOP;
    int id = NextId();
    HWND child = MakeChild(handle_, "BUTTON", desc.caption, style, desc.bounds, id);
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font->Handle()), FALSE);
    if (defaultButton_ == nullptr) defaultButton_ = child;
    buttons_[id] = ButtonEntry{child, std::move(onClick)};
    return std::make_unique<Win32RecordedControl>(*this, child, std::move(font));
}

void Win32Window::SetFocusControl(backend::NativeControl& control)
{
    HWND child = nullptr;
    if (auto* plain = dynamic_cast<Win32Control*>(&control)) child = plain->Handle();
    focus_ = child;
    if (focus_ != nullptr && GetActiveWindow() == handle_) SetFocus(focus_);
}

void Win32Window::Show()
{
    ShowWindow(handle_, SW_SHOWNORMAL);
    UpdateWindow(handle_);
    SetForegroundWindow(handle_);
}

void Win32Window::Click(int id)
{
    auto it = buttons_.find(id);
    if (it == buttons_.end()) return;
    // A copy: the handler may take the button away while it runs.
    std::function<void()> onClick = it->second.onClick;
    if (onClick) onClick();
}

LRESULT Win32Window::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(handle_, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, background_.Handle());
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        auto it = labels_.find(reinterpret_cast<HWND>(lParam));
        if (it == labels_.end()) break;
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, it->second.text);
        SetBkColor(dc, it->second.background);
        SetBkMode(dc, OPAQUE);
        return reinterpret_cast<LRESULT>(it->second.brush->Handle());
    }
    case DM_GETDEFID:
        // Asked by the dialog keyboard handling in the loop, so Enter
        // presses the default button.
        if (defaultButton_ == nullptr) return 0;
        return MAKELRESULT(GetDlgCtrlID(defaultButton_), DC_HASDEFID);
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (id == IDCANCEL && lParam == 0) return 0;   // Escape does nothing
        if (id == IDOK && lParam == 0) {
            if (defaultButton_ != nullptr) Click(GetDlgCtrlID(defaultButton_));
            return 0;
        }
        if (HIWORD(wParam) == BN_CLICKED) Click(id);
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && focus_ != nullptr) {
            SetFocus(focus_);
            return 0;
        }
        break;
    case WM_CLOSE:
        // The core decides; the window stays until the core destroys it.
        if (onCloseRequest_) onCloseRequest_();
        return 0;
    default: break;
    }
    return DefWindowProcA(handle_, message, wParam, lParam);
}

LRESULT CALLBACK Win32Window::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* window = static_cast<Win32Window*>(create->lpCreateParams);
        window->handle_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (window == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    // No C++ exception may unwind through the system's frames.
    try {
        return window->Handle(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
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
        GdiFont gdi(font);
        ScreenDc screen;
        if (gdi.Handle() == nullptr || screen.Handle() == nullptr) return 0;
        HGDIOBJ previous = SelectObject(screen.Handle(), gdi.Handle());
        TEXTMETRICA metrics{};
        BOOL measured = GetTextMetricsA(screen.Handle(), &metrics);
        SelectObject(screen.Handle(), previous);
        return measured ? metrics.tmHeight : 0;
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
        dialogWindow_ = window->Handle();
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
        HWND base = owner != nullptr ? static_cast<Win32Window*>(owner)->Handle() : nullptr;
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
            struct Search {
                HWND owner;
                HWND found;
            } search{top, nullptr};
            EnumThreadWindows(
                GetCurrentThreadId(),
                [](HWND candidate, LPARAM data) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(data);
                    char name[16] = {};
                    GetClassNameA(candidate, name, sizeof name);
                    if (lstrcmpA(name, kBoxClass) == 0 && GetWindow(candidate, GW_OWNER) == s->owner &&
                        IsWindowVisible(candidate)) {
                        s->found = candidate;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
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
