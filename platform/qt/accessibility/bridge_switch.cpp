/*
 * A decision made on one thread and the first paint seen on the GUI thread meet in Switch(), which
 * acts only once it has both. The decision crosses over as a queued call, and its mutex guards
 * what the threads share. After a final outcome the object deletes itself; after a failed
 * connection it stays for the next decision.
 */
#include "bridge_switch.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QtGlobal>

#include "bridge_connection.h"
#include "reader_contact.h"

namespace qtui::accessibility {

void Decide(SwitchDecision& decision, bool on)
{
    std::lock_guard<std::mutex> lock(decision.mutex);
    decision.on = on;
    if (decision.tell) decision.tell();
}

BridgeSwitch::BridgeSwitch(QObject* bridge, QString address, std::shared_ptr<SwitchDecision> decision,
                           ReaderContact* contact)
    : QObject(qApp), bridge_(bridge), address_(std::move(address)), decision_(std::move(decision)), contact_(contact)
{
    // A decision made before this found no tell to call, yet is not lost: Switch() reads it at the
    // first paint.
    std::lock_guard<std::mutex> lock(decision_->mutex);
    decision_->tell = [this] { QMetaObject::invokeMethod(this, [this] { Switch(); }, Qt::QueuedConnection); };
    qApp->installEventFilter(this);
}

BridgeSwitch::~BridgeSwitch()
{
    // Decide calls tell with this mutex held, so once it is cleared here no other thread can reach
    // this object.
    std::lock_guard<std::mutex> lock(decision_->mutex);
    decision_->tell = nullptr;
}

bool BridgeSwitch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        qApp->removeEventFilter(this);
        Switch();
    }
    return QObject::eventFilter(watched, event);
}

void BridgeSwitch::Switch()
{
    // Copied out so that connecting holds no lock, and because the retry branch locks the same
    // non-recursive mutex again.
    std::optional<bool> on;
    {
        std::lock_guard<std::mutex> lock(decision_->mutex);
        on = decision_->on;
    }
    if (!painted_ || !on || done_) return;
    if (*on && bridge_ != nullptr && contact_ != nullptr &&
        (BridgeConnected(bridge_) || (!address_.isEmpty() && ConnectBridgeAgain(bridge_, address_)))) {
        contact_->SwitchOn();
    } else if (*on && !address_.isEmpty() && bridge_ != nullptr && contact_ != nullptr) {
        // Not given up: the status's next change to on tries again.
        qWarning("accessibility: the bridge could not connect to the accessibility bus; "
                 "trying again when the accessibility status next switches on");
        std::lock_guard<std::mutex> lock(decision_->mutex);
        // With no value here, a Switch() still queued returns early until Decide runs again.
        decision_->on.reset();
        decision_->watchAgain = true;
        decision_->wake.notify_all();
        if (decision_->nudge) decision_->nudge();
        return;
    }
    done_ = true;
    deleteLater();
}

}  // namespace qtui::accessibility
