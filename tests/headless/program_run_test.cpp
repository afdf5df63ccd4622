// The whole program replayed on the virtual clock, as a user would run it.
#include <gtest/gtest.h>

#include "platform/headless/session.h"
#include "run_in_child.h"

namespace {

using headless::Event;
using headless::Script;

const std::string kAlert1 =
    "Sakei padaryti gera darba... isivaizduok, jog  esu blogesnis u\x9e tave ir pasirinkau pati "
    "pikciausia varianta...";
const std::string kAlert2 = "...ir ka tik istryniau tavo visus failus, dokumentus ir sugadinau windowsus";
const std::string kAlert3 = "Tikiuosi nesi sugadinta ir ka nors ismokai, nes vos neigyjai daugiau problemu. ";
const std::string kAlert4 =
    "Mano geras darbas bus neistrinti nieko ir nesugadinti. Bent vienas bus is musu geresnis nei kitas :). "
    "Sekmes.";
const std::string kExitAlert = "Windows was almost Infected! By vorp ;)";

std::vector<std::string> BoxTexts(const Outcome& run)
{
    std::vector<std::string> texts;
    for (const Event& e : run.Of("box-open")) texts.push_back(e["text"]);
    return texts;
}

// A user who reads each alert for 100 ms and does nothing else: one run
// of the program, which every test of the suite reads.
class TypicalRun : public testing::Test {
protected:
    static void SetUpTestSuite() { run_ = new Outcome(RunProgramInChild(Script().Dismiss("Alert!", 100))); }
    static void TearDownTestSuite()
    {
        delete run_;
        run_ = nullptr;
    }

    static Outcome* run_;
};

Outcome* TypicalRun::run_ = nullptr;

TEST_F(TypicalRun, WindowOpensWhereDeclared)
{
    const Outcome& run = *run_;
    auto windows = run.Of("window");
    ASSERT_EQ(windows.size(), 1u);
    const Event& w = windows[0];
    EXPECT_EQ(w["caption"], "Galejo buti ir blogiau...");
    EXPECT_EQ(w.Int("left"), 322);
    EXPECT_EQ(w.Int("top"), 309);
    EXPECT_EQ(w.Int("clientWidth"), 400);
    EXPECT_EQ(w.Int("clientHeight"), 153);
    EXPECT_EQ(w["resizable"], "0");
    EXPECT_EQ(w["systemMenu"], "1");
    EXPECT_EQ(w["minimizeBox"], "0");
    EXPECT_EQ(w["maximizeBox"], "0");
    EXPECT_EQ(w["color"], "ButtonFace");
    EXPECT_EQ(w["font"], "Times New Roman");
    EXPECT_EQ(w.Int("fontHeight"), -13);
    EXPECT_EQ(w.Int("charset"), 186);

    const Event label = run.Of("label").at(0);
    EXPECT_EQ(label["caption"], "O galejo buti daug blogiau... ");
    EXPECT_EQ(label.Int("fontHeight"), -30);
    EXPECT_EQ(label["fontColor"], "#800000");
    EXPECT_EQ(label.Int("charset"), 186);
    EXPECT_EQ(label["background"], "ButtonFace");

    const Event bar = run.Of("progressbar").at(0);
    EXPECT_EQ(bar.Int("min"), 0);
    EXPECT_EQ(bar.Int("max"), 100);
    EXPECT_EQ(bar.Int("position"), 0);
    EXPECT_EQ(bar["smooth"], "0");
    // Named for screen readers after the headline before it, never "ProgressBar1".
    EXPECT_EQ(bar["accessibleName"], "O galejo buti daug blogiau... ");

    const Event button = run.Of("button").at(0);
    EXPECT_EQ(button["caption"], "Exit");
    EXPECT_EQ(button["font"], "Times New Roman");
    EXPECT_EQ(button.Int("fontHeight"), -13);
    EXPECT_EQ(button["fontColor"], "WindowText");
    EXPECT_EQ(run.Of("focus").at(0)["name"], "Button1");

    auto timers = run.Of("timer-start");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].Int("interval"), 6);
}

