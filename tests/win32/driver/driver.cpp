// Works galejo.exe the way a person would, from outside, through the Win32
// API: finds its window and alerts, reads them back, presses keys and
// buttons, and checks the exit status.
//
//     driver.exe SCENARIO PATH\TO\galejo.exe
//
// Prints what it sees; exits 0 when every check held, 1 otherwise.
#include <windows.h>
#include <commctrl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

int failures = 0;

// The visible top-level windows of one process, gathered window by window.
struct WindowsOfProcess {
    DWORD process;
    std::vector<HWND> found;
};

// Called by the system, so in its calling convention, which on 32-bit
// Windows is not the compiler's own.
BOOL CALLBACK CollectWindowOfProcess(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<WindowsOfProcess*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

void PrintLine(const char* format, va_list args)
{
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
}

void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintLine(format, args);
    va_end(args);
}

void Check(bool ok, const char* format, ...)
{
    std::printf(ok ? "ok:   " : "FAIL: ");
    va_list args;
    va_start(args, format);
    PrintLine(format, args);
    va_end(args);
    if (!ok) ++failures;
}

// Something the rest of the scenario cannot go on without.
struct Fatal {
    std::string what;
};

[[noreturn]] void Stop(const std::string& what)
{
    throw Fatal{what};
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) return "";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Text(HWND window)
{
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, 1024);
    return buffer;
}

std::wstring ClassOf(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

const wchar_t kCaption[] = L"Galejo buti ir blogiau...";
const wchar_t kAlert[] = L"Alert!";
// What Windows shows for the program's Windows-1252 bytes: 0x9E is U+017E.
const wchar_t* const kTimerAlerts[] = {
    L"Sakei padaryti gera darba... isivaizduok, jog  esu blogesnis u\u017E tave ir pasirinkau pati "
    L"pikciausia varianta...",
    L"...ir ka tik istryniau tavo visus failus, dokumentus ir sugadinau windowsus",
    L"Tikiuosi nesi sugadinta ir ka nors ismokai, nes vos neigyjai daugiau problemu. ",
    L"Mano geras darbas bus neistrinti nieko ir nesugadinti. Bent vienas bus is musu geresnis nei kitas :). "
    L"Sekmes.",
};
const wchar_t kExitAlert[] = L"Windows was almost Infected! By vorp ;)";

// The program under test, ended for sure when the scenario is over.
class Program {
public:
    explicit Program(const std::string& path)
    {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string command = "\"" + path + "\"";
        if (!CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info_))
            Stop("cannot start " + path + " (error " + std::to_string(GetLastError()) + ")");
        started_ = Now();
    }
    ~Program()
    {
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 99);
            WaitForSingleObject(info_.hProcess, 5000);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD Id() const { return info_.dwProcessId; }
    double Started() const { return started_; }
    bool Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

    // The exit status, or nothing if the program still runs after the wait.
    bool WaitExit(DWORD ms, DWORD& status) const
    {
        if (WaitForSingleObject(info_.hProcess, ms) != WAIT_OBJECT_0) return false;
        GetExitCodeProcess(info_.hProcess, &status);
        return true;
    }

    std::vector<HWND> TopWindows() const
    {
        WindowsOfProcess search{info_.dwProcessId, {}};
        EnumWindows(CollectWindowOfProcess, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND MainWindow() const
    {
        for (HWND window : TopWindows())
            if (Text(window) == kCaption && ClassOf(window) != L"#32770") return window;
        return nullptr;
    }

    std::vector<HWND> Alerts() const
    {
        std::vector<HWND> alerts;
        for (HWND window : TopWindows())
            if (ClassOf(window) == L"#32770") alerts.push_back(window);
        return alerts;
    }

private:
    PROCESS_INFORMATION info_{};
    double started_ = 0;
};

HWND WaitFor(const std::function<HWND()>& find, DWORD ms)
{
    double until = Now() + ms;
    do {
        if (HWND found = find()) return found;
        Sleep(1);
    } while (Now() < until);
    return nullptr;
}

HWND Child(HWND parent, const wchar_t* className)
{
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (lstrcmpiW(ClassOf(child).c_str(), className) == 0) return child;
    return nullptr;
}

int BarPosition(HWND bar)
{
    DWORD_PTR position = 0;
    if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position)) return -1;
    return static_cast<int>(position);
}

struct Box {
    int left, top, width, height;
};

