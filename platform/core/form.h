// TForm: a top-level window whose layout comes from its form description.
#pragma once

#include <memory>

#include "backend.h"
#include "font.h"
#include "object.h"
#include "published.h"

class TButton;
class TControl;

class TForm : public TComponent {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    int Left = 0, Top = 0;
    int ClientWidth = 0, ClientHeight = 0;
    TBorderStyle BorderStyle = bsSizeable;
    TBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
    AnsiString Caption;
    TColor Color = clBtnFace;
    TFont Font;
    // The density and text height the layout was designed at.
    int PixelsPerInch = 96;
    int TextHeight = 13;

    // The names the form class publishes; see published.h.
    virtual const TPublishedTable& Published() const = 0;
    AnsiString ClassName() const override { return Published().className; }
    void ReadSetting(const AnsiString& setting, const FormValue& value,
                     FormReadContext& context) override;

    // Reads the description named after the class (TForm1 -> TFORM1),
    // creates its components, rescales to the screen and creates the window.
    // The second half of construction, run by TApplication::CreateForm once
    // the form class's constructor has finished.
    void LoadDescription();

    void Show();
    void Close();

    backend::NativeWindow* Native() const { return native_.get(); }
    // The control that has the focus when the window opens: of those with
    // TabStop, the lowest TabOrder, the first made on a tie.
    TControl* FocusControl() const;
    // The button Enter presses: the first with Default set, else the focus
    // control if it is a button, else none.
    TButton* EnterButton() const;

private:
    void ReadDescription(const AnsiString& text, const AnsiString& source);
    void ScaleToScreen();
    void CreateWindowAndControls();

    std::unique_ptr<backend::NativeWindow> native_;
};
