// Rules of the class library that hold whatever the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/core/auto_size.h"
#include "platform/core/classlib.h"
#include "platform/core/form_loader.h"
#include "platform/core/form_reader.h"
#include "platform/core/scaling.h"
#include "platform/headless/session.h"

namespace {

// The form class that the loader tests fill. Its pointers start out null and its published table
// is what a description's names are looked up in, so a test can tell from the pointers which
// objects were loaded.
class TTestForm : public TForm {
public:
    TLabel* Label1 = nullptr;
    TProgressBar* ProgressBar1 = nullptr;
    TButton* Button1 = nullptr;
    TTimer* Timer1 = nullptr;
    // Not published, so a description cannot set it. It only rises when Button1Click runs on this
    // form, which shows that a handler was bound to the right instance.
    int clicks = 0;

    void Button1Click(TObject*) { ++clicks; }

    explicit TTestForm(TComponent* Owner) : TForm(Owner) {}
    const TPublishedTable& Published() const override;
};

// A name must be listed here before a description can use it. Without its entry, Button1 would be
// refused as "no published field" and Button1Click as "no published method", although both exist
// in the class.
PUBLISHED_TABLE(TTestForm,
    PUBLISHED_FIELD(Label1),
    PUBLISHED_FIELD(ProgressBar1),
    PUBLISHED_FIELD(Button1),
    PUBLISHED_FIELD(Timer1),
    PUBLISHED_METHOD(Button1Click))

// An application on the virtual system, for rules that need no event loop.
class WithApplication : public testing::Test {
protected:
    void SetUp() override
    {
        // The script is prepared before the backend and the application are built. The tests then
        // reach the application through the global Application, not through application_.
        headless::Prepare(headless::Script(), -1);
        application_ = std::make_unique<TApplication>(backend::CreateBackend());
    }
    void TearDown() override { application_.reset(); }