Box ClientBounds(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void CheckBounds(const char* what, const Box& seen, const Box& want)
{
    Check(seen.left == want.left && seen.top == want.top && seen.width == want.width && seen.height == want.height,
          "%s bounds %d,%d %dx%d (expected %d,%d %dx%d)", what, seen.left, seen.top, seen.width, seen.height,
          want.left, want.top, want.width, want.height);
}

// What a control shows on the screen, read back pixel by pixel.
struct Ink {
    int height = 0;    // rows from the first to the last with ink in them
    int exact = 0;     // pixels of exactly the ink colour
    int foreign = 0;   // pixels that are neither background, ink nor a blend of the two
    int lines = 0;     // bands of rows with ink, blank rows between them
    COLORREF corner = 0;
};

Ink InkOf(HWND control, COLORREF background, COLORREF ink, int inset = 0)
{
    RECT r;
    GetWindowRect(control, &r);
    InflateRect(&r, -inset, -inset / 2);
    int width = r.right - r.left, height = r.bottom - r.top;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    Ink out;
    int first = -1, last = -1;
    const auto* pixels = static_cast<const DWORD*>(bits);
    auto channel = [](COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            DWORD p = pixels[y * width + x];
            COLORREF c = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            if (c == background) continue;
            if (last != y && last != y - 1) ++out.lines;
            if (first < 0) first = y;
            last = y;
            if (c == ink) {
                ++out.exact;
                continue;
            }
            // A blend lies between the two colours in every channel.
            for (int shift : {0, 8, 16}) {
                int lo = channel(background, shift), hi = channel(ink, shift), v = channel(c, shift);
                if (lo > hi) std::swap(lo, hi);
                if (v < lo - 8 || v > hi + 8) {
                    ++out.foreign;
                    break;
                }
            }
        }
    }
    out.height = first < 0 ? 0 : last - first + 1;
    out.corner = RGB((pixels[0] >> 16) & 0xFF, (pixels[0] >> 8) & 0xFF, pixels[0] & 0xFF);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
}

// Which window is active and which has the focus in the program's thread.
std::string Activation(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    char text[160];
    std::snprintf(text, sizeof text, "active %p (%s), focus %p (%s), foreground %p", static_cast<void*>(info.hwndActive),
                  Utf8(ClassOf(info.hwndActive)).c_str(), static_cast<void*>(info.hwndFocus),
                  Utf8(ClassOf(info.hwndFocus)).c_str(), static_cast<void*>(GetForegroundWindow()));
    return text;
}

HWND FocusOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// A key as the keyboard would deliver it to the focused control.
void PressKey(HWND target, WORD key)
{
    UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, key, 1 | (static_cast<LPARAM>(scan) << 16));
    PostMessageW(target, WM_KEYUP, key, 1 | (static_cast<LPARAM>(scan) << 16) | (1LL << 30) | (1LL << 31));
}

