// The web backend: the page's elements for windows, controls and boxes, the
// browser's interval timers, and a message loop over the page's events.
//
// The browser never blocks, but the core's boxes return only once they are
// dismissed. So every wait is one call, galejo_wait_event, that Asyncify
// lets park the program's stack until the page has something to deliver;
// the main loop and each box's nested loop are ordinary loops around it,
// as on the desktops, and boxes stack as their loops nest.
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "page.h"
#include "platform/core/backend.h"
#include "platform/core/embedded.h"

namespace web {

namespace {

int Length(const std::string& text) { return static_cast<int>(text.size()); }

// A system colour goes over as a code for the page to resolve; any other is packed a byte a
// channel, so red 255, green 128, blue 0 gives 0xFF8000. Channels must stay within 0..255 or they
// spill into their neighbours.
int ColorCode(const backend::Color& color)
{
    switch (color.kind) {
    case backend::Color::Kind::ButtonFace: return kPageButtonFace;
    case backend::Color::Kind::WindowText: return kPageWindowText;
    case backend::Color::Kind::Rgb: break;
    }
    return (color.red << 16) | (color.green << 8) | color.blue;
}

int StyleBits(const backend::Font& font)
{
    return (font.bold ? kPageBold : 0) | (font.italic ? kPageItalic : 0) | (font.underline ? kPageUnderline : 0) |
           (font.strikeOut ? kPageStrikeOut : 0);
}

// Controls and windows call back into the backend, so the destructors and AddButton that do so are
// defined below it, where its type is complete.
class WebBackend;

// An element on the page, taken off it when the core lets go.
class Element {
public:
    explicit Element(int id) : id_(id) {}
    ~Element() { galejo_remove(id_); }
    // One owner for each id: a copy would take the same element off the page twice.
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    int Id() const { return id_; }

private:
    int id_;
};

class WebControl : public backend::NativeControl {
public:
    WebControl(WebBackend& system, int id) : system_(system), element_(id) {}
    ~WebControl() override;
    int Id() const { return element_.Id(); }

private:
    // The backend must outlive the control, whose destructor calls Forget on it.
    WebBackend& system_;
    Element element_;
};

// Holds no backend, unlike the other controls: a bar registers no handler, so there is none to
// forget.
class WebProgressBar : public backend::NativeProgressBar {
public:
    explicit WebProgressBar(int id) : element_(id) {}
    void SetPosition(int position) override { galejo_set_bar(element_.Id(), position); }

private:
    Element element_;
};

class WebWindow : public backend::NativeWindow {
public:
    WebWindow(WebBackend& system, int id) : system_(system), element_(id) {}
    ~WebWindow() override;
    int Id() const { return element_.Id(); }

    std::unique_ptr<backend::NativeControl> AddLabel(const backend::LabelDesc& desc) override
    {
        const backend::Bounds& b = desc.bounds;
        int id = galejo_add_label(Id(), b.left, b.top, b.width, b.height, desc.caption.data(), Length(desc.caption),
                                  desc.font.name.data(), Length(desc.font.name), desc.font.height,
                                  StyleBits(desc.font), ColorCode(desc.font.color), ColorCode(desc.background));
        return Made<WebControl>(id, "label");
    }

    std::unique_ptr<backend::NativeProgressBar> AddProgressBar(const backend::ProgressBarDesc& desc) override
    {
        const backend::Bounds& b = desc.bounds;
        int id = galejo_add_bar(Id(), b.left, b.top, b.width, b.height, desc.min, desc.max, desc.position,
                                desc.smooth ? 1 : 0, desc.accessibleName.data(), Length(desc.accessibleName));
        // Id 0 means the page failed. Throwing before a WebProgressBar exists keeps Element from
        // removing an id that was never given.
        if (id == 0) throw std::runtime_error("The page could not make a progress bar");
        return std::make_unique<WebProgressBar>(id);
    }

    std::unique_ptr<backend::NativeControl> AddButton(const backend::ButtonDesc& desc,
                                                      std::function<void()> onClick) override;

    void SetFocusControl(backend::NativeControl& control) override
    {
        // The cast is unchecked: control must be one that AddLabel or AddButton made.
        galejo_set_focus(Id(), static_cast<WebControl&>(control).Id());
    }

