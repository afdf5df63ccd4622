// The headless backend: a virtual clock that jumps from one due event to the
// next, and a scripted user. Nothing sleeps, so a run replays exactly.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "platform/core/backend.h"
#include "platform/core/embedded.h"
#include "session.h"

namespace headless {

namespace {

using Fields = std::map<std::string, std::string>;

std::string Str(int v) { return std::to_string(v); }

// The keys held with a key, as the trace names them: "shift+control", or "".
std::string HeldNames(const backend::HeldKeys& held)
{
    std::string names;
    auto add = [&](bool down, const char* name) {
        if (!down) return;
        if (!names.empty()) names += '+';
        names += name;
    };
    add(held.shift, "shift");
    add(held.control, "control");
    add(held.alt, "alt");
    add(held.logo, "logo");
    return names;
}

// System colours are traced by name, so the trace does not depend on a palette; red 128 without
// green or blue gives "#800000".
std::string ColorText(const backend::Color& c)
{
    switch (c.kind) {
    case backend::Color::Kind::ButtonFace: return "ButtonFace";
    case backend::Color::Kind::WindowText: return "WindowText";
    case backend::Color::Kind::Rgb: break;
    }
    // Room for "#", six hex digits and the terminating null.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c.red, c.green, c.blue);
    return buffer;
}

void AddBounds(Fields& f, const backend::Bounds& b)
{
    f["left"] = Str(b.left);
    f["top"] = Str(b.top);
    f["width"] = Str(b.width);
    f["height"] = Str(b.height);
}

void AddFont(Fields& f, const backend::Font& font)
{
    f["font"] = font.name;
    f["fontHeight"] = Str(font.height);
    f["fontColor"] = ColorText(font.color);
    f["charset"] = Str(font.charset);
    // The letters are added in a fixed order, so equal styles give equal text: bold and underlined
    // is "BU", a plain font is empty.
    std::string style;
    if (font.bold) style += "B";
    if (font.italic) style += "I";
    if (font.underline) style += "U";
    if (font.strikeOut) style += "S";
    f["style"] = style;
}

// A thing the recorded system keeps until the core lets go of it.
class Recorded {
public:
    Recorded(class HeadlessBackend& system, std::string name) : system_(system), name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

protected:
    // The destructors of the derived classes still record through this reference, so the backend
    // must outlive them.
    HeadlessBackend& system_;
    std::string name_;
};

class HeadlessBackend : public backend::Backend {
public:
    explicit HeadlessBackend(const Script& script) : script_(script)
    {
        // A copy, because Step erases each action as it performs it while the script stays
        // constant. The stable sort keeps actions of the same time in script order.
        actions_ = script_.actions;
        std::stable_sort(actions_.begin(), actions_.end(),
                         [](const Action& a, const Action& b) { return a.atMs < b.atMs; });
    }

    void Record(std::string kind, Fields fields = {}) { CurrentTrace().Add(now_, std::move(kind), std::move(fields)); }

    int ScreenPixelsPerInch() override
    {
        if (script_.fault.kind == Fault::Kind::SystemErrorOnDensity)
            throw std::runtime_error("the system could not read the screen's density");
        return script_.pixelsPerInch;
    }

    // Metrics of the virtual serif face: ascent 1825 and descent 443 in an
    // em of 2048, each rounded to whole pixels.
    int TextHeight(const backend::Font& font) override
    {
        if (script_.fault.kind == Fault::Kind::SystemErrorOnMeasure)
            throw std::runtime_error("the system could not measure the font " + font.name);
        // A positive height is already the full line height, a negative one the size of the em.
        // For -16 the ascent is 14.26 and the descent 3.46, rounded apart to 14 and 3, which makes
        // 17.
        if (font.height > 0) return font.height;
        double em = -font.height;
        return static_cast<int>(std::lround(em * 1825 / 2048) + std::lround(em * 443 / 2048));
    }