// Keys typed as a person types them: xdotool, a program of the X desktop
// Wine draws on, sends them to the X server, which hands them to the window
// that has the focus, through Wine's keyboard input. (It also activates a
// window as a click on it would.)
void TypeKeys(const std::string& xdotoolArguments)
{
    std::string command = "start.exe /wait /unix /usr/bin/xdotool " + xdotoolArguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        Stop("cannot start xdotool (error " + std::to_string(GetLastError()) + ")");
    DWORD status = 1;
    if (WaitForSingleObject(info.hProcess, 10000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Wine 10's start gives 4 for every Unix program, whatever it ended with,
    // so the status is only told: whether the keys came is read back from
    // what they did.
    if (status != 0) Say("start /unix xdotool %s: status %lu", xdotoolArguments.c_str(), static_cast<unsigned long>(status));
}

// The colour a button's face is drawn in, read inside it, clear of its
// frame and of the focus rectangle.
COLORREF FaceOf(HWND button)
{
    RECT r;
    GetWindowRect(button, &r);
    HDC screen = GetDC(nullptr);
    COLORREF face = GetPixel(screen, r.left + 12, r.top + 6);
    ReleaseDC(nullptr, screen);
    return face;
}

// Waits for an alert that is not among `known`, and checks what it says.
HWND ExpectAlert(const Program& program, const std::vector<HWND>& known, const wchar_t* text, const char* name,
                 DWORD ms = 5000)
{
    HWND alert = WaitFor(
        [&] {
            for (HWND a : program.Alerts()) {
                bool old = false;
                for (HWND k : known) old = old || k == a;
                if (!old) return a;
            }
            return static_cast<HWND>(nullptr);
        },
        ms);
    if (alert == nullptr) Stop(std::string("no alert appeared: expected ") + name);
    // The text is the static child with words in it; an icon would be a
    // second static showing a picture.
    std::wstring shown;
    bool icon = false;
    for (HWND child = GetWindow(alert, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (lstrcmpiW(ClassOf(child).c_str(), L"Static") != 0 || !IsWindowVisible(child)) continue;
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            if (SendMessageW(child, STM_GETICON, 0, 0) != 0) icon = true;
        } else if (!Text(child).empty()) {
            shown = Text(child);
        }
    }
    Check(Text(alert) == kAlert, "%s: caption \"%s\"", name, Utf8(Text(alert)).c_str());
    Check(shown == text, "%s: text \"%s\"", name, Utf8(shown).c_str());
    if (shown != text) Say("      expected \"%s\"", Utf8(text).c_str());
    Check(!icon, "%s: no icon", name);
    HWND ok = GetDlgItem(alert, IDOK);
    Check(ok != nullptr && Text(ok) == L"OK" && GetDlgItem(alert, IDCANCEL) == nullptr, "%s: a single OK button",
          name);
    return alert;
}

void Dismiss(HWND alert, const char* name)
{
    HWND ok = GetDlgItem(alert, IDOK);
    if (ok == nullptr) Stop(std::string(name) + ": no OK button to press");
    PostMessageW(ok, BM_CLICK, 0, 0);
    if (WaitFor([&] { return IsWindow(alert) ? static_cast<HWND>(nullptr) : alert; }, 5000) == nullptr)
        Stop(std::string(name) + ": still open after OK");
}

void ExpectExit(const Program& program, DWORD want, const char* after)
{
    DWORD status = 0;
    if (!program.WaitExit(5000, status)) Stop(std::string("still running after ") + after);
    Check(status == want, "exit status %lu after %s", static_cast<unsigned long>(status), after);
}

// The window as the form lays it out on a screen of a given density.
struct Layout {
    int dpi;
    int textHeight;   // tmHeight of the scaled window font: the rule's M
    int windowFont, labelFont;
    Box client, label, bar, button;
};

// At 120 dpi nothing is rescaled. At 96 dpi the window font becomes
// MulDiv(-13, 96, 120) = -10, whose cell height M Wine gives as 11 pixels in
// Liberation Serif; every bound then scales by M/15, rounding half away
// from zero:
//   label  32,24 344x34:  MulDiv(32,11,15)=23  MulDiv(24,11,15)=18
//                          MulDiv(376,11,15)=276-23=253  MulDiv(58,11,15)=43-18=25
//   bar    32,80 337x18:  23, MulDiv(80,11,15)=59
//                          MulDiv(369,11,15)=271-23=248  MulDiv(98,11,15)=72-59=13
//   button 296,112 75x25: MulDiv(296,11,15)=217  MulDiv(112,11,15)=82
//                          MulDiv(371,11,15)=272-217=55  MulDiv(137,11,15)=100-82=18
//   client 400x153:       MulDiv(400,11,15)=293  MulDiv(153,11,15)=112
//   label font -30:       MulDiv(-30,11,15)=-22
//
// The denser rows the same way: the window font MulDiv(-13, dpi, 120) is -16,
// -21 and -26 at 144, 192 and 240 dpi, its cell 17, 24 and 29 pixels, and
// every bound scales by M/15 as above (the Linux build's window at those
// densities has the same figures).
//
// The label then sizes itself to its text: Wine rounds each glyph's advance
// to whole pixels, so the headline without its final blank measures 255
// pixels at character height 22 and 666 at 58, past the scaled 253 and 665,
// and the label grows to hold it. At 120 dpi it measures 344 or less and the
// label keeps its designed box.
//
// The system's box grows with the density as well. Where its text breaks is
// the system's own layout, not the program's: Wine 8 keeps alert 1 on two
// lines from 120 to 240 dpi, Wine 10 on three; it is printed, not checked.
const Layout kLayouts[] = {
    {120, 15, -13, -30, {0, 0, 400, 153}, {32, 24, 344, 34}, {32, 80, 337, 18}, {296, 112, 75, 25}},
    {96, 11, -10, -22, {0, 0, 293, 112}, {23, 18, 255, 25}, {23, 59, 248, 13}, {217, 82, 55, 18}},
    {144, 17, -16, -34, {0, 0, 453, 173}, {36, 27, 390, 39}, {36, 91, 382, 20}, {335, 127, 85, 28}},
    {192, 24, -21, -48, {0, 0, 640, 245}, {51, 38, 551, 55}, {51, 128, 539, 29}, {474, 179, 120, 40}},
    {240, 29, -26, -58, {0, 0, 773, 296}, {62, 46, 666, 66}, {62, 155, 651, 34}, {572, 217, 145, 48}},
};

const Layout& LayoutAt(int dpi)
{
    for (const Layout& layout : kLayouts)
        if (layout.dpi == dpi) return layout;
    Stop("no layout for " + std::to_string(dpi) + " dpi");
}

int ScreenDpi()
{
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int MeasureTextHeight(int height)
{
    HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 186, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Times New Roman");
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, face);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    DeleteObject(font);
    Say("Times New Roman at %d is drawn with \"%s\": cell height %ld", height, Utf8(face).c_str(), metrics.tmHeight);
    return metrics.tmHeight;
}

struct Window {
    HWND frame, label, bar, button;
};

// Finds the window and its three controls, as soon as they are there.
Window FindWindowOf(const Program& program)
{
    HWND frame = WaitFor([&] { return program.MainWindow(); }, 15000);
    if (frame == nullptr) Stop("the window never appeared");
    Say("window up %.0f ms after start", Now() - program.Started());
    Window w{frame, Child(frame, L"Static"), Child(frame, PROGRESS_CLASSW), Child(frame, L"Button")};
    if (w.label == nullptr || w.bar == nullptr || w.button == nullptr) Stop("the window lacks a control");
    return w;
}

void CheckLayout(const Window& w, const Layout& want)
{
    LONG style = GetWindowLongW(w.frame, GWL_STYLE);
    Check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) != 0, "caption and system menu");
    Check((style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0,
          "fixed frame without minimize or maximize box (style %08lx)", static_cast<unsigned long>(style));
    RECT outer;
    GetWindowRect(w.frame, &outer);
    Check(outer.left == 322 && outer.top == 309, "outer top-left %ld,%ld (expected 322,309)", outer.left, outer.top);
    RECT client;
    GetClientRect(w.frame, &client);
    CheckBounds("client", {0, 0, client.right, client.bottom}, want.client);
    CheckBounds("label", ClientBounds(w.label), want.label);
    CheckBounds("bar", ClientBounds(w.bar), want.bar);
    CheckBounds("button", ClientBounds(w.button), want.button);

    Check(Text(w.label) == L"O galejo buti daug blogiau... ", "label text \"%s\"", Utf8(Text(w.label)).c_str());
    Check(Text(w.button) == L"Exit", "button text \"%s\"", Utf8(Text(w.button)).c_str());
    Check((GetWindowLongW(w.bar, GWL_STYLE) & PBS_SMOOTH) == 0, "bar drawn in blocks");
    DWORD_PTR low = 99, high = 0;
    SendMessageTimeoutW(w.bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, 2000, &low);
    SendMessageTimeoutW(w.bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &high);
    Check(low == 0 && high == 100, "bar range %d..%d", static_cast<int>(low), static_cast<int>(high));
    LONG buttonStyle = GetWindowLongW(w.button, GWL_STYLE);
    Check((buttonStyle & WS_TABSTOP) != 0 && (buttonStyle & BS_TYPEMASK) == BS_DEFPUSHBUTTON,
          "button is a default push button and a tab stop");
    Check((GetWindowLongW(w.label, GWL_STYLE) & WS_TABSTOP) == 0 && (GetWindowLongW(w.bar, GWL_STYLE) & WS_TABSTOP) == 0,
          "the button is the only tab stop");
}

// Samples the bar as fast as it answers until it is full, and prints how far
// apart the ticks really came. Returns false if it never filled.
bool WatchFilling(const Window& w)
{
    std::vector<std::pair<double, int>> changes;
    int last = -2;
    double until = Now() + 10000;
    while (Now() < until) {
        int position = BarPosition(w.bar);
        if (position != last) {
            changes.emplace_back(Now(), position);
            last = position;
            if (position == 100) break;
        }
    }
    std::string seen;
    bool inOrder = true;
    for (size_t i = 0; i < changes.size(); ++i) {
        int p = changes[i].second;
        seen += (i ? " " : "") + std::to_string(p);
        bool valid = p == 100 || (p >= 0 && p % 3 == 0 && p <= 99);
        if (!valid || (i > 0 && p <= changes[i - 1].second)) inOrder = false;
    }
    Say("bar positions seen: %s", seen.c_str());
    Check(inOrder, "the bar only ever steps up by 3 from 0 to 99, then to 100");
    if (last != 100) return false;
    // Steps of 3 seen back to back are single ticks; a longer step means a
    // sample was missed, so only the time across the whole run is used.
    if (changes.size() >= 3) {
        const auto& first = changes.front().second == 0 ? changes[1] : changes.front();
        int ticks = 34 - first.second / 3;
        double span = changes.back().first - first.first;
        double shortest = 1e9, longest = 0;
        for (size_t i = 1; i < changes.size(); ++i) {
            if (changes[i].second - changes[i - 1].second != 3 || changes[i - 1].second == 0) continue;
            double gap = changes[i].first - changes[i - 1].first;
            shortest = gap < shortest ? gap : shortest;
            longest = gap > longest ? gap : longest;
        }
        Say("MEASURED tick spacing for the 6 ms request: %.2f ms on average over %d ticks "
            "(single gaps %.2f to %.2f ms)",
            span / ticks, ticks, shortest, longest);
    }
    return true;
}

// Saves the window as the screen shows it, frame and all, as a BMP file at
// the path GALEJO_SHOT names, when it names one.
void SaveShot(HWND window)
{
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("GALEJO_SHOT", path, MAX_PATH) == 0) return;
    RECT r;
    GetWindowRect(window, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap =
        CreateDIBSection(memory, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    DWORD size = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof file + sizeof header) + size, 0, 0,
                          static_cast<DWORD>(sizeof file + sizeof header)};
    bool saved = false;
    if (FILE* out = std::fopen(path, "wb")) {
        saved = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&header, sizeof header, 1, out) == 1 &&
                std::fwrite(bits, size, 1, out) == 1;
        saved = std::fclose(out) == 0 && saved;
    }
    Say(saved ? "window picture saved to %s" : "could not save the window picture to %s", path);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// The blocks a bar shows along its middle row, in its own fill colour: a