    void Show() override { galejo_show(Id()); }

private:
    // Turns a page id into an owned control, or throws on 0. The control gets the backend too, so
    // that its destructor can drop its handler.
    template <class Control> std::unique_ptr<Control> Made(int id, const char* what)
    {
        if (id == 0) throw std::runtime_error(std::string("The page could not make a ") + what);
        return std::make_unique<Control>(system_, id);
    }

    WebBackend& system_;
    Element element_;
};

class WebTimer : public backend::NativeTimer {
public:
    WebTimer(WebBackend& system, int id) : system_(system), id_(id) {}
    ~WebTimer() override;
    WebTimer(const WebTimer&) = delete;
    WebTimer& operator=(const WebTimer&) = delete;

private:
    WebBackend& system_;
    int id_;
};

class WebBackend : public backend::Backend {
public:
    WebBackend() { galejo_set_parts_density(backend::kSystemPartsDensity); }

    int ScreenPixelsPerInch() override { return galejo_density(); }

    int TextHeight(const backend::Font& font) override
    {
        return galejo_text_height(font.name.data(), Length(font.name), font.height, StyleBits(font));
    }

    int TextWidth(const backend::Font& font, const std::string& text) override
    {
        return galejo_text_width(font.name.data(), Length(font.name), font.height, StyleBits(font), text.data(),
                                 Length(text));
    }

    std::string ProgramFilePath() override
    {
        std::string path(256, '\0');
        for (;;) {
            int length = galejo_program_path(path.data(), Length(path));
            // A length that does not fit below the buffer's size means try again with one byte
            // more than it. A path of 300 bytes fails at 256, then succeeds at 301 and is cut to
            // 300; one of exactly 256 also takes a second round.
            if (length < Length(path)) {
                path.resize(static_cast<size_t>(length));
                return path;
            }
            path.resize(static_cast<size_t>(length) + 1);
        }
    }

    std::optional<std::string> ResourceData(std::string_view name) override { return EmbeddedResourceData(name); }

    std::unique_ptr<backend::NativeWindow> NewWindow(const backend::WindowDesc& desc,
                                                     std::function<void()> onCloseRequest) override
    {
        std::optional<std::string_view> icon = EmbeddedResource("MAINICON");
        int id = galejo_new_window(desc.caption.data(), Length(desc.caption), desc.left, desc.top, desc.clientWidth,
                                   desc.clientHeight, ColorCode(desc.color), desc.systemMenu ? 1 : 0,
                                   icon ? icon->data() : nullptr, icon ? static_cast<int>(icon->size()) : 0);
        if (id == 0) throw std::runtime_error("The page could not make a window");
        // Registering after the page has made the window loses no event, since events are
        // delivered only from the loops in RunLoop and ShowBox. The request only runs the
        // callback; the window stays until its WebWindow is destroyed.
        closeRequests_[id] = std::move(onCloseRequest);
        return std::make_unique<WebWindow>(*this, id);
    }

    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned intervalMs, std::function<void()> onTick) override
    {
        int id = galejo_start_timer(static_cast<int>(intervalMs));
        // A timer that cannot start is reported by nullptr, not by an exception as for windows and
        // controls, so the caller has to check.
        if (id == 0) return nullptr;
        ticks_[id] = std::move(onTick);
        return std::make_unique<WebTimer>(*this, id);
    }

    void RunLoop() override
    {
        // Cleared on entry, so a QuitLoop made before the loop starts has no effect on it.
        quit_ = false;
        while (!quit_) Deliver(NextEvent());
    }

    // Only sets a flag, read once the current handler has returned. Called while a box is open, it
    // does not close the box: the main loop ends after the box is dismissed.
    void QuitLoop() override { quit_ = true; }

