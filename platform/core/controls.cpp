/*
 * Turns the settings of a form description into control fields, and those fields into on-screen
 * parts. Each ReadSetting tries its own names first and hands the rest to its base class, so an
 * unknown name travels down to TComponent. Creation comes later: CreateNative settles the font,
 * then calls the class's MakeNative, which copies the fields into a descriptor for the window. Of
 * the fields copied there, only a progress bar's position is passed on to the screen when it
 * changes afterwards.
 */
#include "controls.h"

#include <algorithm>
#include <utility>

#include "application.h"
#include "auto_size.h"
#include "exception.h"
#include "form.h"
#include "form_reader.h"
#include "platform_errors.h"
#include "scaling.h"

bool ReadBoundsSetting(const BoundsSettings& bounds, const AnsiString& setting, const FormValue& value,
                       FormReadContext& context)
{
    // The members of bounds are references, so these assignments land in the caller's own fields
    // although bounds itself is const.
    if (setting == "Left") bounds.left = context.Int(value, setting);
    else if (setting == "Top") bounds.top = context.Int(value, setting);
    else if (setting == bounds.widthName) bounds.width = context.IntInRange(value, setting, 0, kMaxExtent);
    else if (setting == bounds.heightName) bounds.height = context.IntInRange(value, setting, 0, kMaxExtent);
    else return false;
    return true;
}