    // Advances of the same virtual face, in the same em: capitals 1479,
    // narrow letters 569, "a" and "e" 909, blanks and stops 512, the rest
    // 1000; the script can make the face wider, as another face would be.
    int TextWidth(const backend::Font& font, const std::string& text) override
    {
        // A positive height covers ascent and descent, so it is first converted back to an em:
        // 2268 units of height belong to 2048 units of em.
        double em = font.height < 0 ? -font.height : font.height * 2048.0 / (1825 + 443);
        double units = 0;
        for (unsigned char c : text) {
            if (c >= 'A' && c <= 'Z') units += 1479;
            else if (c == 'i' || c == 'j' || c == 'l' || c == 't' || c == 'f') units += 569;
            else if (c == 'a' || c == 'e') units += 909;
            else if (c == ' ' || c == '.' || c == ',') units += 512;
            else units += 1000;
        }
        // Rounded once for the whole text, so fractions of single letters do not add up. "Exit" is
        // 1479 + 1000 + 569 + 569 = 3617 units; at height -16 that is 28.26, hence 28 pixels, and
        // 34 when the script asks for 120 percent.
        return static_cast<int>(std::lround(units * em / 2048 * script_.textWidthPercent / 100));
    }

    std::string ProgramFilePath() override { return script_.programPath; }

    std::optional<std::string> ResourceData(std::string_view name) override
    {
        if (script_.fault.kind == Fault::Kind::SystemErrorOnResource)
            throw std::runtime_error("the system could not load the resource " + std::string(name));
        // Looked up by presence, so an entry with empty data still hides the linked-in resource.
        auto given = script_.resources.find(std::string(name));
        if (given != script_.resources.end()) return given->second;
        return EmbeddedResourceData(name);
    }

    std::unique_ptr<backend::NativeWindow> NewWindow(const backend::WindowDesc& desc,
                                                     std::function<void()> onCloseRequest) override;

    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned intervalMs,
                                                     std::function<void()> onTick) override;

    void RunLoop() override
    {
        Record("loop-enter");
        // Cleared on entry, so a quit requested before the loop started does not end it. The flag
        // is tested between steps: the event that calls QuitLoop still runs to its end, including
        // any box it has open.
        quit_ = false;
        while (!quit_) Step();
        Record("loop-leave");
    }

    void QuitLoop() override
    {
        Record("quit");
        quit_ = true;
    }

    // Modal as seen by the caller: it returns once this box is dismissed, while nested steps keep
    // delivering ticks and scripted actions. The box lives on this stack frame and boxes_ holds a
    // pointer to it.
    void ShowBox(backend::NativeWindow* owner, const std::string& text, const std::string& caption,
                 backend::BoxIcon icon) override
    {
        // rfind with position 0 is a prefix test, so an empty textStart matches any box.
        if (script_.fault.kind == Fault::Kind::SystemErrorOnBox && text.rfind(script_.fault.textStart, 0) == 0)
            throw std::runtime_error("the system could not open a message box");
        Box box;
        box.caption = caption;
        box.text = text;
        // The first matching rule wins, so a specific rule has to stand before a general one. A
        // box opened at 3000 under a rule of 500 falls due at 3500; without a matching rule
        // dismissAt stays -1 and the user never dismisses it.
        for (const BoxRule& rule : script_.boxRules) {
            if (caption.rfind(rule.caption, 0) == 0 && text.rfind(rule.textStart, 0) == 0) {
                box.dismissAt = now_ + rule.afterMs;
                break;
            }
        }
        boxes_.push_back(&box);
        Record("box-open", {{"caption", caption},
                            {"text", text},
                            {"icon", icon == backend::BoxIcon::Error ? "error" : "none"},
                            {"depth", Str(static_cast<int>(boxes_.size()))},
                            {"owner", owner != nullptr ? "window" : "none"}});
        while (!box.dismissed) Step();
        boxes_.pop_back();
        // The box has already been popped, so one is added to report the same depth as its
        // "box-open".
        Record("box-close", {{"caption", caption}, {"depth", Str(static_cast<int>(boxes_.size()) + 1)}});
    }

    [[noreturn]] void ExitProcessNow(int status) override
    {
        // The trace has to be written first, since _exit runs no destructors or exit handlers that
        // could still do it.
        Record("exit-now", {{"status", Str(status)}});
        Finish(status, "exit-now");
        ::_exit(status);
    }

