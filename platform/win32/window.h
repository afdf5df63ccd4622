// The core's window and its controls as Win32 windows.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>

#include "gdi.h"
#include "platform/core/backend.h"

namespace win32 {

extern const char kWindowClass[];

// A child control; destroying it takes it off the window.
class Win32Control : public backend::NativeControl {
public:
    Win32Control(HWND handle, std::unique_ptr<GdiFont> font) : handle_(handle), font_(std::move(font)) {}
    ~Win32Control() override { DestroyWindow(handle_); }
    Win32Control(const Win32Control&) = delete;
    Win32Control& operator=(const Win32Control&) = delete;

    HWND Hwnd() const { return handle_; }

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

    HWND Hwnd() const { return handle_; }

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

    LRESULT OnMessage(UINT, WPARAM, LPARAM);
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
    ~Win32RecordedControl() override { window_.Forget(Hwnd()); }
    Win32RecordedControl(const Win32RecordedControl&) = delete;
    Win32RecordedControl& operator=(const Win32RecordedControl&) = delete;

private:
    Win32Window& window_;
};

}  // namespace win32