// smooth bar shows one band.
int BarBlocks(HWND bar)
{
    RECT r;
    GetWindowRect(bar, &r);
    HDC screen = GetDC(nullptr);
    int y = (r.top + r.bottom) / 2;
    COLORREF fill = GetPixel(screen, r.left + 4, y);
    int blocks = 0;
    bool inBlock = false;
    for (int x = r.left + 2; x < r.right - 2; ++x) {
        bool filled = GetPixel(screen, x, y) == fill;
        if (filled && !inBlock) ++blocks;
        inBlock = filled;
    }
    ReleaseDC(nullptr, screen);
    return blocks;
}

// Looks at the window on the screen; it must be idle and uncovered.
void CheckDrawing(const Window& w, const Layout& want)
{
    // A font handle means nothing outside the process that made it: the
    // fonts are judged by what they draw. From the top of "l" to the foot of
    // "g" Liberation Serif spans 0.9 of its character height, and a capital
    // of "Exit" with the dot of its "i" about 0.68.
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    Ink label = InkOf(w.label, face, RGB(128, 0, 0));
    Check(label.exact > 0, "label drawn in maroon (%d pixels of exactly 128,0,0)", label.exact);
    Check(label.foreign == 0, "label has nothing but maroon on the window colour (%d other pixels)", label.foreign);
    double labelSpan = 0.9 * -want.labelFont;
    Check(label.height >= labelSpan - 3 && label.height <= labelSpan + 3,
          "label text %d pixels tall (about %.0f for character height %d)", label.height, labelSpan, -want.labelFont);
    // The button's face is the common controls' to draw (a theme may make
    // it white): it is read inside the button, clear of its frame and of
    // the focus rectangle.
    COLORREF buttonFace = FaceOf(w.button);
    Ink button = InkOf(w.button, buttonFace, GetSysColor(COLOR_BTNTEXT), 12);
    double buttonSpan = 0.68 * -want.windowFont;
    Check(button.height >= buttonSpan - 2 && button.height <= buttonSpan + 2,
          "button text %d pixels tall (about %.0f for character height %d)", button.height, buttonSpan,
          -want.windowFont);
    Say("label corner pixel %06lx, window colour %06lx, button face %06lx", static_cast<unsigned long>(label.corner),
        static_cast<unsigned long>(face), static_cast<unsigned long>(buttonFace));
    int blocks = BarBlocks(w.bar);
    Check(blocks >= 10, "the bar is drawn in blocks: %d along its middle", blocks);
    SaveShot(w.frame);
}