    // The scripted parts of the window: what the user can press.
    struct Button {
        std::string name, caption;
        bool pressedByEnter = false;
        std::function<void()> onClick;
    };
    struct Window {
        std::string name;
        bool shown = false;
        std::function<void()> onCloseRequest;
        // Not owned: each HeadlessButton adds its own entry and removes it again when destroyed.
        std::vector<Button*> buttons;
    };
    // In order of creation, which Perform relies on to find the newest shown window.
    std::vector<Window*> windows_;

    struct Timer {
        unsigned interval;
        // Absolute virtual time of the next tick, in milliseconds.
        long due;
        int serial;
        std::function<void()> onTick;
    };
    // The running timers: a stopped one leaves at once.
    std::vector<std::shared_ptr<Timer>> timers_;

private:
    struct Box {
        std::string caption, text;
        // Absolute virtual time, or -1 while no rule dismisses the box.
        long dismissAt = -1;
        bool dismissed = false;
    };

    // Runs the earliest due event. Ties go to the user first (dismissing a
    // box, then scripted actions), then to timers in the order they started.
    void Step()
    {
        enum class Next { None, Dismiss, Act, Tick } next = Next::None;
        long when = 0;
        auto consider = [&](Next kind, long at) {
            // The comparison is strict, so of two events due together the one considered first
            // wins.
            if (next == Next::None || at < when) {
                next = kind;
                when = at;
            }
        };
        // Only the top box is looked at. One whose time passed while it was covered is dismissed
        // at the present time, not in the past: due at 1000 but uncovered at 1500, it goes at
        // 1500.
        if (!boxes_.empty() && boxes_.back()->dismissAt >= 0)
            consider(Next::Dismiss, std::max(boxes_.back()->dismissAt, now_));
        if (!actions_.empty()) consider(Next::Act, std::max(actions_.front().atMs, now_));
        // A shared copy keeps the timer and its callback alive when onTick stops the timer, which
        // removes it from timers_.
        std::shared_ptr<Timer> timer;
        for (const auto& t : timers_) {
            if (next == Next::None || t->due < when) {
                next = Next::Tick;
                when = t->due;
                timer = t;
            }
        }
        // No event is left that could change anything, so waiting loops would never end. Stop does
        // not return, so below this line a next event exists.
        if (next == Next::None) Stop(kStatusIdle, "idle");
        // An event due exactly at the horizon still runs; the first one beyond it ends the run.
        if (when > script_.horizonMs) Stop(kStatusHorizon, "horizon");
        now_ = when;
        switch (next) {
        case Next::Dismiss:
            Record("dismiss", {{"caption", boxes_.back()->caption}});
            // Only marks the box; the ShowBox call waiting on it sees the flag, pops it and
            // returns.
            boxes_.back()->dismissed = true;
            break;
        case Next::Act: {
            // Copied and removed before it is performed, because its handler may open a box, whose
            // nested steps would otherwise find the same action at the front again.
            Action action = actions_.front();
            actions_.erase(actions_.begin());
            Perform(action);
            break;
        }
        case Next::Tick:
            // Moved on before the callback, so nested steps do not see this tick as still due.
            // Counting from the old due time keeps the rhythm: started at 200 with interval 1000,
            // it ticks at 1200, 2200 and 3200.
            timer->due += timer->interval;
            // The box count and top caption show which ticks arrived while a box was open.
            Record("tick", {{"timer", Str(timer->serial)},
                            {"boxes", Str(static_cast<int>(boxes_.size()))},
                            {"top", boxes_.empty() ? "" : boxes_.back()->caption}});
            timer->onTick();
            break;
        case Next::None: break;
        }
    }

    void Perform(const Action& action)
    {
        Window* window = nullptr;
        for (Window* w : windows_)
            if (w->shown) window = w;
        if (action.kind == Action::Kind::CloseWindow) {
            Record("close-request", {{"window", window ? window->name : ""}});
            if (window != nullptr) window->onCloseRequest();
            return;
        }
        Button* target = nullptr;
        bool enter = action.kind == Action::Kind::PressEnter;
        if (window != nullptr)
            for (Button* b : window->buttons)
                if (enter ? b->pressedByEnter : b->caption == action.button) target = b;
        if (enter && !backend::EnterPressesButton(action.held)) target = nullptr;
        if (enter) Record("enter", {{"button", target ? target->name : ""}, {"held", HeldNames(action.held)}});
        else Record("click", {{"button", target ? target->name : ""}, {"caption", action.button}});
        if (target != nullptr) target->onClick();
    }