TEST_F(TypicalRun, ThirtyFourTicksFillTheBarAndTheThirtyFifthShowsTheAlerts)
{
    const Outcome& run = *run_;

    // Pair every tick with the position it wrote, if any.
    std::vector<int> written;
    int ticks = 0;
    bool tickSeen = false;
    for (const Event& e : run.Events()) {
        if (e.kind == "tick") {
            ++ticks;
            tickSeen = true;
            EXPECT_EQ(e.timeMs, 6L * ticks) << "tick " << ticks;
            EXPECT_EQ(e["boxes"], "0") << "no tick may arrive while an alert is open";
        } else if (e.kind == "position" && tickSeen) {
            written.push_back(e.Int("value"));
            tickSeen = false;
        }
    }
    std::vector<int> expected;
    for (int p = 3; p <= 99; p += 3) expected.push_back(p);
    expected.push_back(100);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(ticks, 35);

    int stop = run.IndexOf("timer-stop");
    int firstBox = run.IndexOf("box-open");
    ASSERT_GE(stop, 0);
    ASSERT_GE(firstBox, 0);
    EXPECT_LT(stop, firstBox) << "the timer goes off before alert 1";
    EXPECT_EQ(run.Events()[static_cast<size_t>(firstBox)].timeMs, 35 * 6);
}

TEST_F(TypicalRun, FourAlertsInOrderEachAfterThePreviousOne)
{
    const Outcome& run = *run_;
    EXPECT_EQ(BoxTexts(run), (std::vector<std::string>{kAlert1, kAlert2, kAlert3, kAlert4}));
    EXPECT_EQ(kAlert1.size(), 110u);
    EXPECT_EQ(kAlert2.size(), 75u);
    EXPECT_EQ(kAlert3.size(), 79u);
    EXPECT_EQ(kAlert4.size(), 109u);
    EXPECT_NE(kAlert1.find("jog  esu"), std::string::npos);

    // Opened and closed strictly one after another, none stacked.
    std::vector<std::string> sequence;
    for (const Event& e : run.Events()) {
        if (e.kind == "box-open" || e.kind == "box-close") {
            sequence.push_back(e.kind);
            EXPECT_EQ(e["caption"], "Alert!");
            EXPECT_EQ(e["depth"], "1");
            if (e.kind == "box-open") {
                EXPECT_EQ(e["icon"], "none");
            }
        }
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        expected.push_back("box-open");
        expected.push_back("box-close");
    }
    EXPECT_EQ(sequence, expected);
}

TEST_F(TypicalRun, NothingHappensOnItsOwnAfterAlertFour)
{
    const Outcome& run = *run_;
    // With no timer left and nothing scripted the virtual system goes idle.
    EXPECT_EQ(run.EndReason(), "idle");
    EXPECT_EQ(run.status, headless::kStatusIdle);
    auto closes = run.Of("box-close");
    ASSERT_EQ(closes.size(), 4u);
    const Event& last = run.Events()[run.Events().size() - 2];
    EXPECT_EQ(last.kind, "box-close") << "the last thing that happened was alert 4 closing";
    EXPECT_EQ(run.Of("position").back().Int("value"), 100);
    EXPECT_EQ(run.IndexOf("destroy"), -1) << "the window stays open";
}

TEST(CloseWindow, WhileFillingShowsNoAlertAndDestroysEverythingThroughItsOwners)
{
    Outcome run = RunProgramInChild(Script().Dismiss("Alert!", 100).CloseAt(50));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.EndReason(), "return");
    EXPECT_TRUE(run.Of("box-open").empty());
    EXPECT_LT(run.Of("position").back().Int("value"), 100);

    int leave = run.IndexOf("loop-leave");
    ASSERT_GE(leave, 0);
    std::vector<std::string> destroyed;
    for (size_t i = static_cast<size_t>(leave); i < run.Events().size(); ++i)
        if (run.Events()[i].kind == "destroy") destroyed.push_back(run.Events()[i]["name"]);
    // Components before the window that holds them.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"Button1", "ProgressBar1", "Label1", "Form1"}));
    EXPECT_GE(run.IndexOf("timer-stop"), leave);
}

TEST(CloseWindow, AfterTheAlertsEndsQuietly)
{
    Outcome run = RunProgramInChild(Script().Dismiss("Alert!", 100).CloseAt(5000));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.EndReason(), "return");
    EXPECT_EQ(run.Of("box-open").size(), 4u);
}