void CheckInputBlocked(const Window& w, const char* while_)
{
    Check(!IsWindowEnabled(w.frame), "window takes no input while %s", while_);
}

void Typical(const Program& program)
{
    Window w = FindWindowOf(program);
    CheckLayout(w, kLayouts[0]);
    if (!WatchFilling(w)) Stop("the bar never filled");

    std::vector<HWND> none;
    for (int i = 0; i < 4; ++i) {
        std::string name = "alert " + std::to_string(i + 1);
        HWND alert = ExpectAlert(program, none, kTimerAlerts[i], name.c_str());
        Check(GetWindow(alert, GW_OWNER) == w.frame, "%s is owned by the window", name.c_str());
        CheckInputBlocked(w, name.c_str());
        Check(program.Alerts().size() == 1, "%s is the only alert open", name.c_str());
        Dismiss(alert, name.c_str());
    }
    Sleep(300);
    Check(program.Alerts().empty(), "no fifth alert");
    Check(BarPosition(w.bar) == 100, "the bar stays full");
    Check(IsWindowEnabled(w.frame), "the window takes input again");
    HWND focus = WaitFor([&] { return FocusOf(w.frame) == w.button ? w.button : nullptr; }, 2000);
    Check(focus == w.button, "the button has the keyboard focus again (%s; window %p, button %p)",
          Activation(w.frame).c_str(), static_cast<void*>(w.frame), static_cast<void*>(w.button));
    CheckDrawing(w, kLayouts[0]);

    // Space on the focused button presses it.
    PressKey(FocusOf(w.frame) != nullptr ? FocusOf(w.frame) : w.button, VK_SPACE);
    HWND alert = ExpectAlert(program, none, kExitAlert, "exit alert");
    Check(GetWindow(alert, GW_OWNER) == w.frame, "exit alert is owned by the window");
    Dismiss(alert, "exit alert");
    ExpectExit(program, 0, "the exit alert");
}