    // Ends the process from inside Step, however deeply boxes are nested. No destructors run, so
    // the trace gets no "destroy" events for what is still open.
    [[noreturn]] void Stop(int status, const char* reason)
    {
        Finish(status, reason);
        ::_exit(status);
    }

    const Script& script_;
    std::vector<Action> actions_;
    std::vector<Box*> boxes_;
    // Virtual milliseconds since the start of the run; only Step moves it.
    long now_ = 0;
    bool quit_ = false;
    // Counts up and is not reused, so a serial names one timer throughout the trace.
    int timerSerial_ = 0;
};

class HeadlessControl : public backend::NativeControl, public Recorded {
public:
    using Recorded::Recorded;
    ~HeadlessControl() override;
};

class HeadlessProgressBar : public backend::NativeProgressBar, public Recorded {
public:
    using Recorded::Recorded;
    ~HeadlessProgressBar() override;
    void SetPosition(int position) override;
};

// Registers the address of its own button_ with the window, so that Perform can find it. The
// window must still exist when the button is destroyed, since the destructor takes that address
// out of the window's list.
class HeadlessButton : public backend::NativeControl, public Recorded {
public:
    HeadlessButton(HeadlessBackend& system, HeadlessBackend::Window& window, HeadlessBackend::Button button)
        : Recorded(system, button.name), window_(window), button_(std::move(button))
    {
        window_.buttons.push_back(&button_);
    }
    ~HeadlessButton() override;

private:
    HeadlessBackend::Window& window_;
    HeadlessBackend::Button button_;
};

class HeadlessWindow : public backend::NativeWindow, public Recorded {
public:
    HeadlessWindow(HeadlessBackend& system, const backend::WindowDesc& desc, std::function<void()> onClose)
        : Recorded(system, desc.name)
    {
        window_.name = desc.name;
        window_.onCloseRequest = std::move(onClose);
        // Registered at once but not yet shown, so scripted actions pass it over until Show.
        system_.windows_.push_back(&window_);
    }
    ~HeadlessWindow() override
    {
        auto& list = system_.windows_;
        list.erase(std::remove(list.begin(), list.end(), &window_), list.end());
        system_.Record("destroy", {{"name", name_}});
    }

    std::unique_ptr<backend::NativeControl> AddLabel(const backend::LabelDesc& desc) override
    {
        Fields f{{"name", desc.name}, {"caption", desc.caption}, {"background", ColorText(desc.background)}};
        AddBounds(f, desc.bounds);
        AddFont(f, desc.font);
        system_.Record("label", f);
        return std::make_unique<HeadlessControl>(system_, desc.name);
    }

    std::unique_ptr<backend::NativeProgressBar> AddProgressBar(const backend::ProgressBarDesc& desc) override
    {
        Fields f{{"name", desc.name}, {"min", Str(desc.min)}, {"max", Str(desc.max)},
                 {"position", Str(desc.position)}, {"smooth", desc.smooth ? "1" : "0"},
                 {"accessibleName", desc.accessibleName}};
        AddBounds(f, desc.bounds);
        system_.Record("progressbar", f);
        return std::make_unique<HeadlessProgressBar>(system_, desc.name);
    }

    std::unique_ptr<backend::NativeControl> AddButton(const backend::ButtonDesc& desc,
                                                      std::function<void()> onClick) override
    {
        Fields f{{"name", desc.name}, {"caption", desc.caption}, {"tabStop", desc.tabStop ? "1" : "0"},
                 {"enter", desc.pressedByEnter ? "1" : "0"}};
        AddBounds(f, desc.bounds);
        AddFont(f, desc.font);
        system_.Record("button", f);
        return std::make_unique<HeadlessButton>(
            system_, window_, HeadlessBackend::Button{desc.name, desc.caption, desc.pressedByEnter, std::move(onClick)});
    }

    void SetFocusControl(backend::NativeControl& control) override
    {
        // A cross-cast from the native interface to the recording side of the same object; a
        // control that has no such side is traced as "?".
        auto* recorded = dynamic_cast<Recorded*>(&control);
        system_.Record("focus", {{"name", recorded ? recorded->Name() : "?"}});
    }