TEST(InputWhileAnAlertIsOpen, IsIgnored)
{
    // Alert 1 is open from 210 to 1210 ms.
    Outcome run = RunProgramInChild(Script().Dismiss("Alert!", 1000).ClickAt(300, "Exit").CloseAt(400));
    EXPECT_GE(run.IndexOf("click", "button", "Button1"), 0) << "the click reached the window";
    EXPECT_GE(run.IndexOf("close-request"), 0);
    EXPECT_EQ(BoxTexts(run), (std::vector<std::string>{kAlert1, kAlert2, kAlert3, kAlert4}));
    EXPECT_EQ(run.EndReason(), "idle");
}

struct ExitCase {
    const char* name;
    long clickAtMs;
    long exitAlertReadMs;  // how long the user leaves the Exit alert open
    std::vector<std::string> boxes;
    std::vector<int> depths;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ExitCommand : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCommand, ShowsItsAlertThenEndsTheProcessAtOnce)
{
    const ExitCase& c = GetParam();
    Outcome run = RunProgramInChild(
        Script().Dismiss("Alert!", c.exitAlertReadMs, "Windows").Dismiss("Alert!", 100).ClickAt(c.clickAtMs, "Exit"));

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.EndReason(), "exit-now");
    EXPECT_EQ(BoxTexts(run), c.boxes);
    std::vector<int> depths;
    for (const Event& e : run.Of("box-open")) depths.push_back(e.Int("depth"));
    EXPECT_EQ(depths, c.depths);

    // The process ends only once the Exit alert itself is dismissed...
    int exitClose = -1;
    for (size_t i = 0; i < run.Events().size(); ++i)
        if (run.Events()[i].kind == "box-close" && run.Events()[i]["depth"] == "1") exitClose = static_cast<int>(i);
    ASSERT_GE(exitClose, 0);
    EXPECT_EQ(run.Events()[static_cast<size_t>(exitClose) + 1].kind, "exit-now");
    // ...and nothing of the orderly end runs.
    EXPECT_EQ(run.IndexOf("loop-leave"), -1);
    EXPECT_EQ(run.IndexOf("destroy"), -1);
    EXPECT_EQ(run.IndexOf("timer-stop") >= 0, c.boxes.size() > 1) << "only alert 1 switches the timer off";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitCommand,
    testing::Values(
        // Pressed while filling, read slowly: the bar fills under the Exit
        // alert and alerts 1-4 open over it.
        ExitCase{"WhileFillingAlertsStackOverIt", 50, 2000,
                 {kExitAlert, kAlert1, kAlert2, kAlert3, kAlert4}, {1, 2, 2, 2, 2}},
        // Pressed while filling, dismissed before the bar is full.
        ExitCase{"WhileFillingDismissedQuickly", 50, 20, {kExitAlert}, {1}},
        // Pressed after the four alerts.
        ExitCase{"AfterTheAlerts", 1000, 100, {kAlert1, kAlert2, kAlert3, kAlert4, kExitAlert}, {1, 1, 1, 1, 1}}),
    [](const testing::TestParamInfo<ExitCase>& p) { return std::string(p.param.name); });

TEST(ExitCommand, TicksGoOnUnderTheExitAlert)
{
    Outcome run = RunProgramInChild(
        Script().Dismiss("Alert!", 2000, "Windows").Dismiss("Alert!", 100).ClickAt(50, "Exit"));
    int ticksUnderExitAlert = 0;
    for (const Event& e : run.Of("tick"))
        if (e["boxes"] == "1") ++ticksUnderExitAlert;
    // Ticks 9 to 35 land while the Exit alert (opened at 50 ms) is up.
    EXPECT_EQ(ticksUnderExitAlert, 35 - 8);
    EXPECT_EQ(run.Of("box-open").at(1).timeMs, 210);
}

TEST(EnterKey, PressesExitWhichTheCoreGaveIt)
{
    Outcome run = RunProgramInChild(Script().Dismiss("Alert!", 20, "Windows").Dismiss("Alert!", 100).EnterAt(50));
    auto buttons = run.Of("button");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]["enter"], "1");
    auto keys = run.Of("enter");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["button"], "Button1");
    EXPECT_EQ(BoxTexts(run), std::vector<std::string>{kExitAlert});
    EXPECT_EQ(run.EndReason(), "exit-now");
}

// Enter with a key held is another key: nothing is pressed, no alert opens,
// and the bar fills to its four alerts as if no key had come.
struct HeldEnter {
    const char* held;
    backend::HeldKeys keys;
};

void PrintTo(const HeldEnter& c, std::ostream* out) { *out << c.held; }

class ModifiedEnter : public testing::TestWithParam<HeldEnter> {};

