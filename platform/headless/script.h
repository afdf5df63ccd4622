// What the scripted user of the headless backend does, and how the virtual
// system behaves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/core/keys.h"

namespace headless {

struct Action {
    enum class Kind { ClickButton, CloseWindow, PressEnter };
    long atMs = 0;
    Kind kind = Kind::ClickButton;
    std::string button;  // the button's caption, for ClickButton
    backend::HeldKeys held;  // the keys held with Enter, for PressEnter
};

// When a box opens whose caption (and text, if given) starts as stated, the
// user dismisses it afterMs later. Only the topmost box can be dismissed; a
// box under others waits until it is on top again.
struct BoxRule {
    std::string caption;
    std::string textStart;
    long afterMs = 0;
};

// A system fault the virtual system produces on purpose.
struct Fault {
    enum class Kind {
        None,
        SystemErrorOnBox,       // a box whose text starts with textStart fails to open
        SystemErrorOnWindow,    // the system refuses to create the window
        ForeignOnWindow,        // creating the window throws something that is no std::exception
        SystemErrorOnResource,  // reading a resource fails
        SystemErrorOnDensity,   // the screen's density cannot be read
        SystemErrorOnMeasure,   // a font's text height cannot be measured
    };
    Kind kind = Kind::None;
    std::string textStart;
};

struct Script {
    int pixelsPerInch = 120;
    // How wide the virtual face draws text against the designed face, in
    // percent: above 100 plays a system whose fonts are all wider.
    int textWidthPercent = 100;
    std::string programPath = "/usr/local/bin/galejo";
    int timersAvailable = 16;
    Fault fault;
    std::vector<Action> actions;
    std::vector<BoxRule> boxRules;
    // The run is cut off here if things are still scheduled.
    long horizonMs = 60'000;
    // Resources served in place of the linked-in ones of the same name, so a
    // run can load a description the program file does not carry.
    std::map<std::string, std::string> resources;

    Script& ClickAt(long ms, std::string caption)
    {
        actions.push_back({ms, Action::Kind::ClickButton, std::move(caption), {}});
        return *this;
    }
    Script& CloseAt(long ms)
    {
        actions.push_back({ms, Action::Kind::CloseWindow, {}, {}});
        return *this;
    }
    // Enter on the window, with these keys held: on its own it presses the
    // button the core gave Enter to.
    Script& EnterAt(long ms, backend::HeldKeys held = {})
    {
        actions.push_back({ms, Action::Kind::PressEnter, {}, held});
        return *this;
    }
    Script& Dismiss(std::string caption, long afterMs, std::string textStart = {})
    {
        boxRules.push_back({std::move(caption), std::move(textStart), afterMs});
        return *this;
    }
};

}  // namespace headless
