/*
 * Turns Enabled, Interval and OnTimer into at most one native timer. ReadSetting only stores
 * values; Loaded then lets Update start the timer, and the setters go through Update as well. A
 * native tick reaches OnTimer through the Application's HandleEvent.
 */
#include "timer.h"

#include "application.h"
#include "exception.h"
#include "form_reader.h"

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value)
{
    if (value == enabled_) return;
    enabled_ = value;
    Update();
}

void TTimer::SetInterval(unsigned value)
{
    if (value == interval_) return;
    interval_ = value;
    // Update leaves a running timer alone, so the old one must go first for the new interval to
    // take effect.
    native_.reset();
    Update();
}

void TTimer::ReadSetting(const AnsiString& setting, const FormValue& value,
                         FormReadContext& context)
{
    if (setting == "Enabled") enabled_ = context.Bool(value, setting);
    else if (setting == "Interval")
        interval_ = static_cast<unsigned>(context.IntInRange(value, setting, 0, 0x7FFFFFFF));
    else if (setting == "OnTimer") OnTimer = context.Method(value);
    else TComponent::ReadSetting(setting, value, context);
}

void TTimer::Loaded()
{
    loaded_ = true;
    Update();
}

void TTimer::Update()
{
    bool shouldRun = loaded_ && enabled_ && interval_ > 0 && OnTimer;
    if (!shouldRun) {
        native_.reset();
        return;
    }
    if (native_) return;
    native_ = Application->CallBackend(
        [&](backend::Backend& system) { return system.StartTimer(interval_, [this] { Tick(); }); });
    if (!native_) throw Exception("No system timer is left for " + Name);
}

void TTimer::Tick()
{
    // A tick the system had already queued must not count once we are off.
    if (!enabled_ || !native_) return;
    Application->HandleEvent([this] {
        // OnTimer may have been cleared since the timer started.
        if (OnTimer) OnTimer(this);
    });
}