TEST_P(ModifiedEnter, PressesNothing)
{
    const HeldEnter& c = GetParam();
    Outcome run = RunProgramInChild(Script().Dismiss("Alert!", 20).EnterAt(50, c.keys).CloseAt(2000));
    auto keys = run.Of("enter");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["held"], c.held);
    EXPECT_EQ(keys[0]["button"], "");
    EXPECT_EQ(BoxTexts(run), (std::vector<std::string>{kAlert1, kAlert2, kAlert3, kAlert4}));
    EXPECT_EQ(run.EndReason(), "return");
}

INSTANTIATE_TEST_SUITE_P(
    EnterKey, ModifiedEnter,
    testing::Values(HeldEnter{"shift", {true, false, false, false}}, HeldEnter{"control", {false, true, false, false}},
                    HeldEnter{"alt", {false, false, true, false}}, HeldEnter{"logo", {false, false, false, true}},
                    HeldEnter{"shift+control", {true, true, false, false}},
                    HeldEnter{"control+alt", {false, true, true, false}}),
    [](const testing::TestParamInfo<HeldEnter>& param) {
        std::string name = param.param.held;
        for (char& ch : name)
            if (ch == '+') ch = '_';
        return name;
    });

struct StartupFailure {
    const char* name;
    headless::Fault fault;
    int timersAvailable;
    std::string message;
    int pixelsPerInch = 120;  // the design's: the text is measured only at another
};

void PrintTo(const StartupFailure& c, std::ostream* out) { *out << c.name; }

class StartupFailures : public testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailures, ShowAnErrorBoxAndEndWithStatusOne)
{
    const StartupFailure& c = GetParam();
    Script script;
    script.Dismiss("", 100);
    script.fault = c.fault;
    script.timersAvailable = c.timersAvailable;
    script.pixelsPerInch = c.pixelsPerInch;
    script.programPath = "/opt/prank/bin/galejo";
    Outcome run = RunProgramInChild(script);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.EndReason(), "return");
    auto boxes = run.Of("box-open");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["caption"], "galejo");
    EXPECT_EQ(boxes[0]["icon"], "error");
    EXPECT_EQ(boxes[0]["text"], c.message);
    EXPECT_EQ(run.IndexOf("show"), -1) << "the window is never shown";
    EXPECT_EQ(run.IndexOf("loop-enter"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailures,
    testing::Values(StartupFailure{"NoTimerLeft", {}, 0, "No system timer is left for Timer1"},
                    StartupFailure{"SystemRefusesTheWindow", {headless::Fault::Kind::SystemErrorOnWindow, ""}, 16,
                                   "the system could not create a window"},
                    StartupFailure{"ForeignException", {headless::Fault::Kind::ForeignOnWindow, ""}, 16, ""},
                    // A platform failure while the description is read and
                    // scaled is an Exception with its message, like any other.
                    StartupFailure{"ResourceCannotBeRead", {headless::Fault::Kind::SystemErrorOnResource, ""}, 16,
                                   "the system could not load the resource TFORM1"},
                    StartupFailure{"DensityCannotBeRead", {headless::Fault::Kind::SystemErrorOnDensity, ""}, 16,
                                   "the system could not read the screen's density"},
                    StartupFailure{"TextCannotBeMeasured", {headless::Fault::Kind::SystemErrorOnMeasure, ""}, 16,
                                   "the system could not measure the font Times New Roman", 96}),
    [](const testing::TestParamInfo<StartupFailure>& p) { return std::string(p.param.name); });

TEST(ErrorInAHandler, IsShownAndTheLoopGoesOn)
{
    Script script;
    script.Dismiss("", 100).ClickAt(3000, "Exit");
    script.fault = {headless::Fault::Kind::SystemErrorOnBox, "...ir ka tik"};
    Outcome run = RunProgramInChild(script);

    auto boxes = run.Of("box-open");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0]["text"], kAlert1);
    // Alert 2 failed: the error is shown, alerts 3 and 4 are not.
    EXPECT_EQ(boxes[1]["caption"], "galejo");
    EXPECT_EQ(boxes[1]["icon"], "error");
    EXPECT_EQ(boxes[1]["text"], "the system could not open a message box");
    // The loop went on: Exit still works.
    EXPECT_EQ(boxes[2]["text"], kExitAlert);
    EXPECT_EQ(run.EndReason(), "exit-now");
    EXPECT_EQ(run.status, 0);
}