    std::unique_ptr<TApplication> application_;
};

class FormReader : public WithApplication {
protected:
    // Loads a description into a fresh form; returns the error, or "".
    std::string Load(const std::string& text)
    {
        // The form is local, so it and whatever was loaded into it are gone before the caller sees
        // the result. Only the message is carried out.
        TTestForm form(Application);
        try {
            // Parsing and loading share one try block, so a syntax fault and a name that does not
            // resolve come back the same way. "TEST" is the source name that opens the messages
            // which give a line.
            LoadFormNode(form, ParseFormDescription(text, "TEST"), "TEST");
        } catch (const Exception& e) {
            return e.Message;
        }
        return "";
    }
};

TEST_F(FormReader, BindsFieldsSettingsAndEventsByName)
{
    TTestForm form(Application);
    // The class in the first line must be the form's own, while the object's name is free: Form9
    // becomes the form's Name.
    LoadFormNode(form,
                 ParseFormDescription("object Form9: TTestForm\n"
                                      "  Caption = 'It''s'#158' here'\n"
                                      "  Font.Style = [fsBold, fsItalic]\n"
                                      "  object Button1: TButton\n"
                                      "    Left = -4\n"
                                      "    OnClick = Button1Click\n"
                                      "  end\n"
                                      "  object ProgressBar1: TProgressBar\n"
                                      "    Max = 10\n"
                                      "    Position = 50\n"
                                      "  end\n"
                                      "end\n",
                                      "TEST"),
                 "TEST");
    EXPECT_EQ(form.Name, "Form9");
    // A doubled quote stands for one apostrophe, #158 is the byte 0x9E, and the quoted and
    // numbered pieces are joined with nothing between them.
    EXPECT_EQ(form.Caption, "It's\x9e here");
    EXPECT_EQ(form.Font.Style, fsBold | fsItalic);
    ASSERT_NE(form.Button1, nullptr);
    EXPECT_EQ(form.Button1->Left, -4);
    // The form owns the button it created, which is why the test deletes nothing.
    EXPECT_EQ(form.Button1->GetOwner(), &form);
    // Calls the bound event directly, with no event loop, so this checks the binding made from the
    // text and not how a click is delivered.
    form.Button1->OnClick(form.Button1);
    EXPECT_EQ(form.clicks, 1);
    ASSERT_NE(form.ProgressBar1, nullptr);
    EXPECT_EQ(form.ProgressBar1->Position, 10) << "a stored position above Max is held at Max";
    EXPECT_EQ(form.Label1, nullptr) << "a field the description does not name stays empty";
}

// One faulty description and the complete message it must give. The name also becomes the last
// part of the test's name, so it has to be a valid identifier, without blanks or punctuation.
struct BadDescription {
    const char* name;
    std::string text;
    std::string message;
};

// GoogleTest finds this by its name and prints the case as its short name instead of the whole
// struct.
void PrintTo(const BadDescription& c, std::ostream* out) { *out << c.name; }

class FormReaderErrors : public FormReader, public testing::WithParamInterface<BadDescription> {};

TEST_P(FormReaderErrors, SayWhatAndWhere)
{
    // The whole message is compared, line number included. A description that loads without
    // complaint gives "" and fails here too, because each case expects some text.
    EXPECT_EQ(Load(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormReaderErrors,
    testing::Values(
        BadDescription{"UnknownClass", "object F: TTestForm\n  object Label1: TLabelX\n  end\nend\n",
                       "TEST, line 2: unknown class TLabelX"},
        BadDescription{"UnknownField", "object F: TTestForm\n  object Label9: TLabel\n  end\nend\n",
                       "TEST, line 2: no published field Label9 in TTestForm"},
        BadDescription{"FieldOfAnotherClass", "object F: TTestForm\n  object Label1: TButton\n  end\nend\n",
                       "TEST, line 2: the field Label1 of TTestForm cannot hold a TButton"},
        BadDescription{"UnknownSetting", "object F: TTestForm\n  Left = 1\n  Colour = clBtnFace\nend\n",
                       "TEST, line 3: unknown setting 'Colour' of TTestForm"},
        BadDescription{"UnknownSettingOfAComponent",
                       "object F: TTestForm\n  object Timer1: TTimer\n    Caption = 'x'\n  end\nend\n",
                       "TEST, line 3: unknown setting 'Caption' of TTimer"},
        BadDescription{"UnknownMethod",
                       "object F: TTestForm\n  object Button1: TButton\n    OnClick = Button2Click\n  end\nend\n",
                       "TEST, line 3: no published method Button2Click in TTestForm"},
        BadDescription{"WrongKindOfValue", "object F: TTestForm\n  Left = 'left'\nend\n",
                       "TEST, line 2: Left needs a number, not a string"},
        BadDescription{"UnknownColour", "object F: TTestForm\n  Color = clPurple\nend\n",
                       "TEST, line 2: unknown colour clPurple"},
        BadDescription{"UnknownSetMember", "object F: TTestForm\n  BorderIcons = [biSystemMenu, biClose]\nend\n",
                       "TEST, line 2: unknown border icon biClose"},
        BadDescription{"FontHeightBeyondTheRange", "object F: TTestForm\n  Font.Height = -32768\nend\n",
                       "TEST, line 2: Font.Height = -32768 is outside -32767..32767"},
        BadDescription{"NegativeSize",
                       "object F: TTestForm\n  object Label1: TLabel\n    Width = -3\n  end\nend\n",
                       "TEST, line 3: Width = -3 is outside 0..32767"},
        BadDescription{"WrongRootClass", "object F: TOtherForm\nend\n",
                       "TEST, line 1: the description is of TOtherForm, not TTestForm"},
        BadDescription{"DuplicateName",
                       "object F: TTestForm\n  object Label1: TLabel\n  end\n  object Label1: TLabel\n  end\nend\n",
                       "TEST, line 4: a component named Label1 already exists"},
        BadDescription{"NestedInAControl",
                       "object F: TTestForm\n  object Button1: TButton\n    object Label1: TLabel\n    end\n  end\nend\n",
                       "TEST, line 3: Button1 cannot hold other components"},
        BadDescription{"MinAboveMax",
                       "object F: TTestForm\n  object ProgressBar1: TProgressBar\n    Min = 5\n    Max = 1\n  end\nend\n",
                       "ProgressBar1: Min 5 is above Max 1"},
        BadDescription{"MissingEquals", "object F: TTestForm\n  Left 5\nend\n", "TEST, line 2: expected '=' after 'Left'"},
        BadDescription{"MissingValue", "object F: TTestForm\n  Left =\nend\n", "TEST, line 2: a value is missing"},
        BadDescription{"StringNotClosed", "object F: TTestForm\n  Caption = 'abc\nend\n",
                       "TEST, line 2: string not closed"},
        BadDescription{"ByteAbove255", "object F: TTestForm\n  Caption = #300\nend\n",
                       "TEST, line 2: character code above 255"},
        BadDescription{"MissingEnd", "object F: TTestForm\n  Left = 1\n", "TEST, line 3: 'end' missing for object F"},
        BadDescription{"TextAfterTheEnd", "object F: TTestForm\nend\nobject G: TTestForm\nend\n",
                       "TEST, line 3: text after the final 'end'"},
        BadDescription{"NotAnObject", "F: TTestForm\nend\n", "TEST, line 1: expected 'object'"},
        BadDescription{"Empty", "", "TEST, line 1: expected 'object', found the end of the description"},
        BadDescription{"JunkAfterAValue", "object F: TTestForm\n  Left = 5 6\nend\n",
                       "TEST, line 2: unexpected '6' at end of line"}),
    [](const testing::TestParamInfo<BadDescription>& p) { return std::string(p.param.name); });

// Descriptions that grow in one direction only, for the reader's limits.
std::string Nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i) text += "object O: T\n";
    for (int i = 0; i < levels; ++i) text += "end\n";
    return text;
}

std::string Siblings(int objects)
{
    std::string text = "object F: T\n";
    for (int i = 1; i < objects; ++i) text += "  object C: T\n  end\n";
    return text + "end\n";
}

std::string Settings(int count)
{
    std::string text = "object F: T\n";
    for (int i = 0; i < count; ++i) text += "  A = 1\n";
    return text + "end\n";
}

// A setting line of exactly that many bytes, its newline not counted.
std::string LongLine(size_t bytes)
{
    // The two blanks, the name, the equals sign with its blanks and both quotes take 8 bytes, so
    // LongLine(4096) holds 4088 x's. The argument must be at least 8, or the unsigned subtraction
    // wraps round.
    return "object F: T\n  C = '" + std::string(bytes - 8, 'x') + "'\nend\n";
}

// Exactly that many bytes in all, in lines well under the line limit.
std::string Sized(size_t total)
{
    const std::string head = "object F: T\n", tail = "end\n";
    std::string text = head;
    // What is left for the setting lines once the 12 bytes of the head and the 4 of the tail are
    // set aside. The total must be at least 25, to leave room for the 9 bytes that the last
    // setting line needs around its x's.
    size_t left = total - head.size() - tail.size();
    // A full line is 4000 x's, 8 bytes around them and a newline, 4009 in all. Stopping at 4018 or
    // less leaves the last line at least one x and at most 4009, so it too stays under the
    // 4096-byte limit. For 1048576 bytes this gives 261 full lines and a last one of 2202 x's, far
    // from the limit on settings.
    while (left > 4009 + 9) {
        text += "  C = '" + std::string(4000, 'x') + "'\n";
        left -= 4009;
    }
    text += "  C = '" + std::string(left - 9, 'x') + "'\n";
    return text + tail;
}

// Counts newlines. In a text whose last line also ends in one, this is the number of that last
// line.
int LineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The two texts lie on either side of a limit, one step apart, so a limit that is off by one in
// either direction fails one half of the test.
struct ReaderLimit {
    const char* name;
    std::string within;  // the most the limit lets through
    std::string past;    // one more
    std::string message;
};

// Keeps texts of up to a megabyte out of the test output.
void PrintTo(const ReaderLimit& c, std::ostream* out) { *out << c.name; }

// Parsing needs no application, so this fixture does not build on WithApplication.
class FormReaderLimits : public testing::TestWithParam<ReaderLimit> {};

TEST_P(FormReaderLimits, ReadUpToTheLimitAndRefuseOnePastItAtItsLine)
{
    EXPECT_NO_THROW(ParseFormDescription(GetParam().within, "TEST"));
    try {
        ParseFormDescription(GetParam().past, "TEST");
        ADD_FAILURE() << "read a description past the limit";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, GetParam().message);
    }
}

