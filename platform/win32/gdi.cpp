/*
 * Turns the core's colours and control descriptions into Win32 values and child windows, and words
 * failed system calls as errors. SystemError only returns the exception, so the caller throws it,
 * as MakeChild does when no window comes back.
 */
#include "gdi.h"

namespace win32 {

// The message of the last failed system call, for the error box the core
// shows when a system call fails.
std::runtime_error SystemError(const std::string& what)
{
    DWORD code = GetLastError();
    char* message = nullptr;
    // The system allocates the buffer and stores its address in message, hence the cast; LocalFree
    // below releases it.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = what + " failed (error " + std::to_string(code) + ")";
    if (length > 0 && message != nullptr) {
        std::string detail(message, length);
        // System messages usually end in a line break, so code 5 reads "(error 5): Access is
        // denied." without it.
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

HWND MakeChild(HWND parent, const char* windowClass, const std::string& text, DWORD style,
               const backend::Bounds& b, int id)
{
    // For a child window the menu argument carries the control's id, which WM_COMMAND later
    // reports.
    HWND child = CreateWindowExA(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, b.left,
                                 b.top, b.width, b.height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
    if (child == nullptr) throw SystemError(std::string("Creating a ") + windowClass + " control");
    return child;
}

}  // namespace win32