void Close(const Program& program, bool systemMenu)
{
    Window w = FindWindowOf(program);
    // Closed once the bar is on its way, and before it is full.
    int position = 0;
    double until = Now() + 5000;
    while ((position = BarPosition(w.bar)) == 0 && Now() < until) {
    }
    if (position <= 0 || position >= 100)
        Stop("the bar was at " + std::to_string(position) + " when it should have been filling: cannot close while filling");
    if (systemMenu) PostMessageW(w.frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    else PostMessageW(w.frame, WM_CLOSE, 0, 0);
    Say("close requested (%s) at bar position %d", systemMenu ? "SC_CLOSE" : "WM_CLOSE", position);
    // Watch for any alert until the program is gone.
    bool alerted = false;
    DWORD status = 0;
    bool ended = false;
    until = Now() + 5000;
    while (Now() < until && !(ended = program.WaitExit(0, status))) {
        if (!program.Alerts().empty()) alerted = true;
        Sleep(1);
    }
    if (!ended) Stop("still running after the close request");
    Check(!alerted, "no alert on closing");
    Check(status == 0, "exit status %lu after closing", static_cast<unsigned long>(status));
}

void ExitAtOnce(const Program& program)
{
    Window w = FindWindowOf(program);
    HWND focus = WaitFor([&] { return FocusOf(w.frame) == w.button ? w.button : nullptr; }, 2000);
    Check(focus == w.button, "the button has the keyboard focus");
    HWND target = focus != nullptr ? focus : w.button;

    // Tab has nowhere else to go: the button is the only tab stop.
    PressKey(target, VK_TAB);
    Sleep(20);
    Check(FocusOf(w.frame) == w.button, "Tab leaves the focus on the button");

    // Escape does nothing: no alert, and the window stays.
    PressKey(target, VK_ESCAPE);
    Sleep(20);
    Check(program.Running() && program.MainWindow() == w.frame && program.Alerts().empty(),
          "Escape neither closes the window nor opens an alert");

    int position = BarPosition(w.bar);
    if (position >= 100)
        Stop("the bar was already full (" + std::to_string(position) + ") before Enter: too late for this scenario");
    PressKey(target, VK_RETURN);
    Say("Enter pressed at bar position %d", position);
    HWND exitAlert = ExpectAlert(program, {}, kExitAlert, "exit alert");
    Check(GetWindow(exitAlert, GW_OWNER) == w.frame, "exit alert is owned by the window");

    // The bar goes on filling under the exit alert, and its four alerts
    // open over it, one after another.
    for (int i = 0; i < 4; ++i) {
        std::string name = "alert " + std::to_string(i + 1);
        HWND alert = ExpectAlert(program, {exitAlert}, kTimerAlerts[i], name.c_str());
        Check(GetWindow(alert, GW_OWNER) == exitAlert, "%s stacks over the exit alert", name.c_str());
        Check(!IsWindowEnabled(exitAlert), "the exit alert takes no input under %s", name.c_str());
        CheckInputBlocked(w, name.c_str());
        Dismiss(alert, name.c_str());
        CheckInputBlocked(w, ("the exit alert is still open after " + name).c_str());
    }
    Sleep(300);
    Check(program.Alerts().size() == 1 && program.Alerts().front() == exitAlert, "only the exit alert is left");
    Check(IsWindowEnabled(exitAlert), "the exit alert takes input again");
    Check(program.Running(), "the program waits for the exit alert");
    Dismiss(exitAlert, "exit alert");
    ExpectExit(program, 0, "the exit alert");
}

// The manifest as Windows applies it: the button and the boxes' buttons are
// the common controls of version 6, which draw themselves in the system's
// theme (Wine's own, here: a white face) where the old ones of user32 draw
// the classic grey face; and the bar, whose theme the window turns off,
// keeps its blocks.
void CommonControls(const Program& program)
{
    Window w = FindWindowOf(program);
    COLORREF classic = GetSysColor(COLOR_BTNFACE);
    for (int i = 0; i < 4; ++i) {
        std::string name = "alert " + std::to_string(i + 1);
        HWND alert = ExpectAlert(program, {}, kTimerAlerts[i], name.c_str());
        if (i == 0) {
            Sleep(200);  // drawn
            COLORREF ok = FaceOf(GetDlgItem(alert, IDOK));
            Check(ok != classic, "alert 1's OK button is drawn by the theme (face %06lx, the classic face %06lx)",
                  static_cast<unsigned long>(ok), static_cast<unsigned long>(classic));
        }
        Dismiss(alert, name.c_str());
    }
    WaitFor([&] { return FocusOf(w.frame) == w.button ? w.button : nullptr; }, 2000);
    Sleep(300);
    COLORREF exit = FaceOf(w.button);
    Check(exit != classic, "the Exit button is drawn by the theme (face %06lx, the classic face %06lx)",
          static_cast<unsigned long>(exit), static_cast<unsigned long>(classic));
    CheckDrawing(w, kLayouts[0]);
    PostMessageW(w.frame, WM_CLOSE, 0, 0);
    ExpectExit(program, 0, "closing");
}

// Enter with Shift, Ctrl or Alt held is not Enter: typed on the window, with
// the Exit button focused, none of them presses Exit. Space, held down after
// them, pushes the button in: once it shows pushed the program has taken
// every key before it, in order, so no alert open then means none of them
// opened one. Let go, Space presses Exit, as it always did.
void ModifiedEnter(const Program& program)
{
    Window w = FindWindowOf(program);
    for (int i = 0; i < 4; ++i) {
        std::string name = "alert " + std::to_string(i + 1);
        Dismiss(ExpectAlert(program, {}, kTimerAlerts[i], name.c_str()), name.c_str());
    }
    HWND focus = WaitFor([&] { return FocusOf(w.frame) == w.button ? w.button : nullptr; }, 2000);
    Check(focus == w.button, "the button has the keyboard focus (%s)", Activation(w.frame).c_str());
    HWND active = WaitFor([&] { return GetForegroundWindow() == w.frame ? w.frame : nullptr; }, 2000);
    if (active == nullptr) Stop("the window is not the active one: " + Activation(w.frame));
    // Wine knows its window is active before the window manager has given
    // the X window the focus the keys go to; as a person would look for the
    // window first, the test waits until the X server has it active too.
    auto xWindow = reinterpret_cast<ULONG_PTR>(GetPropA(w.frame, "__wine_x11_whole_window"));
    if (xWindow != 0) TypeKeys("windowactivate --sync " + std::to_string(xWindow));
    const char* const chords[] = {"shift+Return", "ctrl+Return", "alt+Return", "ctrl+shift+Return", "shift+KP_Enter",
                                  "ctrl+KP_Enter"};
    for (const char* chord : chords) TypeKeys(std::string("key --clearmodifiers ") + chord);
    TypeKeys("keydown space");
    HWND pushed = WaitFor(
        [&] {
            DWORD_PTR state = 0;
            SendMessageTimeoutW(w.button, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
            return (state & BST_PUSHED) != 0 ? w.button : nullptr;
        },
        5000);
    std::vector<HWND> open = program.Alerts();
    Check(pushed != nullptr, "Space pushes the button in after the modified Enters");
    if (pushed == nullptr) Say("the keys went nowhere the button saw: %s", Activation(w.frame).c_str());
    Check(open.empty() && program.Running(), "no alert opened for Shift, Ctrl or Alt with Enter (%d open)",
          static_cast<int>(open.size()));
    TypeKeys("keyup space");
    HWND alert = ExpectAlert(program, open, kExitAlert, "exit alert");
    Dismiss(alert, "exit alert");
    ExpectExit(program, 0, "the exit alert");
}

// Alert 1 as the system lays it out: the box, and the lines its text takes.
struct AlertShape {
    int width, height, lines;
};

AlertShape ShapeOf(HWND alert)
{
    RECT outer;
    GetWindowRect(alert, &outer);
    AlertShape shape{outer.right - outer.left, outer.bottom - outer.top, 0};
    for (HWND child = GetWindow(alert, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (lstrcmpiW(ClassOf(child).c_str(), L"Static") != 0 || !IsWindowVisible(child) || Text(child).empty())
            continue;
        // The text's background as the screen shows it, at the control's corner.
        RECT r;
        GetWindowRect(child, &r);
        HDC screen = GetDC(nullptr);
        COLORREF background = GetPixel(screen, r.left, r.top);
        ReleaseDC(nullptr, screen);
        shape.lines = InkOf(child, background, GetSysColor(COLOR_WINDOWTEXT)).lines;
    }
    return shape;
}

// One density of the table: the window as the rule lays it out, the four
// alerts, the window drawn, and alert 1 in a box that grew with the density.
void DensityRow(const Program& program, int dpi)
{
    const Layout& want = LayoutAt(dpi);
    int m = MeasureTextHeight(want.windowFont);
    if (m != want.textHeight)
        Stop("the window font measures " + std::to_string(m) + " here, the expected bounds assume " +
             std::to_string(want.textHeight) + ": is Times New Roman mapped to Liberation Serif?");
    Window w = FindWindowOf(program);
    CheckLayout(w, want);
    for (int i = 0; i < 4; ++i) {
        std::string name = "alert " + std::to_string(i + 1);
        HWND alert = ExpectAlert(program, {}, kTimerAlerts[i], name.c_str());
        if (i == 0) {
            Sleep(200);  // drawn
            AlertShape shape = ShapeOf(alert);
            Say("MEASURED alert 1 at %d dpi: %dx%d, %d lines", dpi, shape.width, shape.height, shape.lines);
            // Larger with the density than at the design density (measured there).
            const AlertShape design = {389, 118, 2};
            if (dpi > 120)
                Check(shape.width > design.width && shape.height > design.height,
                      "alert 1 at %d dpi is larger than the %dx%d it is at 120", dpi, design.width, design.height);
        }
        Dismiss(alert, name.c_str());
    }
    // Looked at once the window is active again, as a person would see it.
    WaitFor([&] { return FocusOf(w.frame) == w.button ? w.button : nullptr; }, 2000);
    Sleep(300);
    CheckDrawing(w, want);
    PostMessageW(w.frame, WM_CLOSE, 0, 0);
    ExpectExit(program, 0, "closing");
}

// A copy of the program, under the same file name, whose window description
// goes on after its final "end": it cannot start, says so in an error box
// and ends with 1.
const char kBrokenForm[] = "object Form1: TForm1\nend\nend\n";

std::string CopyWithBrokenForm(const std::string& original)
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "galejo-broken-form-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string copy = folder + "\\galejo.exe";
    if (!CopyFileA(original.c_str(), copy.c_str(), FALSE)) Stop("cannot copy " + original + " to " + copy);
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    HANDLE update = BeginUpdateResourceA(copy.c_str(), FALSE);
    if (update == nullptr ||
        !UpdateResourceA(update, RT_RCDATA, "TFORM1", english, const_cast<char*>(kBrokenForm),
                         sizeof kBrokenForm - 1) ||
        !EndUpdateResourceA(update, FALSE))
        Stop("cannot replace the form in " + copy);
    HMODULE image = LoadLibraryExA(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC form = image != nullptr ? FindResourceA(image, "TFORM1", RT_RCDATA) : nullptr;
    bool replaced = form != nullptr && SizeofResource(image, form) == sizeof kBrokenForm - 1 &&
                    FindResourceA(image, "MAINICON", RT_GROUP_ICON) != nullptr;
    if (image != nullptr) FreeLibrary(image);
    if (!replaced) Stop("the copy does not hold the broken form, or lost its icon");
    return copy;
}

void StartupError(const std::string& path)
{
    std::string copy = CopyWithBrokenForm(path);
    {
        Program program(copy);
        HWND box = WaitFor(
            [&] {
                std::vector<HWND> boxes = program.Alerts();
                return boxes.empty() ? static_cast<HWND>(nullptr) : boxes.front();
            },
            15000);
        if (box == nullptr) Stop("no error box appeared");
        std::wstring text;
        bool icon = false;
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            if (lstrcmpiW(ClassOf(child).c_str(), L"Static") != 0 || !IsWindowVisible(child)) continue;
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
                icon = icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
            else if (!Text(child).empty())
                text = Text(child);
        }
        Check(Text(box) == L"galejo", "error box caption \"%s\" is the program's name", Utf8(Text(box)).c_str());
        Check(text == L"TFORM1, line 3: text after the final 'end'", "error box text \"%s\"", Utf8(text).c_str());
        Check(icon, "error box shows an icon");
        Check(program.MainWindow() == nullptr, "no window opened");
        Dismiss(box, "error box");
        ExpectExit(program, 1, "the error box");
    }
    DeleteFileA(copy.c_str());
    RemoveDirectoryA(copy.substr(0, copy.rfind('\\')).c_str());
}

// The program file's icon group, as Explorer and the window class read it.
void Icon(const std::string& path)
{
    HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) Stop("cannot open " + path + " for its resources");
    HRSRC group = FindResourceA(image, "MAINICON", RT_GROUP_ICON);
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (group != nullptr) {
        size = SizeofResource(image, group);
        if (HGLOBAL loaded = LoadResource(image, group)) data = static_cast<const BYTE*>(LockResource(loaded));
    }
    if (data == nullptr || size < 6) {
        FreeLibrary(image);
        Stop("no icon group MAINICON");
    }
    // The group directory: a 6-byte header, then 14 bytes for each image.
    struct Want {
        int size, bits;
    };
    const Want wanted[] = {{32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}};
    int count = data[4] | (data[5] << 8);
    Check(count == 8 && size >= 6u + 14u * 8u, "MAINICON holds %d images", count);
    for (int i = 0; i < count && i < 8 && size >= 6u + 14u * static_cast<DWORD>(i + 1); ++i) {
        const BYTE* entry = data + 6 + 14 * i;
        int width = entry[0] == 0 ? 256 : entry[0], height = entry[1] == 0 ? 256 : entry[1];
        int bits = entry[6] | (entry[7] << 8);
        int id = entry[12] | (entry[13] << 8);
        Check(width == wanted[i].size && height == wanted[i].size && bits == wanted[i].bits,
              "image %d: %dx%d at %d bits per pixel (expected %dx%d at %d)", i + 1, width, height, bits,
              wanted[i].size, wanted[i].size, wanted[i].bits);
        // Each image must be one the system can turn into an icon.
        HRSRC one = FindResourceA(image, MAKEINTRESOURCEA(id), RT_ICON);
        HICON icon = nullptr;
        if (one != nullptr) {
            if (HGLOBAL loaded = LoadResource(image, one))
                icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(loaded)), SizeofResource(image, one),
                                                TRUE, 0x00030000, width, height, LR_DEFAULTCOLOR);
        }
        Check(icon != nullptr, "image %d makes an icon", i + 1);
        if (icon != nullptr) DestroyIcon(icon);
    }
    Check(FindResourceA(image, MAKEINTRESOURCEA(1), RT_VERSION) == nullptr, "no version resource");
    FreeLibrary(image);
}

}  // namespace

