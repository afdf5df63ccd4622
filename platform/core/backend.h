// The seam between the portable core and a toolkit.
//
// A backend only draws, times and delivers events. Every rule the program
// relies on (clamping, modality, when ticks count, scaling, exit codes) lives
// in the core; a backend never calls back into program code except through
// the callbacks handed to it here, and the core guarantees those callbacks
// never let an exception escape.
//
// Failures: the calls marked "may throw" below report a failure of the
// system by throwing, preferably a std::exception whose what() says what
// failed in words a user can read. The core makes every call through one
// routine (platform_errors.h) that turns a standard exception into the
// library's Exception with that message, so it reaches the program's error
// box as it is. Every other call, and every destructor, must not throw:
// a backend that cannot do one of them does nothing instead.
//
// This header must stay free of any toolkit or operating-system header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

// The density the system's own parts (a message box, a window's frame and
// title bar) have their designed sizes at. A backend that draws those parts
// itself grows every length of them from this one, in step with the
// screen's density, so they look as the system's do at any density.
constexpr int kSystemPartsDensity = 120;

// Colours as the core hands them over: a plain RGB value, or one of the
// system colours the backend resolves from its own theme.
struct Color {
    enum class Kind { Rgb, ButtonFace, WindowText };
    Kind kind = Kind::Rgb;
    std::uint8_t red = 0, green = 0, blue = 0;

    bool operator==(const Color&) const = default;
};

// Height follows the stored convention: negative means character height
// (cell height minus internal leading) in pixels, positive means cell height.
struct Font {
    std::string name;
    int height = 0;
    Color color;
    int charset = 0;
    bool bold = false, italic = false, underline = false, strikeOut = false;

    bool operator==(const Font&) const = default;
};

// Positions and sizes in pixels, relative to the window's client area.
struct Bounds {
    int left = 0, top = 0, width = 0, height = 0;

    bool operator==(const Bounds&) const = default;
};

// All texts are byte strings in the Windows-1252 code page. A backend that
// needs Unicode converts them; it never changes a byte on its own.
struct WindowDesc {
    std::string name;
    std::string caption;
    int left = 0, top = 0;                 // outer frame, screen coordinates
    int clientWidth = 0, clientHeight = 0;
    bool resizable = true;                 // false: fixed dialog frame
    bool systemMenu = true, minimizeBox = true, maximizeBox = true;
    Color color;
    Font font;
};

struct LabelDesc {
    std::string name;
    Bounds bounds;
    std::string caption;
    Font font;
    Color background;       // painted opaque on this colour
};

struct ProgressBarDesc {
    std::string name;
    Bounds bounds;
    int min = 0, max = 100, position = 0;
    bool smooth = false;    // false: segmented blocks
    // What a screen reader calls the bar, which has no text of its own: the
    // caption of the label just before it, or nothing.
    std::string accessibleName;
};

struct ButtonDesc {
    std::string name;
    Bounds bounds;
    std::string caption;
    Font font;
    bool tabStop = true;
    // Enter pressed anywhere in the window presses this button, when the
    // core says the keys held with it let it (EnterPressesButton, keys.h).
    // The core gives it to one button of a window at most.
    bool pressedByEnter = false;
};

enum class BoxIcon { None, Error };

// Destroying a native object removes it from the screen.
class NativeControl {
public:
    virtual ~NativeControl() = default;
};

class NativeProgressBar : public NativeControl {
public:
    virtual void SetPosition(int position) = 0;
};

class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    // Each Add may throw when the control cannot be made.
    virtual std::unique_ptr<NativeControl> AddLabel(const LabelDesc&) = 0;
    virtual std::unique_ptr<NativeProgressBar> AddProgressBar(const ProgressBarDesc&) = 0;
    virtual std::unique_ptr<NativeControl> AddButton(const ButtonDesc&,
                                                     std::function<void()> onClick) = 0;
    // The control that takes the keyboard focus whenever the window is active.
    virtual void SetFocusControl(NativeControl&) = 0;
    virtual void Show() = 0;
};

// Destroying a timer stops it; no tick is delivered after that.
class NativeTimer {
public:
    virtual ~NativeTimer() = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Density of the screen the window will open on. May throw.
    virtual int ScreenPixelsPerInch() = 0;
    // Cell height (ascent + descent) in pixels of a font on this screen, or
    // 0 if it cannot be known (the core then keeps the design). May throw.
    virtual int TextHeight(const Font&) = 0;
    // Width in pixels of a line of text (Windows-1252 bytes) in a font on
    // this screen, as the backend would draw it; 0 if it cannot tell. May throw.
    virtual int TextWidth(const Font&, const std::string& text) = 0;
    // Full path of the running program file. May throw.
    virtual std::string ProgramFilePath() = 0;
    // A resource built into the program, or nothing if there is none.
    // May throw when it exists but cannot be read.
    virtual std::optional<std::string> ResourceData(std::string_view name) = 0;

    // The window does not close on its own: a close request (close box,
    // system menu, close key) only calls onCloseRequest. May throw.
    virtual std::unique_ptr<NativeWindow> NewWindow(const WindowDesc&,
                                                    std::function<void()> onCloseRequest) = 0;
    // Returns nullptr when the system has no timer left. May throw for
    // another failure.
    virtual std::unique_ptr<NativeTimer> StartTimer(unsigned intervalMs,
                                                    std::function<void()> onTick) = 0;

    // Delivers events until QuitLoop is called. May throw if the loop
    // itself fails.
    virtual void RunLoop() = 0;
    virtual void QuitLoop() = 0;

    // A modal box over owner (or over nothing): returns only after the user
    // dismissed it, delivering events meanwhile, ticks included. Boxes opened
    // from inside that loop stack over it. While any box is open the owner
    // window must take no input. May throw when the box cannot be shown.
    virtual void ShowBox(NativeWindow* owner, const std::string& text,
                         const std::string& caption, BoxIcon icon) = 0;

    // Ends the process at once: no window is closed, no destructor or exit
    // handler runs.
    [[noreturn]] virtual void ExitProcessNow(int status) = 0;
};

// Defined by the Win32 and headless backends, which need nothing from their
// system entry to start; the Qt entry makes its backend from the display it
// checked (platform/qt/backend.h).
std::unique_ptr<Backend> CreateBackend();

}  // namespace backend