struct ScaleCase {
    int ppi;
    int windowFont, labelFont;
    int clientWidth, clientHeight;
    backend::Bounds label, bar, button;
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.ppi << " ppi"; }

class Scaling : public testing::TestWithParam<ScaleCase> {};

backend::Bounds BoundsOf(const Event& e)
{
    return {e.Int("left"), e.Int("top"), e.Int("width"), e.Int("height")};
}

TEST_P(Scaling, FollowsTheTwoStageRule)
{
    const ScaleCase& c = GetParam();
    Script script;
    script.pixelsPerInch = c.ppi;
    script.CloseAt(1);
    Outcome run = RunProgramInChild(script);

    const Event w = run.Of("window").at(0);
    EXPECT_EQ(w.Int("left"), 322) << "the screen position is never scaled";
    EXPECT_EQ(w.Int("top"), 309);
    EXPECT_EQ(w.Int("fontHeight"), c.windowFont);
    EXPECT_EQ(w.Int("clientWidth"), c.clientWidth);
    EXPECT_EQ(w.Int("clientHeight"), c.clientHeight);
    EXPECT_EQ(BoundsOf(run.Of("label").at(0)), c.label);
    EXPECT_EQ(run.Of("label").at(0).Int("fontHeight"), c.labelFont);
    EXPECT_EQ(BoundsOf(run.Of("progressbar").at(0)), c.bar);
    EXPECT_EQ(BoundsOf(run.Of("button").at(0)), c.button);
    EXPECT_EQ(run.Of("button").at(0).Int("fontHeight"), c.windowFont);
}

// Worked by hand. The virtual face's cell height for a character height h is
// round(h*1825/2048) + round(h*443/2048): 15 at 13 (the design), 11 at 10, 17 at 16.
// 96 ppi: font -13*96/120 = -10.4 -> -10, cell 11, so everything by 11/15.
// 144 ppi: font -13*144/120 = -15.6 -> -16, cell 17, so everything by 17/15.
INSTANTIATE_TEST_SUITE_P(
    Densities, Scaling,
    testing::Values(ScaleCase{120, -13, -30, 400, 153, {32, 24, 344, 34}, {32, 80, 337, 18}, {296, 112, 75, 25}},
                    ScaleCase{96, -10, -22, 293, 112, {23, 18, 253, 25}, {23, 59, 248, 13}, {217, 82, 55, 18}},
                    ScaleCase{144, -16, -34, 453, 173, {36, 27, 390, 39}, {36, 91, 382, 20}, {335, 127, 85, 28}}),
    [](const testing::TestParamInfo<ScaleCase>& p) { return std::to_string(p.param.ppi) + "ppi"; });

// The headline sizes itself to its text once the window is scaled: in the
// designed face it keeps the designed box at every density; in a wider face
// it grows as far as the client area lets it, and not past it.
struct LabelCase {
    const char* what;
    int ppi, widthPercent;
    backend::Bounds label;
};

void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.what; }

class SelfSizingLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(SelfSizingLabel, HoldsItsTextAsFarAsTheWindowAllows)
{
    const LabelCase& c = GetParam();
    Script script;
    script.pixelsPerInch = c.ppi;
    script.textWidthPercent = c.widthPercent;
    script.CloseAt(1);
    Outcome run = RunProgramInChild(script);
    EXPECT_EQ(BoundsOf(run.Of("label").at(0)), c.label);
}

// The virtual face draws the headline without its final blank 339 pixels
// wide at a character height of 30: 23113 units of a 2048 em.
//   112%: 380, past the 368 that 400 - 32 leaves, so 368.
//   105%: 355, within the window.
//   144 ppi at 112%: character height 34, 384 * 1.12 = 430, past 453 - 36 = 417.
INSTANTIATE_TEST_SUITE_P(
    Faces, SelfSizingLabel,
    testing::Values(LabelCase{"designed_face_120ppi", 120, 100, {32, 24, 344, 34}},
                    LabelCase{"designed_face_96ppi", 96, 100, {23, 18, 253, 25}},
                    LabelCase{"designed_face_144ppi", 144, 100, {36, 27, 390, 39}},
                    LabelCase{"wider_face_within_the_window", 120, 105, {32, 24, 355, 34}},
                    LabelCase{"wider_face_than_the_window", 120, 112, {32, 24, 368, 34}},
                    LabelCase{"wider_face_than_the_window_144ppi", 144, 112, {36, 27, 417, 39}}),
    [](const testing::TestParamInfo<LabelCase>& p) { return std::string(p.param.what); });