    void Show() override
    {
        window_.shown = true;
        system_.Record("show", {{"name", name_}});
    }

private:
    HeadlessBackend::Window window_;
};

HeadlessControl::~HeadlessControl() { system_.Record("destroy", {{"name", name_}}); }
HeadlessProgressBar::~HeadlessProgressBar() { system_.Record("destroy", {{"name", name_}}); }
void HeadlessProgressBar::SetPosition(int position)
{
    system_.Record("position", {{"name", name_}, {"value", Str(position)}});
}
HeadlessButton::~HeadlessButton()
{
    auto& list = window_.buttons;
    list.erase(std::remove(list.begin(), list.end(), &button_), list.end());
    system_.Record("destroy", {{"name", name_}});
}

// Owning this handle keeps the timer running; destroying it is how the core stops one. Its Timer
// record may outlive it for the rest of a tick in progress, held by Step.
class HeadlessTimer : public backend::NativeTimer {
public:
    HeadlessTimer(HeadlessBackend& system, std::shared_ptr<HeadlessBackend::Timer> timer)
        : system_(system), timer_(std::move(timer)) {}
    ~HeadlessTimer() override
    {
        auto& list = system_.timers_;
        list.erase(std::remove(list.begin(), list.end(), timer_), list.end());
        system_.Record("timer-stop", {{"timer", Str(timer_->serial)}});
    }

private:
    HeadlessBackend& system_;
    std::shared_ptr<HeadlessBackend::Timer> timer_;
};

std::unique_ptr<backend::NativeWindow> HeadlessBackend::NewWindow(const backend::WindowDesc& desc,
                                                                  std::function<void()> onCloseRequest)
{
    // The faults are thrown before anything is recorded, so a refused window leaves no "window"
    // event.
    if (script_.fault.kind == Fault::Kind::ForeignOnWindow) {
        // A type unrelated to std::exception, so handlers for that class, such as the one in
        // SystemCall, do not catch it.
        struct ForeignFault {};
        throw ForeignFault{};
    }
    if (script_.fault.kind == Fault::Kind::SystemErrorOnWindow)
        throw std::runtime_error("the system could not create a window");
    Fields f{{"name", desc.name},
             {"caption", desc.caption},
             {"left", Str(desc.left)},
             {"top", Str(desc.top)},
             {"clientWidth", Str(desc.clientWidth)},
             {"clientHeight", Str(desc.clientHeight)},
             {"resizable", desc.resizable ? "1" : "0"},
             {"systemMenu", desc.systemMenu ? "1" : "0"},
             {"minimizeBox", desc.minimizeBox ? "1" : "0"},
             {"maximizeBox", desc.maximizeBox ? "1" : "0"},
             {"color", ColorText(desc.color)}};
    AddFont(f, desc.font);
    Record("window", f);
    return std::make_unique<HeadlessWindow>(*this, desc, std::move(onCloseRequest));
}

std::unique_ptr<backend::NativeTimer> HeadlessBackend::StartTimer(unsigned intervalMs,
                                                                  std::function<void()> onTick)
{
    // Counts the timers running now, so stopping one makes room for another. The null result is
    // what TTimer::Update reports as an Exception.
    if (static_cast<int>(timers_.size()) >= script_.timersAvailable) {
        Record("timer-refused", {{"interval", Str(static_cast<int>(intervalMs))}});
        return nullptr;
    }
    // The first tick comes one full interval from now. Serials start at 1, and a refused timer
    // uses none up.
    auto timer = std::make_shared<Timer>(Timer{intervalMs, now_ + intervalMs, ++timerSerial_, std::move(onTick)});
    timers_.push_back(timer);
    Record("timer-start", {{"timer", Str(timer->serial)}, {"interval", Str(static_cast<int>(intervalMs))}});
    return std::make_unique<HeadlessTimer>(*this, timer);
}

}  // namespace

}  // namespace headless

// Prepare has to come first: the backend copies the actions when built and keeps a reference to
// the session's script for the rest.
std::unique_ptr<backend::Backend> backend::CreateBackend()
{
    return std::make_unique<headless::HeadlessBackend>(headless::CurrentScript());
}
