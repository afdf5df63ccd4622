// Keeps the screen readers in touch with the program once Qt's bridge is on.
// The bridge learns which events the readers listen for by asking the
// registry, and sends nothing until it knows. A registry that misses the
// relay's deadline leaves it not knowing; once the registry answers again
// the bridge is made to ask again, and a window that became active while it
// did not know is told of then, with what has the focus in it. A bridge
// switched on while a window is already active tells of that window, as it
// would have on its activation.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>

#include "platform/linux/bus/relay.h"

namespace qtui::accessibility {

class ReaderContact : public QObject {
public:
    // route: the relay's route to the accessibility bus, watched from now
    // on; bridge: Qt's bridge, whoever switches it on.
    ReaderContact(desktop_bus::BusRelay& relay, int route, QObject* bridge, QObject* parent);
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
    void CallFailed(std::uint64_t failure);
    void AnswerCame();
    // Runs one of the bridge's exchanges with the registry; false when the
    // relay failed a call meanwhile, so what the bridge learnt is unsure.
    template <typename Exchange>
    bool AnsweredInTime(Exchange&& exchange);
    void Unsure();
    void TellOfActiveWindow(QWidget* window);

    desktop_bus::BusRelay& relay_;
    int route_;
    QPointer<QObject> bridge_;
    // Calls the relay failed on the route, counted on its thread.
    std::atomic<std::uint64_t> failures_{0};
    // The failures any exchange of ours has already seen.
    std::uint64_t accounted_ = 0;
    // Whether the bridge knows what the readers listen for.
    bool sure_ = false;
    // The window that became active while the bridge was not sure.
    QPointer<QWidget> unheard_;
};

}  // namespace qtui::accessibility
