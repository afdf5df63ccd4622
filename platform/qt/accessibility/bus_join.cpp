#include "bus_join.h"

#include <QAccessible>
#include <QApplication>
#include <QString>

#include <chrono>
#include <mutex>
#include <system_error>

#include "bridge_connection.h"
#include "bridge_switch.h"
#include "quiet_bridge.h"
#include "reader_contact.h"
#include "status_lookup.h"

namespace qtui::accessibility {

namespace {

// Where only the session bus's accessibility service can name the
// accessibility bus, a service that does not answer in time is asked again,
// this often and for this long: a slow moment costs the screen reader that
// moment, not the run.
constexpr std::chrono::milliseconds kLookupPause{150};
constexpr std::chrono::seconds kLookupPatience{20};

}  // namespace

BusJoin::BusJoin(desktop_bus::BusRelay& relay, int route, const std::string& sessionVia, const std::string& known,
                 bool alwaysOn)
    : relay_(relay), route_(route), decision_(std::make_shared<SwitchDecision>())
{
    decision_->nudge = [this] { statusWatch_.Nudge(); };
    // The toolkit must wait neither for the session bus nor for the lookup:
    // the relay refuses it at once until the route is resolved, and it is
    // connected again once accessibility is known to be on. A known bus is
    // reached at once only where accessibility is always on: elsewhere a
    // toolkit that reaches it switches its bridge on by itself (Qt 6.5 and
    // later do, on the loop's first turn), whether a screen reader runs or not.
    bool knownAndAlwaysOn = alwaysOn && !known.empty();
    if (knownAndAlwaysOn) relay_.Resolve(route_, known);
    connectAgain_ = !knownAndAlwaysOn;
    // Only the session bus's accessibility service knows whether
    // accessibility is on; without one, only the environment can say so.
    if (sessionVia.empty() || knownAndAlwaysOn) {
        relay_.Resolve(route_, {});
        Decide(*decision_, knownAndAlwaysOn);
        return;
    }
    try {
        lookup_ = std::thread([this, sessionVia, known, alwaysOn] { Look(sessionVia, known, alwaysOn); });
    } catch (const std::system_error&) {
        relay_.Resolve(route_, {});
        Decide(*decision_, false);
    }
}

// The session bus is asked through the relay too, so a silent one costs the
// lookup no more than it would cost the toolkit. A status that does not come
// in time leaves a known bus on: a screen reader is not lost to a slow
// moment, where nobody's asking costs only the bridge's work.
void BusJoin::Look(const std::string& via, const std::string& known, bool alwaysOn)
{
    // Where the bus is asked for (without a known bus, or for a new one), a
    // service that did not answer in time is asked again until it does; one
    // that is not there, or a session bus that cannot be reached, is not.
    auto ask = [&](bool askStatus, bool askAddress) {
        ServiceAnswer answer = AskService(via, askStatus, askAddress);
        auto giveUp = std::chrono::steady_clock::now() + kLookupPatience;
        while (askAddress && answer.late) {
            std::unique_lock<std::mutex> lock(decision_->mutex);
            if (decision_->wake.wait_for(lock, kLookupPause, [this] { return decision_->stopping; }) ||
                std::chrono::steady_clock::now() > giveUp)
                break;
            lock.unlock();
            answer = AskService(via, askStatus, askAddress);
        }
        return answer;
    };
    // Waits for the status to say on; readFirst reads it once first.
    auto watch = [&](bool readFirst) {
        bool on = false;
        OnSessionBus(via, [&](DBusConnection* bus) {
            on = statusWatch_.WaitUntilOn(bus, [readFirst](DBusConnection* watched) {
                bool late = false;
                return readFirst && ReadStatus(watched, late) == Status::kOn;
            });
        });
        return on;
    };
    ServiceAnswer answer = ask(!alwaysOn, known.empty());
    bool on = answer.status == Status::kOn || (answer.status == Status::kUnanswered && !known.empty());
    // Off is not off for good: a screen reader that starts later switches
    // the status on, and the program joins it then.
    if (answer.status == Status::kOff) {
        on = watch(true);
        if (on && known.empty()) answer = ask(false, true);
    }
    relay_.Resolve(route_, !on ? std::string() : known.empty() ? answer.address : known);
    Decide(*decision_, on);
    // A switch that could not connect the bridge waits for the status's next
    // change to on. Once joined, the accessibility bus is watched: a launcher
    // that ended and started again brings a bus of its own, which the route
    // leads to from then on, and the bridge joins it.
    std::string owner;
    for (;;) {
        bool watchAgain = false;
        {
            std::unique_lock<std::mutex> lock(decision_->mutex);
            if (!on || via.empty())
                decision_->wake.wait(lock, [this] { return decision_->stopping || decision_->watchAgain; });
            if (decision_->stopping) return;
            watchAgain = decision_->watchAgain;
            decision_->watchAgain = false;
        }
        if (watchAgain) {
            if (!watch(false)) return;
            on = true;
            Decide(*decision_, true);
            continue;
        }
        auto replacement = StatusWatch::Replacement::kGone;
        OnSessionBus(via, [&](DBusConnection* bus) { replacement = statusWatch_.WaitUntilReplaced(bus, owner); });
        if (replacement == StatusWatch::Replacement::kStopped) return;
        if (replacement == StatusWatch::Replacement::kGone) {
            // Without the session bus, nothing can name a new bus.
            on = false;
            continue;
        }
        if (replacement != StatusWatch::Replacement::kReplaced) continue;
        std::string address = ask(false, true).address;
        if (address.empty()) continue;
        relay_.Reroute(route_, address);
        std::lock_guard<std::mutex> lock(decision_->mutex);
        if (decision_->replaced) decision_->replaced();
    }
}

void BusJoin::Join()
{
    QuietUnansweredQuestions();
    // Built here first, before anything asks Qt about accessibility, since
    // that would build it too.
    QObject* bridge = AccessibilityBridge();
    {
        std::lock_guard<std::mutex> lock(decision_->mutex);
        if (decision_->on == false) return;
    }
    if (bridge == nullptr) return;
    auto* contact = new ReaderContact(relay_, route_, bridge, decision_, qApp);
    if (QAccessible::isActive()) {
        contact->SwitchOn();
        return;
    }
    // Qt 6.4 tells its bridge that the bus named by AT_SPI_BUS_ADDRESS is
    // connected before the bridge listens for it, so the bridge would stay
    // silent; it is told once more, now that it listens.
    new BridgeSwitch(bridge, connectAgain_ ? QString::fromStdString(relay_.Address(route_)) : QString(), decision_,
                     contact);
}

BusJoin::~BusJoin()
{
    {
        std::lock_guard<std::mutex> lock(decision_->mutex);
        decision_->stopping = true;
        decision_->nudge = nullptr;
    }
    decision_->wake.notify_all();
    statusWatch_.Stop();
    if (lookup_.joinable()) lookup_.join();
}

}  // namespace qtui::accessibility