// In LineLengthOfTheLastLine, "end" and 4093 blanks make 4096 bytes with no newline after them, so
// the limit has to hold for a line closed by the end of the text as well. In Size, the byte too
// many is the newline of the final "end", so the expected line is the last one, taken from
// LineCount and not written as a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormReaderLimits,
    testing::Values(
        ReaderLimit{"Nesting", Nested(32), Nested(33), "TEST, line 33: objects nested deeper than 32 levels"},
        ReaderLimit{"Objects", Siblings(1024), Siblings(1025), "TEST, line 2048: more than 1024 objects"},
        ReaderLimit{"Settings", Settings(16384), Settings(16385), "TEST, line 16386: more than 16384 settings"},
        ReaderLimit{"LineLength", LongLine(4096), LongLine(4097), "TEST, line 2: line longer than 4096 bytes"},
        ReaderLimit{"LineLengthOfTheLastLine", "object F: T\nend" + std::string(4093, ' '),
                    "object F: T\nend" + std::string(4094, ' '), "TEST, line 2: line longer than 4096 bytes"},
        ReaderLimit{"Size", Sized(1 << 20), Sized((1 << 20) + 1),
                    "TEST, line " + std::to_string(LineCount(Sized((1 << 20) + 1))) +
                        ": description longer than 1048576 bytes"}),
    [](const testing::TestParamInfo<ReaderLimit>& p) { return std::string(p.param.name); });

