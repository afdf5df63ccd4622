// Keeps the screen readers in touch with the program once Qt's bridge is on.
// The bridge learns which events the readers listen for by asking the
// registry, and sends nothing until it knows; once it knows, it goes on
// knowing. A registry that misses the relay's deadline before the bridge
// ever knew would leave a reader hearing nothing, although the reader takes
// the program's events from the bus itself: until the bridge knows, the
// program tells what a reader listens for by default (a window becoming
// active, the focus moving; default_events.h), and once the registry answers
// again the bridge is made to ask again, and tells from then on. A bridge
// switched on while a window is already active tells of that window, as it
// would have on its activation.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/linux/bus/relay.h"

namespace qtui::accessibility {

struct SwitchDecision;
class ActivationFilter;

class ReaderContact : public QObject {
public:
    // route: the relay's route to the accessibility bus, watched from now
    // on; bridge: Qt's bridge, whoever switches it on; decision: where the
    // lookup tells that the accessibility bus was replaced, and the route
    // leads to the new one.
    ReaderContact(desktop_bus::BusRelay& relay, int route, QObject* bridge, std::shared_ptr<SwitchDecision> decision,
                  QObject* parent);
    ~ReaderContact() override;
    ReaderContact(const ReaderContact&) = delete;
    ReaderContact& operator=(const ReaderContact&) = delete;

    // Switches the bridge on, once the events that are queued now are
    // handled: it registers the program with the registry and asks which
    // events the readers listen for.
    void SwitchOn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SwitchOnNow();
    // The bridge joins the bus that replaced its own, and readers there hear
    // the program from its next event on.
    void BusReplaced();
    void CallFailed(std::uint64_t failure);
    void AnswerCame();
    // Runs one of the bridge's exchanges with the registry; false when the
    // relay failed a call meanwhile, so what the bridge learnt is unsure.
    template <typename Exchange>
    bool AnsweredInTime(Exchange&& exchange);
    // The bridge knows what the readers listen for: it tells them itself.
    void Knows();
    // Once the registry answers a question sent now, the bridge asks it
    // again which events the readers listen for.
    void CatchUpListeners();
    // Has the bridge ask the registry again which events readers listen for.
    void AskAgain(QObject* adaptor);
    // Until it does, the program tells what they listen for by default.
    void TellByDefault();
    void TellOfActiveWindow(QWidget* window);

    desktop_bus::BusRelay& relay_;
    int route_;
    QPointer<QObject> bridge_;
    std::shared_ptr<SwitchDecision> decision_;
    // Calls the relay failed on the route, counted on its thread.
    std::atomic<std::uint64_t> failures_{0};
    // The failures any exchange of ours has already seen.
    std::uint64_t accounted_ = 0;
    // Whether the bridge's latest exchange with the registry was answered.
    bool sure_ = false;
    // Whether the bridge ever learnt what the readers listen for.
    bool knew_ = false;
    // Whether the program tells by default now.
    bool tellingByDefault_ = false;
    // Whether a question of CatchUpListeners awaits its answer.
    bool catchingUp_ = false;
    ActivationFilter* activations_ = nullptr;
};

}  // namespace qtui::accessibility