// A narrow label of a description grows to its caption unless it says
// AutoSize = False.
TEST(SelfSizingLabel, KeepsItsBoxWhenAutoSizeIsOff)
{
    for (bool autoSize : {false, true}) {
        Script script;
        script.resources["TFORM1"] = std::string(
            "object Form1: TForm1\n"
            "  ClientWidth = 400\n"
            "  ClientHeight = 153\n"
            "  PixelsPerInch = 120\n"
            "  TextHeight = 15\n"
            "  object Label1: TLabel\n"
            "    Left = 32\n"
            "    Top = 24\n"
            "    Width = 100\n"
            "    Height = 10\n") +
            (autoSize ? "" : "    AutoSize = False\n") +
            "    Caption = 'A caption wider than its box'\n"
            "  end\n"
            "end\n";
        script.CloseAt(1);
        Outcome run = RunProgramInChild(script);
        ASSERT_EQ(run.Of("label").size(), 1u) << "AutoSize " << autoSize;
        // In the library's default font, character height 11, the virtual
        // face's cell is 10 + 2 pixels and the caption 23180 units of a
        // 2048 em: 124.5, rounded to 125.
        backend::Bounds seen = BoundsOf(run.Of("label").at(0));
        if (!autoSize) {
            EXPECT_EQ(seen, (backend::Bounds{32, 24, 100, 10}));
        } else {
            EXPECT_EQ(seen, (backend::Bounds{32, 24, 125, 12}));
        }
    }
}

// A description at the far ends of what it may say, on a screen far denser
// than it was drawn for: what reaches the window and its controls stays
// within the sizes and font heights a backend can work with.
TEST(Scaling, HoldsAnExtremeDescriptionWithinTheRangesBackendsAccept)
{
    Script script;
    script.pixelsPerInch = 144;
    script.resources["TFORM1"] =
        "object Form1: TForm1\n"
        "  ClientWidth = 32767\n"
        "  ClientHeight = 1\n"
        "  Font.Height = -32767\n"
        "  PixelsPerInch = 1\n"
        "  TextHeight = 1\n"
        "  object Label1: TLabel\n"
        "    Left = 2147483647\n"
        "    Top = -2147483648\n"
        "    Width = 32767\n"
        "    Height = 1\n"
        "    Font.Height = 32767\n"
        "  end\n"
        "end\n";
    script.CloseAt(1);
    Outcome run = RunProgramInChild(script);

    EXPECT_EQ(run.status, 0);
    const Event w = run.Of("window").at(0);
    EXPECT_EQ(w.Int("fontHeight"), -32767);
    EXPECT_EQ(w.Int("clientWidth"), 32767);
    EXPECT_EQ(w.Int("clientHeight"), 32767);
    const Event label = run.Of("label").at(0);
    EXPECT_EQ(BoundsOf(label), (backend::Bounds{2147483647, -2147483647 - 1, 32767, 32767}));
    EXPECT_EQ(label.Int("fontHeight"), 32767);
}

// A bar has no text of its own: screen readers call it after the label just
// before it among the window's controls (a timer is no control), or nothing.
TEST(ScreenReaderNames, TheBarIsNamedOnlyAfterTheLabelJustBeforeIt)
{
    const std::string label = "  object Label1: TLabel\n    Caption = 'Headline'\n  end\n";
    const std::string timer = "  object Timer1: TTimer\n    Enabled = False\n  end\n";
    const std::string button = "  object Button1: TButton\n    Caption = 'Exit'\n  end\n";
    const std::string bar = "  object ProgressBar1: TProgressBar\n  end\n";
    struct Case {
        std::string objects, name;
    };
    for (const Case& c : {Case{label + timer + bar, "Headline"}, Case{label + button + bar, ""},
                          Case{bar + label, ""}}) {
        Script script;
        script.resources["TFORM1"] = "object Form1: TForm1\n" + c.objects + "end\n";
        script.CloseAt(1);
        Outcome run = RunProgramInChild(script);
        EXPECT_EQ(run.status, 0) << c.objects;
        EXPECT_EQ(run.Of("progressbar").at(0)["accessibleName"], c.name) << c.objects;
    }
}

}  // namespace