TEST(FormReaderFaultOrder, AnEarlierFaultIsReportedBeforeALongLineFurtherOn)
{
    try {
        ParseFormDescription("object F: T\n  Left 5\n  C = '" + std::string(5000, 'x') + "'\nend\n", "TEST");
        FAIL() << "a broken description was read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TEST, line 2: expected '=' after 'Left'");
    }
}

// Its constructor records whether the global reference already pointed at the object being built,
// which cannot be seen from outside once CreateForm has returned.
class TProbeForm : public TForm {
public:
    explicit TProbeForm(TComponent* Owner);
    const TPublishedTable& Published() const override;
};
// An empty table: the form publishes no fields or methods, and the test needs none because loading
// fails before any would be looked up.
PUBLISHED_TABLE(TProbeForm)

TProbeForm* ProbeForm = nullptr;
// Starts false and is written only by the constructor, so true proves both that the constructor
// ran and that the reference was set by then.
bool referenceSetBeforeConstructor = false;

TProbeForm::TProbeForm(TComponent* Owner) : TForm(Owner) { referenceSetBeforeConstructor = ProbeForm == this; }

// What CreateForm let out: an Exception's message, or what else happened.
template <class T> std::string CreateFormFailure(T** reference)
{
    // The handler for Exception has to come before the catch-all. The two fixed answers are in
    // parentheses so that they stand apart from a library message.
    try {
        Application->CreateForm(reference);
    } catch (const Exception& e) {
        return e.Message;
    } catch (...) {
        return "(something other than an Exception)";
    }
    return "(no failure)";
}

