// Switches Qt's accessibility bridge on once the first window is painted
// and accessibility is known to be on, which may be long after the start: a
// screen reader that starts later switches the status on.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qtui::accessibility {

class ReaderContact;

// Whether accessibility is on, once the status lookup knows, and who on the
// GUI thread waits to hear it; shared by the lookup's thread and the switch.
struct SwitchDecision {
    std::mutex mutex;
    std::optional<bool> on;
    std::function<void()> tell;
    // Set by the switch when it could not connect the bridge: the lookup
    // waits for the status's next change to on and decides again.
    bool watchAgain = false;
    // Set when the lookup must end.
    bool stopping = false;
    std::condition_variable wake;
    // Wakes the lookup where it waits on the session bus rather than on wake.
    std::function<void()> nudge;
    // Who on the GUI thread is told that the accessibility bus was replaced
    // and the relay's route leads to the new one.
    std::function<void()> replaced;
};

// Records the decision and tells whoever waits.
void Decide(SwitchDecision& decision, bool on);

// On, the bridge registers the program with the accessibility registry and
// waits for the answers (Qt 6.4 makes those calls synchronously); a stalled
// registry then costs a deadline, which must not hold up the window. A
// bridge that was refused while it was not yet known whether accessibility
// is on connects again first, to the address given; one without an address
// was refused by a known bus itself, and is not made to wait for it again.
// Where the connection cannot be made, a debug build says so, and the switch
// tries again on the status's next change to on.
class BridgeSwitch : public QObject {
public:
    BridgeSwitch(QObject* bridge, QString address, std::shared_ptr<SwitchDecision> decision, ReaderContact* contact);
    ~BridgeSwitch() override;
    BridgeSwitch(const BridgeSwitch&) = delete;
    BridgeSwitch& operator=(const BridgeSwitch&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Switch();

    QPointer<QObject> bridge_;
    QString address_;
    std::shared_ptr<SwitchDecision> decision_;
    QPointer<ReaderContact> contact_;
    bool painted_ = false;
    bool done_ = false;
};

}  // namespace qtui::accessibility