bool ReadFontSetting(TFont& font, const AnsiString& setting, const FormValue& value,
                     FormReadContext& context)
{
    if (setting == "Font.Name") {
        font.Name = context.String(value, setting);
    } else if (setting == "Font.Height") {
        font.Height = context.IntInRange(value, setting, -kMaxExtent, kMaxExtent);
        // Zero lies inside the accepted range but has no sign, and the sign is what tells a
        // character height from a cell height.
        if (font.Height == 0) context.Fail(value.Line(), "Font.Height must not be 0");
    } else if (setting == "Font.Color") {
        font.Color = context.Color(value, setting);
    } else if (setting == "Font.Charset") {
        font.Charset = context.Charset(value, setting);
    } else if (setting == "Font.Style") {
        font.Style = context.SetOf(value, setting,
            {{"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}},
            "font style");
    } else {
        return false;
    }
    return true;
}

TControl::~TControl() = default;

void TControl::ReadSetting(const AnsiString& setting, const FormValue& value,
                           FormReadContext& context)
{
    if (ReadBoundsSetting({Left, Top, Width, Height, "Width", "Height"}, setting, value, context)) return;
    // A font setting of the control's own switches ParentFont off, or CreateNative would overwrite
    // it with the form's font. The last setting read wins: ParentFont = True after Font.Name
    // brings the form's font back.
    if (setting == "TabOrder") TabOrder = context.IntInRange(value, setting, 0, 0x7FFF);
    else if (setting == "TabStop") TabStop = context.Bool(value, setting);
    else if (setting == "ParentFont") ParentFont = context.Bool(value, setting);
    else if (ReadFontSetting(Font, setting, value, context)) ParentFont = false;
    else TComponent::ReadSetting(setting, value, context);
}

void TControl::CreateNative(TForm& parent, backend::NativeWindow& window)
{
    // Copied this late because the form's font has its rescaled height only by now, and MakeNative
    // measures and draws with it.
    if (ParentFont) Font = parent.Font;
    native_ = TranslatePlatformErrors([&] { return MakeNative(parent, window); });
}

void TLabel::ReadSetting(const AnsiString& setting, const FormValue& value,
                         FormReadContext& context)
{
    if (setting == "Caption") Caption = context.String(value, setting);
    else if (setting == "AutoSize") AutoSize = context.Bool(value, setting);
    else TControl::ReadSetting(setting, value, context);
}

std::unique_ptr<backend::NativeControl> TLabel::MakeNative(TForm& parent,
                                                           backend::NativeWindow& window)
{
    // Measured with the font it is drawn in, once the layout is rescaled
    // and the parent's font handed down.
    if (AutoSize) {
        backend::Font font = ToBackendFont(Font);
        // Only the measure leaves out the blanks at the end; the label still receives the full
        // caption.
        std::string shown = VisibleText(Caption);
        // A blank caption needs no width, but the height is measured all the same, so the box can
        // still grow to one line of text.
        auto [width, height] = Application->CallBackend([&](backend::Backend& screen) {
            return std::pair(shown.empty() ? 0 : screen.TextWidth(font, shown), screen.TextHeight(font));
        });
        // For example, a box at Left 10 with Width 50, a text 80 wide and a client area 70 wide:
        // the room is 60, so the width becomes 60.
        backend::Bounds b = SizeToText(BoundsRect(), width, height, parent.ClientWidth, parent.ClientHeight);
        // Stored back into the fields, because BoundsRect below reads the box from them.
        Width = b.width;
        Height = b.height;
    }
    backend::LabelDesc desc;
    desc.name = Name;
    desc.bounds = BoundsRect();
    desc.caption = Caption;
    desc.font = ToBackendFont(Font);
    desc.background = ToBackendColor(parent.Color);
    return window.AddLabel(desc);
}

void TProgressBar::SetPosition(int value)
{
    // With Min 0 and Max 100, writing 130 stores 100. Min must not be above Max here, as
    // std::clamp requires.
    position_ = std::clamp(value, Min, Max);
    // Before the native bar exists only position_ changes; MakeNative later hands that value over
    // as the starting position.
    if (bar_ != nullptr) TranslatePlatformErrors([&] { bar_->SetPosition(position_); });
}

void TProgressBar::ReadSetting(const AnsiString& setting, const FormValue& value,
                               FormReadContext& context)
{
    // Position is stored as read, since Min and Max may still follow it. Clamped here, a Position
    // of 150 ahead of Max 200 would be cut to the default 100; Loaded does the clamping instead.
    if (setting == "Min") Min = context.Int(value, setting);
    else if (setting == "Max") Max = context.Int(value, setting);
    else if (setting == "Position") position_ = context.Int(value, setting);
    else if (setting == "Smooth") Smooth = context.Bool(value, setting);
    else TControl::ReadSetting(setting, value, context);
}

void TProgressBar::Loaded()
{
    // Tested before the clamp below, which is undefined for a reversed range.
    if (Min > Max)
        throw Exception(Name + ": Min " + std::to_string(Min) + " is above Max " +
                        std::to_string(Max));
    position_ = std::clamp(position_, Min, Max);
}

namespace {

// A control without text of its own is named, for screen readers, after the
// static label that comes just before it among its window's controls.
AnsiString LabelTextBefore(const TControl& control, const TForm& parent)
{
    const TControl* previous = nullptr;
    for (TComponent* component : parent.Components()) {
        // Components that are not controls are passed over, so one of them between the label and
        // the bar does not part the two. Another control between them does, and the name is then
        // empty.
        if (component == &control) break;
        if (auto* other = dynamic_cast<const TControl*>(component)) previous = other;
    }
    // The cast gives null both for a control of another kind and when nothing came before, so the
    // two cases share one answer.
    auto* label = dynamic_cast<const TLabel*>(previous);
    return label != nullptr ? label->Caption : AnsiString();
}

}  // namespace

std::unique_ptr<backend::NativeControl> TProgressBar::MakeNative(TForm& parent,
                                                                 backend::NativeWindow& window)
{
    backend::ProgressBarDesc desc;
    desc.accessibleName = LabelTextBefore(*this, parent);
    desc.name = Name;
    desc.bounds = BoundsRect();
    desc.min = Min;
    desc.max = Max;
    desc.position = position_;
    desc.smooth = Smooth;
    auto native = window.AddProgressBar(desc);
    // bar_ owns nothing. The returned pointer ends up in native_, which keeps the object alive;
    // bar_ only retains the type that has SetPosition.
    bar_ = native.get();
    return native;
}

void TButton::ReadSetting(const AnsiString& setting, const FormValue& value,
                          FormReadContext& context)
{
    if (setting == "Caption") Caption = context.String(value, setting);
    else if (setting == "Default") Default = context.Bool(value, setting);
    else if (setting == "OnClick") OnClick = context.Method(value);
    else TControl::ReadSetting(setting, value, context);
}

std::unique_ptr<backend::NativeControl> TButton::MakeNative(TForm& parent, backend::NativeWindow& window)
{
    backend::ButtonDesc desc;
    desc.name = Name;
    desc.bounds = BoundsRect();
    desc.caption = Caption;
    desc.font = ToBackendFont(Font);
    desc.tabStop = TabStop;
    // The form decides rather than Default alone, so that one button at most answers Enter even if
    // several are marked Default.
    desc.pressedByEnter = parent.EnterButton() == this;
    // OnClick is looked up at each press, so a handler assigned after creation still takes effect,
    // and an unset one does nothing.
    return window.AddButton(desc, [this] {
        Application->HandleInput([this] {
            if (OnClick) OnClick(this);
        });
    });
}
