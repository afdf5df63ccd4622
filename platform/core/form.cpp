/*
 * Turns a stored form description into a live window. LoadDescription drives it in a fixed order:
 * the text is parsed and its settings fill the form and its components, the layout is rescaled to
 * the screen, and only then are the native window and its controls made from the final numbers.
 * Calls that reach the toolkit go through CallBackend or TranslatePlatformErrors, so their
 * failures arrive as an Exception.
 */
#include "form.h"

#include <algorithm>
#include <cctype>

#include "application.h"
#include "controls.h"
#include "exception.h"
#include "form_loader.h"
#include "form_reader.h"
#include "keys.h"
#include "scaling.h"
#include "platform_errors.h"

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {}

// The explicit teardown matters because members die before the base class destructor runs: left to
// that, native_ would go first and the controls after it.
TForm::~TForm()
{
    // Controls go before the window that holds them.
    DestroyComponents();
    native_.reset();
}

void TForm::ReadSetting(const AnsiString& setting, const FormValue& value,
                        FormReadContext& context)
{
    if (ReadBoundsSetting({Left, Top, ClientWidth, ClientHeight, "ClientWidth", "ClientHeight"}, setting, value,
                          context))
        return;
    if (setting == "Caption") Caption = context.String(value, setting);
    else if (setting == "Color") Color = context.Color(value, setting);
    else if (setting == "PixelsPerInch") PixelsPerInch = context.IntInRange(value, setting, 1, 10000);
    else if (setting == "TextHeight") TextHeight = context.IntInRange(value, setting, 1, 10000);
    else if (setting == "BorderStyle")
        BorderStyle = static_cast<TBorderStyle>(context.OneOf(value, setting,
            {{"bsNone", bsNone}, {"bsSingle", bsSingle}, {"bsSizeable", bsSizeable}, {"bsDialog", bsDialog},
             {"bsToolWindow", bsToolWindow}, {"bsSizeToolWin", bsSizeToolWin}},
            "border style"));
    else if (setting == "BorderIcons")
        BorderIcons = context.SetOf(value, setting,
            {{"biSystemMenu", biSystemMenu}, {"biMinimize", biMinimize}, {"biMaximize", biMaximize}, {"biHelp", biHelp}},
            "border icon");
    else if (!ReadFontSetting(Font, setting, value, context)) {
        TComponent::ReadSetting(setting, value, context);
    }
}

// Cannot run from the TForm constructor, since Published() is pure virtual until the derived class
// is built. An exception from any step leaves the form to CreateFormNow, which deletes it.
void TForm::LoadDescription()
{
    AnsiString resource = Published().className;
    // The unsigned char parameter keeps bytes above 127 from reaching toupper as negative values,
    // which is undefined.
    std::transform(resource.begin(), resource.end(), resource.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::optional<std::string> text =
        Application->CallBackend([&](backend::Backend& system) { return system.ResourceData(resource); });
    if (!text) throw Exception("Resource " + resource + " not found");
    ReadDescription(*text, resource);
    ScaleToScreen();
    CreateWindowAndControls();
}

void TForm::ReadDescription(const AnsiString& text, const AnsiString& source)
{
    FormNode root = ParseFormDescription(text, source);
    LoadFormNode(*this, root, source);
}

// Call once per form: PixelsPerInch and TextHeight keep their design values, so a second call
// would scale the layout again.
void TForm::ScaleToScreen()
{
    int ppi = Application->CallBackend([](backend::Backend& screen) { return screen.ScreenPixelsPerInch(); });
    if (ppi == PixelsPerInch) return;
    Font.Height = ScaleFontHeight(Font.Height, ppi, PixelsPerInch);
    backend::Font scaled = ToBackendFont(Font);
    // Measured with the form font already scaled by density, because the layout follows the real
    // text height, not the density. If the design height was 13 and this gives 16, boxes scale by
    // 16/13.
    int textHeight = Application->CallBackend([&](backend::Backend& screen) { return screen.TextHeight(scaled); });
    if (textHeight == TextHeight || textHeight <= 0) return;
    for (TComponent* component : Components()) {
        auto* control = dynamic_cast<TControl*>(component);
        if (control == nullptr) continue;
        backend::Bounds b = ScaleBounds(control->BoundsRect(), textHeight, TextHeight);
        control->Left = b.left;
        control->Top = b.top;
        control->Width = b.width;
        control->Height = b.height;
        if (!control->ParentFont) control->Font.Height = ScaleFontHeight(control->Font.Height, textHeight, TextHeight);
    }
    ClientWidth = ScaleExtent(ClientWidth, textHeight, TextHeight);
    ClientHeight = ScaleExtent(ClientHeight, textHeight, TextHeight);
}

void TForm::CreateWindowAndControls()
{
    backend::WindowDesc desc;
    desc.name = Name;
    desc.caption = Caption;
    desc.left = Left;
    desc.top = Top;
    desc.clientWidth = ClientWidth;
    desc.clientHeight = ClientHeight;
    desc.resizable = BorderStyle == bsSizeable || BorderStyle == bsSizeToolWin;
    // A dialog frame has no minimize or maximize box whatever the icons say.
    bool dialog = BorderStyle == bsDialog || BorderStyle == bsToolWindow || BorderStyle == bsSizeToolWin;
    desc.systemMenu = (BorderIcons & biSystemMenu) != 0;
    // Without the system menu both boxes go too: BorderIcons holding only biMinimize yields none
    // of the three.
    desc.minimizeBox = !dialog && desc.systemMenu && (BorderIcons & biMinimize) != 0;
    desc.maximizeBox = !dialog && desc.systemMenu && (BorderIcons & biMaximize) != 0;
    desc.color = ToBackendColor(Color);
    desc.font = ToBackendFont(Font);
    native_ = Application->CallBackend([&](backend::Backend& system) {
        // A close request passes through HandleInput, so it is dropped while a message box is
        // open.
        return system.NewWindow(desc, [this] { Application->HandleInput([this] { Close(); }); });
    });

    for (TComponent* component : Components())
        if (auto* control = dynamic_cast<TControl*>(component)) control->CreateNative(*this, *native_);
    TControl* focus = FocusControl();
    if (focus != nullptr && focus->Native() != nullptr)
        TranslatePlatformErrors([&] { native_->SetFocusControl(*focus->Native()); });
}

TControl* TForm::FocusControl() const
{
    TControl* focus = nullptr;
    for (TComponent* component : Components()) {
        auto* control = dynamic_cast<TControl*>(component);
        // The strict comparison keeps the earlier control on a tie: tab stops with orders 2, 0, 0
        // give the second.
        if (control != nullptr && control->TabStop && (focus == nullptr || control->TabOrder < focus->TabOrder))
            focus = control;
    }
    return focus;
}

TButton* TForm::EnterButton() const
{
    for (TComponent* component : Components()) {
        auto* button = dynamic_cast<TButton*>(component);
        if (button != nullptr && button->Default) return button;
    }
    // The cast yields null both when nothing can take the focus and when the focus control is no
    // button.
    return dynamic_cast<TButton*>(FocusControl());
}

bool backend::EnterPressesButton(const HeldKeys& held)
{
    return !held.shift && !held.control && !held.alt && !held.logo;
}

void TForm::Show()
{
    if (native_) TranslatePlatformErrors([&] { native_->Show(); });
}

// Destroys nothing: the main form ends the application, and for another form the call has no
// effect.
void TForm::Close()
{
    if (Application->MainForm() == this) Application->Terminate();
}