TEST_F(WithApplication, CreateFormSetsTheReferenceFirstAndClearsItWhenLoadingFails)
{
    // The script holds no resource for this form, and the name looked for is the class name in
    // capitals. The failure comes after the constructor has run, so CreateForm has a finished form
    // to destroy and a reference to clear, which would otherwise point at freed memory.
    EXPECT_EQ(CreateFormFailure(&ProbeForm), "Resource TPROBEFORM not found");
    EXPECT_TRUE(referenceSetBeforeConstructor);
    EXPECT_EQ(ProbeForm, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_TRUE(Application->Components().empty()) << "the half-made form is gone";
}

// A form whose own construction fails with a standard exception, as an
// allocation would.
class TRefusingForm : public TForm {
public:
    // The body throws when the TForm part is already built, so C++ runs the TForm destructor but
    // not the one of this class. The owner must not keep the form in its list after that, which
    // the test checks through Components().
    explicit TRefusingForm(TComponent* Owner) : TForm(Owner) { throw std::length_error("no room for the form"); }
    const TPublishedTable& Published() const override;
};
PUBLISHED_TABLE(TRefusingForm)

TRefusingForm* RefusingForm = nullptr;

// The entry's handlers know only Exception and everything else; what the
// library lets out of CreateForm is an Exception that keeps the message, as
// HandleEvent shows it.
TEST_F(WithApplication, CreateFormHandsAStandardErrorOverAsAnExceptionWithItsMessage)
{
    EXPECT_EQ(CreateFormFailure(&RefusingForm), "no room for the form");
    EXPECT_EQ(RefusingForm, nullptr);
    EXPECT_TRUE(Application->Components().empty());
}

class TTwoButtonForm : public TForm {
public:
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    explicit TTwoButtonForm(TComponent* Owner) : TForm(Owner) {}
    const TPublishedTable& Published() const override;
};
PUBLISHED_TABLE(TTwoButtonForm, PUBLISHED_FIELD(Button1), PUBLISHED_FIELD(Button2))

TTwoButtonForm* TwoButtonForm = nullptr;

// The settings are pasted into the description as they are, so each one needs its own newline.
struct EnterCase {
    const char* what;
    const char* button1;  // settings of each button
    const char* button2;
    const char* pressedByEnter;  // the button the backend is told Enter presses, or ""
};

// Which button Enter presses is decided here, once, and handed to the
// backend in the button's description.
TEST(EnterButton, IsTheDefaultOneElseTheFocusedButton)
{
    // The third case shows that between two defaults the order in the description decides: Button1
    // wins although Button2 has the lower tab order. The fourth shows that a default button need
    // not be able to take the focus.
    const EnterCase cases[] = {
        {"the focus goes to the lower tab order", "TabOrder = 1\n", "TabOrder = 0\n", "Button2"},
        {"a default button over the focus", "Default = True\nTabOrder = 1\n", "TabOrder = 0\n", "Button1"},
        {"the first of two defaults", "Default = True\nTabOrder = 1\n", "Default = True\nTabOrder = 0\n", "Button1"},
        {"a default that takes no focus", "TabStop = False\n", "Default = True\nTabStop = False\n", "Button2"},
        {"no button takes the focus", "TabStop = False\n", "TabStop = False\n", ""},
    };
    for (const EnterCase& c : cases) {
        headless::Script script;
        // The key is the class name in capitals, the form in which CreateForm asks for the
        // resource.
        script.resources["TTWOBUTTONFORM"] = std::string("object Form9: TTwoButtonForm\n  object Button1: TButton\n") +
                                             c.button1 + "  end\n  object Button2: TButton\n" + c.button2 +
                                             "  end\nend\n";
        headless::Prepare(script, -1);
        // Each case gets its own application, destroyed at the end of the pass. It is used through
        // the global Application, so the variable itself is not mentioned again.
        TApplication application(backend::CreateBackend());
        Application->CreateForm(&TwoButtonForm);
        std::vector<std::string> pressed;
        // Gathers each button marked for Enter instead of stopping at the first, so two marked
        // buttons fail the comparison, and the last case demands that there are none. Creating the
        // form is enough to produce these events; no loop is run.
        for (const headless::Event& e : headless::CurrentTrace().Events())
            if (e.kind == "button" && e["enter"] == "1") pressed.push_back(e["name"]);
        std::vector<std::string> expected;
        if (*c.pressedByEnter != '\0') expected.push_back(c.pressedByEnter);
        EXPECT_EQ(pressed, expected) << c.what;
    }
}

// A new bar ranges from 0 to 100 and needs neither an owner nor an application. Values outside are
// held at the nearer end, so 102 reads back as 100 and -1 as 0.
TEST(ProgressBar, HoldsAnyWrittenPositionWithinItsRange)
{
    struct Case {
        int written, expected;
    };
    for (Case c : {Case{0, 0}, Case{3, 3}, Case{99, 99}, Case{100, 100}, Case{102, 100}, Case{-1, 0},
                   Case{2147483647, 100}}) {
        TProgressBar bar(nullptr);
        bar.Position = c.written;
        EXPECT_EQ(static_cast<int>(bar.Position), c.expected) << "written " << c.written;
    }
}

TEST(Ownership, AnOwnerDestroysWhatItOwnsAndAChildLeavesItsOwner)
{
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* a = new TTimer(owner.get());
    new TLabel(owner.get());
    ASSERT_EQ(owner->Components().size(), 2u);
    // The timer has to take itself off its owner's list as it dies. If it stayed there, the owner
    // would delete it a second time below.
    delete a;
    EXPECT_EQ(owner->Components().size(), 1u);
    owner.reset();  // LeakSanitizer reports the label if this did not free it
}

// Halves go away from zero whichever operand carries the sign: 5*1/2 = 2.5 gives 3, and both
// -5*1/2 and 5*1/-2 give -3. Other fractions go to the nearest: -13*96/120 = -10.4 gives -10. In
// the last case the lowest int times -1 is one more than an int can hold, so the result is the
// highest int.
TEST(MulDivTest, RoundsHalfAwayFromZero)
{
    struct Case {
        int n, num, den, expected;
    };
    // From 2000000000 on the product overflows 32 bits; the last three results
    // overflow an int and are held at its ends.
    for (Case c : {Case{-13, 96, 120, -10}, Case{-13, 144, 120, -16}, Case{5, 1, 2, 3}, Case{-5, 1, 2, -3},
                   Case{7, 3, 2, 11}, Case{400, 11, 15, 293}, Case{-30, 17, 15, -34}, Case{5, 1, -2, -3},
                   Case{2000000000, 3, 4, 1500000000}, Case{2147483647, 2, 1, 2147483647},
                   Case{-2147483647 - 1, 3, 2, -2147483647 - 1}, Case{-2147483647 - 1, -1, 1, 2147483647}}) {
        EXPECT_EQ(MulDiv(c.n, c.num, c.den), c.expected) << c.n << "*" << c.num << "/" << c.den;
    }
}

// The edges are scaled and the size is their difference, so boxes that touch still touch
// afterwards. In the first case the left edge is 32*11/15 = 23.5, giving 23, and the right edge
// 376*11/15 = 275.7, giving 276, so the width is 253; scaling 344 alone would give 252. For a box
// at the highest int, left plus width no longer fits an int, yet its width must survive.
TEST(ScaleBoundsTest, KeepsEdgesFlushAndHoldsFarBoxesAtTheEndOfTheRange)
{
    struct Case {
        backend::Bounds in;
        int num, den;
        backend::Bounds expected;
    };
    constexpr int kMax = 2147483647, kMin = -2147483647 - 1;
    for (Case c : {Case{{32, 24, 344, 34}, 11, 15, {23, 18, 253, 25}},
                   Case{{32, 80, 337, 18}, 11, 15, {23, 59, 248, 13}},
                   Case{{kMax, kMax, 32767, 32767}, 1, 1, {kMax, kMax, 32767, 32767}},
                   Case{{kMax, kMin, 32767, 32767}, 3, 1, {kMax, kMin, 32767, 32767}},
                   Case{{kMin, 0, 0, 10}, 10000, 1, {kMin, 0, 0, 32767}},
                   Case{{0, 0, 1000, 1000}, 33, 1, {0, 0, 32767, 32767}}}) {
        backend::Bounds out = ScaleBounds(c.in, c.num, c.den);
        EXPECT_EQ(out.left, c.expected.left) << c.in.left << " scaled by " << c.num << "/" << c.den;
        EXPECT_EQ(out.top, c.expected.top) << c.in.top << " scaled by " << c.num << "/" << c.den;
        EXPECT_EQ(out.width, c.expected.width) << c.in.width << " scaled by " << c.num << "/" << c.den;
        EXPECT_EQ(out.height, c.expected.height) << c.in.height << " scaled by " << c.num << "/" << c.den;
    }
}

// An extent is held to 0..32767, so a negative value becomes 0. A font height keeps its sign and
// is held to -32767..32767; when it would round to 0 it becomes 1 or -1 instead, as with
// -1*144/10000. Only a height that was 0 to begin with stays 0.
TEST(ScaleSizes, StayWithinTheRangeBackendsAcceptAndFontHeightsNeverReachZero)
{
    struct Case {
        int value, num, den, extent, fontHeight;
    };
    for (Case c : {Case{400, 11, 15, 293, 293}, Case{-13, 96, 120, 0, -10}, Case{32767, 1, 1, 32767, 32767},
                   Case{32767, 144, 1, 32767, 32767}, Case{-32767, 144, 1, 0, -32767},
                   Case{2147483647, 2, 1, 32767, 32767}, Case{-2147483647 - 1, 3, 2, 0, -32767},
                   Case{-1, 144, 10000, 0, -1}, Case{1, 1, 10000, 0, 1}, Case{0, 5, 1, 0, 0}}) {
        EXPECT_EQ(ScaleExtent(c.value, c.num, c.den), c.extent) << c.value << "*" << c.num << "/" << c.den;
        EXPECT_EQ(ScaleFontHeight(c.value, c.num, c.den), c.fontHeight) << c.value << "*" << c.num << "/" << c.den;
    }
}

// Each side grows to the text but not past the client edge, and is never made smaller than it was.
// At left 32 in a client width of 400 there is room for 368, so a text of 441 gives 368. At left
// 390 there is room for only 10, less than the box's 344, so 344 stays. With the box at the lowest
// int, the room itself is beyond an int and the result is held at 32767.
TEST(SizeToText, GrowsToTheTextWithinTheClientAreaAndNeverShrinks)
{
    struct Case {
        const char* what;
        backend::Bounds box;
        int textWidth, textHeight, clientWidth, clientHeight;
        backend::Bounds expected;
    };
    constexpr int kMax = 2147483647, kMin = -2147483647 - 1;
    for (Case c : {
             Case{"the designed face fits the designed box", {32, 24, 344, 34}, 343, 34, 400, 153, {32, 24, 344, 34}},
             Case{"a narrower text leaves the box as it is", {32, 24, 344, 34}, 200, 20, 400, 153, {32, 24, 344, 34}},
             Case{"a wider face within the window", {32, 24, 344, 34}, 360, 35, 400, 153, {32, 24, 360, 35}},
             Case{"a wider face than the window holds", {32, 24, 344, 34}, 441, 35, 400, 153, {32, 24, 368, 35}},
             Case{"a taller text than the window holds", {32, 140, 50, 10}, 40, 30, 400, 153, {32, 140, 50, 13}},
             Case{"a box already past the window keeps its size", {390, 24, 344, 34}, 500, 34, 400, 153,
                  {390, 24, 344, 34}},
             Case{"a box left of the window grows to its right edge", {-100, 0, 10, 10}, 600, 10, 400, 153,
                  {-100, 0, 500, 10}},
             Case{"no measure keeps the box", {32, 24, 344, 34}, 0, 0, 400, 153, {32, 24, 344, 34}},
             Case{"far boxes stay within the largest extent", {kMin, kMin, 10, 10}, kMax, kMax, 32767, 32767,
                  {kMin, kMin, 32767, 32767}},
             Case{"a box at the far right end", {kMax, 0, 5, 5}, kMax, 5, 32767, 153, {kMax, 0, 5, 5}},
         }) {
        EXPECT_EQ(SizeToText(c.box, c.textWidth, c.textHeight, c.clientWidth, c.clientHeight), c.expected) << c.what;
    }
}

// Only space characters at the end are dropped. Leading and inner ones stay, a trailing tab stays,
// and a text of nothing but spaces becomes empty.
TEST(VisibleText, DropsTheTrailingBlanksOnly)
{
    EXPECT_EQ(VisibleText("O galejo buti daug blogiau... "), "O galejo buti daug blogiau...");
    EXPECT_EQ(VisibleText("  two  blanks  "), "  two  blanks");
    EXPECT_EQ(VisibleText("   "), "");
    EXPECT_EQ(VisibleText(""), "");
    EXPECT_EQ(VisibleText("tab\t"), "tab\t");
}

TEST(Title, IsTheProgramFileNameWithoutFolderOrExtension)
{
    struct Case {
        const char* path;
        const char* title;
    };
    // Both kinds of slash end a folder name, on whatever platform the test runs. Only the last dot
    // starts an extension, so galejo.old.exe keeps ".old", and a dot that opens the file name
    // starts none, so .galejo stays whole.
    for (Case c : {Case{"/usr/local/bin/galejo", "galejo"}, Case{"C:\\Programs\\galejo.exe", "galejo"},
                   Case{"galejo", "galejo"}, Case{"/opt/x/galejo.old.exe", "galejo.old"},
                   Case{"/home/u/.galejo", ".galejo"}}) {
        EXPECT_EQ(TitleFromPath(c.path), c.title) << c.path;
    }
}

}  // namespace
