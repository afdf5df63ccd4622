/*
 * Builds a native window with its labels, bars and buttons, and turns its messages into the core's
 * callbacks. The constructor hands its object to Procedure through the creation call; Procedure
 * ties it to the window handle and passes later messages to OnMessage. The Add methods record
 * labels by handle and buttons by id, and OnMessage looks them up to paint and to dispatch clicks.
 * The window class must be registered before the constructor runs.
 */
#include "window.h"

#include <uxtheme.h>

#include <string>
#include <utility>

namespace win32 {

const char kWindowClass[] = "GalejoWindow";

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

    // The rectangle starts as the client area and grows outwards, so its left and top turn
    // negative. With 3-pixel borders and a 20-pixel caption, 300 by 200 becomes (-3, -23, 303,
    // 203), a window of 306 by 226.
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
    // Takes the child controls with it; with the pointer cleared, Procedure gives the closing
    // messages to DefWindowProcA.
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
    // WM_SETFONT does not copy the font, so the returned control object takes ownership of it.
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
    // The range goes first because the bar clamps positions to it: 150 sent under the default
    // range of 0 to 100 would end at 100.
    SendMessageA(child, PBM_SETRANGE32, static_cast<WPARAM>(desc.min), static_cast<LPARAM>(desc.max));
    SendMessageA(child, PBM_SETPOS, static_cast<WPARAM>(desc.position), 0);
    return std::make_unique<Win32ProgressBar>(child);
}

std::unique_ptr<backend::NativeControl> Win32Window::AddButton(const backend::ButtonDesc& desc,
                                                               std::function<void()> onClick)
{
    auto font = std::make_unique<GdiFont>(desc.font);
    if (font->Handle() == nullptr) throw SystemError("Creating the font " + desc.font.name);
    DWORD style = desc.pressedByEnter ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if (desc.tabStop) style |= WS_TABSTOP;
    int id = NextId();
    HWND child = MakeChild(handle_, "BUTTON", desc.caption, style, desc.bounds, id);
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font->Handle()), FALSE);
    if (desc.pressedByEnter) defaultButton_ = child;
    // Keyed by id because WM_COMMAND identifies the button that way.
    buttons_[id] = ButtonEntry{child, std::move(onClick)};
    return std::make_unique<Win32RecordedControl>(*this, child, std::move(font));
}

// Remembers the control and focuses it at once only if the window is active; otherwise WM_ACTIVATE
// does it later. A control that is not a Win32Control clears the remembered focus.
void Win32Window::SetFocusControl(backend::NativeControl& control)
{
    HWND child = nullptr;
    if (auto* plain = dynamic_cast<Win32Control*>(&control)) child = plain->Hwnd();
    focus_ = child;
    if (focus_ != nullptr && GetActiveWindow() == handle_) SetFocus(focus_);
}

void Win32Window::Show()
{
    ShowWindow(handle_, SW_SHOWNORMAL);
    // Paints now rather than when the message loop next gets to it.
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

LRESULT Win32Window::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(handle_, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, background_.Handle());
        // Nonzero says the background is erased, so the system does not erase it again.
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        auto it = labels_.find(reinterpret_cast<HWND>(lParam));
        if (it == labels_.end()) break;
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, it->second.text);
        SetBkColor(dc, it->second.background);
        // The background colour fills behind the characters and the returned brush fills the rest
        // of the label, so both use the same colour.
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
        // Keyboard commands carry no control handle in lParam, which tells Enter apart from a
        // notification by a control whose id equals IDOK.
        if (id == IDOK && lParam == 0) {
            if (defaultButton_ != nullptr) Click(GetDlgCtrlID(defaultButton_));
            return 0;
        }
        if (HIWORD(wParam) == BN_CLICKED) Click(id);
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && focus_ != nullptr) {
            // Returning here skips DefWindowProcA, which would move the focus to the window
            // itself.
            SetFocus(focus_);
            return 0;
        }
        break;
    // Default handling would destroy the window at once.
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
    // The first message that carries the creation argument. The handle is stored here because
    // OnMessage needs it before CreateWindowExA returns; messages arriving even earlier find no
    // pointer and get default handling.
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
        return window->OnMessage(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

}  // namespace win32