int main(int argc, char** argv)
{
    // Coordinates as the screen has them, whatever the density.
    SetProcessDPIAware();
    if (argc != 3) {
        std::fprintf(stderr, "usage: driver SCENARIO PROGRAM\n");
        return 2;
    }
    std::string scenario = argv[1];
    struct Entry {
        const char* name;
        int dpi;
        std::function<void(const std::string&)> run;
    };
    auto on = [](void (*steps)(const Program&)) {
        return [steps](const std::string& path) {
            Program program(path);
            steps(program);
        };
    };
    const Entry scenarios[] = {
        {"typical", 120, on(Typical)},
        {"close-system-menu", 120, on([](const Program& p) { Close(p, true); })},
        {"close-message", 120, on([](const Program& p) { Close(p, false); })},
        {"exit-at-once", 120, on(ExitAtOnce)},
        {"dpi96", 96, on([](const Program& p) { DensityRow(p, 96); })},
        {"dpi120", 120, on([](const Program& p) { DensityRow(p, 120); })},
        {"dpi144", 144, on([](const Program& p) { DensityRow(p, 144); })},
        {"dpi192", 192, on([](const Program& p) { DensityRow(p, 192); })},
        {"dpi240", 240, on([](const Program& p) { DensityRow(p, 240); })},
        {"startup-error", 120, StartupError},
        {"icon", 120, Icon},
        {"common-controls", 120, on(CommonControls)},
        {"modified-enter", 120, on(ModifiedEnter)},
    };
    for (const Entry& entry : scenarios) {
        if (scenario != entry.name) continue;
        // The prefix must be what the scenario assumes, or nothing it sees means much.
        int dpi = ScreenDpi();
        UINT codePage = GetACP();
        Say("scenario %s: screen %d dpi, ANSI code page %u", entry.name, dpi, codePage);
        if (dpi != entry.dpi || codePage != 1252) {
            Say("FAIL: the prefix should give %d dpi and code page 1252", entry.dpi);
            return 1;
        }
        try {
            entry.run(argv[2]);
        } catch (const Fatal& fatal) {
            Check(false, "%s", fatal.what.c_str());
        }
        Say("%s: %d failure(s)", entry.name, failures);
        return failures == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
}
