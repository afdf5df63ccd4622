// The visible components: TControl and the three kinds the program uses.
#pragma once

#include <memory>

#include "backend.h"
#include "font.h"
#include "object.h"
#include "property.h"

class TForm;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner) : TComponent(AOwner) {}
    ~TControl() override;

    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TabOrder = 0;
    bool TabStop = false;
    // True: the control uses its parent form's font.
    bool ParentFont = true;
    TFont Font;

    AnsiString ClassName() const override { return "TControl"; }
    void ReadSetting(const AnsiString& setting, const FormValue& value,
                     FormReadContext& context) override;

    backend::Bounds BoundsRect() const { return {Left, Top, Width, Height}; }
    backend::NativeControl* Native() const { return native_.get(); }

    // Creates the on-screen part inside the form's window.
    void CreateNative(TForm& parent, backend::NativeWindow& window);

protected:
    virtual std::unique_ptr<backend::NativeControl> MakeNative(TForm& parent,
                                                               backend::NativeWindow& window) = 0;

private:
    std::unique_ptr<backend::NativeControl> native_;
};

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner) : TControl(AOwner) {}

    AnsiString Caption;
    // True: the label grows to hold its caption on this screen (auto_size.h).
    bool AutoSize = true;

    AnsiString ClassName() const override { return "TLabel"; }
    void ReadSetting(const AnsiString& setting, const FormValue& value,
                     FormReadContext& context) override;

protected:
    std::unique_ptr<backend::NativeControl> MakeNative(TForm& parent,
                                                       backend::NativeWindow& window) override;
};

class TProgressBar : public TControl {
public:
    explicit TProgressBar(TComponent* AOwner) : TControl(AOwner) {}

private:
    struct PositionAccess {
        static int Get(const TProgressBar& bar) { return bar.GetPosition(); }
        static void Set(TProgressBar& bar, int value) { bar.SetPosition(value); }
    };

public:
    // Any value written is held within Min..Max.
    Property<TProgressBar, int, PositionAccess> Position{*this};
    int Min = 0;
    int Max = 100;
    bool Smooth = false;

    int GetPosition() const { return position_; }
    void SetPosition(int value);

    AnsiString ClassName() const override { return "TProgressBar"; }
    void ReadSetting(const AnsiString& setting, const FormValue& value,
                     FormReadContext& context) override;
    void Loaded() override;

protected:
    std::unique_ptr<backend::NativeControl> MakeNative(TForm& parent,
                                                       backend::NativeWindow& window) override;

private:
    int position_ = 0;
    backend::NativeProgressBar* bar_ = nullptr;
};

class TButton : public TControl {
public:
    explicit TButton(TComponent* AOwner) : TControl(AOwner) { TabStop = true; }

    AnsiString Caption;
    // Enter presses this button wherever the focus is in the window.
    bool Default = false;
    TNotifyEvent OnClick;

    AnsiString ClassName() const override { return "TButton"; }
    void ReadSetting(const AnsiString& setting, const FormValue& value,
                     FormReadContext& context) override;

protected:
    std::unique_ptr<backend::NativeControl> MakeNative(TForm& parent,
                                                       backend::NativeWindow& window) override;
};

// Where a control or a form sits and how large it is, as a description
// names them: Left and Top, any number, and two extents named widthName and
// heightName (Width and Height for a control, ClientWidth and ClientHeight
// for a form), 0..32767.
struct BoundsSettings {
    int& left;
    int& top;
    int& width;
    int& height;
    const char* widthName;
    const char* heightName;
};

// Reads one of the four into bounds; false if setting is not one of them.
bool ReadBoundsSetting(const BoundsSettings& bounds, const AnsiString& setting, const FormValue& value,
                       FormReadContext& context);

// Reads Font.Name, Font.Height, ... into font; false if setting is not one of them.
bool ReadFontSetting(TFont& font, const AnsiString& setting, const FormValue& value,
                     FormReadContext& context);
