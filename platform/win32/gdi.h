// Small owners of Windows resources, and the helpers every part of the
// backend uses to turn the core's descriptions into Win32 terms.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/core/backend.h"

namespace win32 {

// A failed system call as an error the core can show, with Windows' own
// message for the last error.
std::runtime_error SystemError(const std::string& what);

COLORREF ToColorRef(const backend::Color& color);

// A child control of the given class, visible, with its id.
HWND MakeChild(HWND parent, const char* windowClass, const std::string& text, DWORD style,
               const backend::Bounds& b, int id);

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

}  // namespace win32