    void ShowBox(backend::NativeWindow* owner, const std::string& text, const std::string& caption,
                 backend::BoxIcon icon) override
    {
        int ownerId = owner != nullptr ? static_cast<WebWindow*>(owner)->Id() : 0;
        int box = galejo_open_box(ownerId, text.data(), Length(text), caption.data(), Length(caption),
                                  icon == backend::BoxIcon::Error ? 1 : 0);
        if (box == 0) throw std::runtime_error("The page could not show a message box");
        // Takes the box off the page on every way out, including an exception from a handler run
        // in the loop below.
        Element shown(box);
        // Entered before the first event is taken, so the dismissal finds it. If a tick in box 7's
        // loop opens box 9, dismissing 9 ends only the inner loop, and 7's goes on until its own
        // id is erased.
        openBoxes_.insert(box);
        // Only the topmost box takes input, so the boxes under it wait in
        // their own loops, further down the stack, until it is gone.
        while (openBoxes_.count(box) != 0) Deliver(NextEvent());
    }

    [[noreturn]] void ExitProcessNow(int status) override
    {
        galejo_end(status);
        // The loop keeps the promise not to return even if the wait comes back.
        for (;;) galejo_wait_forever();
    }

    void Listen(int control, std::function<void()> onClick) { clicks_[control] = std::move(onClick); }
    // Serves controls and windows alike, erasing from both maps; an id with no entry, such as a
    // label's, does nothing. This needs windows and controls never to share an id, or removing one
    // would silence the other.
    void Forget(int element)
    {
        clicks_.erase(element);
        closeRequests_.erase(element);
    }
    void StopTimer(int id)
    {
        galejo_stop_timer(id);
        // A tick the page had already queued then finds no handler, and Call drops it.
        ticks_.erase(id);
    }

private:
    struct Event {
        // The subject is the id of the timer, control, window or box that the kind concerns.
        int kind = 0, subject = 0;
    };

    static Event NextEvent()
    {
        // The queue is tried before each wait, so events already there are taken without parking,
        // and a wake that brings no event just leads to another wait.
        Event event;
        while (galejo_take_event(&event.kind, &event.subject) == 0) galejo_wait_event();
        return event;
    }

    // What a thing that is gone would have had delivered is dropped.
    void Deliver(const Event& event)
    {
        switch (event.kind) {
        case kPageTick: Call(ticks_, event.subject); break;
        case kPageClick: Call(clicks_, event.subject); break;
        case kPageCloseRequest: Call(closeRequests_, event.subject); break;
        // A box has no callback: erasing its id is what ends its loop in ShowBox.
        case kPageBoxDismissed: openBoxes_.erase(event.subject); break;
        default: break;
        }
    }

    static void Call(const std::map<int, std::function<void()>>& handlers, int subject)
    {
        auto found = handlers.find(subject);
        if (found == handlers.end()) return;
        // A copy: the handler may stop its own timer or remove its control.
        std::function<void()> handler = found->second;
        // An empty function may have been registered, and calling one would throw.
        if (handler) handler();
    }

    std::map<int, std::function<void()>> ticks_, clicks_, closeRequests_;
    std::set<int> openBoxes_;
    bool quit_ = false;
};

// The body runs before element_ is destroyed, so the handler goes first and the element after it,
// while Id() is still valid.
WebControl::~WebControl() { system_.Forget(Id()); }

// Drops only the window's own close request; its buttons' handlers go with their WebControl
// objects.
WebWindow::~WebWindow() { system_.Forget(Id()); }

std::unique_ptr<backend::NativeControl> WebWindow::AddButton(const backend::ButtonDesc& desc,
                                                             std::function<void()> onClick)
{
    const backend::Bounds& b = desc.bounds;
    int id = galejo_add_button(Id(), b.left, b.top, b.width, b.height, desc.caption.data(), Length(desc.caption),
                               desc.font.name.data(), Length(desc.font.name), desc.font.height,
                               StyleBits(desc.font), ColorCode(desc.font.color), desc.tabStop ? 1 : 0,
                               desc.pressedByEnter ? 1 : 0);
    // Made comes before Listen, so a failed button throws without leaving a handler under id 0.
    std::unique_ptr<WebControl> button = Made<WebControl>(id, "button");
    system_.Listen(id, std::move(onClick));
    return button;
}

WebTimer::~WebTimer() { system_.StopTimer(id_); }

}  // namespace

}  // namespace web

std::unique_ptr<backend::Backend> backend::CreateBackend() { return std::make_unique<web::WebBackend>(); }
