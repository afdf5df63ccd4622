// TTimer: calls OnTimer every Interval milliseconds while Enabled.
#pragma once

#include <memory>

#include "backend.h"
#include "object.h"
#include "property.h"

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner) : TComponent(AOwner) {}
    ~TTimer() override;

private:
    struct EnabledAccess {
        static bool Get(const TTimer& timer) { return timer.GetEnabled(); }
        static void Set(TTimer& timer, bool value) { timer.SetEnabled(value); }
    };
    struct IntervalAccess {
        static unsigned Get(const TTimer& timer) { return timer.GetInterval(); }
        static void Set(TTimer& timer, unsigned value) { timer.SetInterval(value); }
    };

public:
    // Switching it off stops further ticks at once, even one already queued.
    Property<TTimer, bool, EnabledAccess> Enabled{*this};
    Property<TTimer, unsigned, IntervalAccess> Interval{*this};
    TNotifyEvent OnTimer;

    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool value);
    unsigned GetInterval() const { return interval_; }
    void SetInterval(unsigned value);

    AnsiString ClassName() const override { return "TTimer"; }
    void ReadSetting(const AnsiString& setting, const FormValue& value,
                     FormReadContext& context) override;
    void Loaded() override;

private:
    // Asks the system for a timer when one should run, and gives it back
    // when not; throws Exception when the system has none left.
    void Update();
    void Tick();

    bool enabled_ = true;
    unsigned interval_ = 1000;
    bool loaded_ = false;
    std::unique_ptr<backend::NativeTimer> native_;
};
