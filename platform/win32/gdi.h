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

// Owns a GDI object (font, brush) and deletes it with the owner.
template <class H> class GdiObject {
public:
    explicit GdiObject(H handle) : handle_(handle) {}
    ~GdiObject()
    {
        if (handle_ != nullptr) DeleteObject(handle_);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    H Handle() const { return handle_; }

private:
    H handle_;
};

// A GDI font made from the core's description. The height goes to Windows
// as it is: negative asks for a character height, positive for a cell height,
// which is exactly the stored convention.
class GdiFont : public GdiObject<HFONT> {
public:
    explicit GdiFont(const backend::Font& font)
        : GdiObject(CreateFontA(font.height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, font.italic,
                                font.underline, font.strikeOut, static_cast<DWORD>(font.charset),
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, font.name.c_str()))
    {
    }
};

class Brush : public GdiObject<HBRUSH> {
public:
    explicit Brush(COLORREF color) : GdiObject(CreateSolidBrush(color)) {}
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
