#include "reader_contact.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEvent>
#include <QMetaObject>
#include <QtGlobal>

#include "activation_filter.h"
#include "bridge_slots.h"
#include "default_events.h"
#include "bridge_connection.h"
#include "bridge_switch.h"

namespace qtui::accessibility {

using Late = desktop_bus::BusRelay::Late;

ReaderContact::ReaderContact(desktop_bus::BusRelay& relay, int route, QObject* bridge,
                             std::shared_ptr<SwitchDecision> decision, QObject* parent)
    : QObject(parent), relay_(relay), route_(route), bridge_(bridge), decision_(std::move(decision))
{
    {
        // Called on the lookup's thread, and not after this is gone.
        std::lock_guard<std::mutex> lock(decision_->mutex);
        decision_->replaced = [this] {
            QMetaObject::invokeMethod(this, [this] { BusReplaced(); }, Qt::QueuedConnection);
        };
    }
    // Runs on the relay's thread, and not after the watch is taken away.
    relay_.WatchLateCalls(route_, [this](Late late) {
        if (late == Late::kCallFailed) {
            std::uint64_t failure = ++failures_;
            QMetaObject::invokeMethod(this, [this, failure] { CallFailed(failure); }, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(this, [this] { AnswerCame(); }, Qt::QueuedConnection);
        }
    });
}

ReaderContact::~ReaderContact()
{
    relay_.WatchLateCalls(route_, {});
    std::lock_guard<std::mutex> lock(decision_->mutex);
    decision_->replaced = nullptr;
}

void ReaderContact::SwitchOn()
{
    QMetaObject::invokeMethod(this, [this] { SwitchOnNow(); }, Qt::QueuedConnection);
}

template <typename Exchange>
bool ReaderContact::AnsweredInTime(Exchange&& exchange)
{
    std::uint64_t before = failures_.load();
    exchange();
    accounted_ = failures_.load();
    return accounted_ == before;
}

void ReaderContact::SwitchOnNow()
{
    if (bridge_ == nullptr) return;
    // Qt may have switched it on already, in which case it told of every
    // activation itself, unless the registry failed it meanwhile.
    bool wasOn = ReaderAdaptor(bridge_) != nullptr;
    bool switched = false;
    bool inTime = AnsweredInTime([this, &switched] {
        switched = QMetaObject::invokeMethod(bridge_, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, true));
    });
    if (!switched) qWarning("accessibility: the bridge has no slot to be switched on by; no reader hears the program");
    if (ReaderAdaptor(bridge_) == nullptr) return;
    if (activations_ == nullptr) activations_ = new ActivationFilter(bridge_, this);
    if (wasOn ? failures_.load() == 0 : inTime) {
        Knows();
        CatchUpListeners();
        // Switched on under a window that is active already: told of now,
        // as its activation would have told of it.
        if (!wasOn) TellOfActiveWindow(QApplication::activeWindow());
        return;
    }
    TellByDefault();
}

void ReaderContact::BusReplaced()
{
    if (bridge_ == nullptr) return;
    // A bridge not on yet is only connected: it is switched on there as it
    // would have been on the first bus.
    QObject* adaptor = ReaderAdaptor(bridge_);
    if (!ConnectBridgeAgain(bridge_, QString::fromStdString(relay_.Address(route_)))) {
        qWarning("accessibility: the bridge could not join the accessibility bus that replaced its own");
        return;
    }
    if (adaptor == nullptr) return;
    if (!ExportBridgeAgain(bridge_, adaptor))
        qWarning("accessibility: the bridge's objects could not be put on the new accessibility bus");
    // The new registry is asked which events the readers there listen for;
    // until it answers, the program tells what they listen for by default.
    sure_ = false;
    knew_ = false;
    if (AnsweredInTime([this, adaptor] { AskAgain(adaptor); })) Knows();
    else TellByDefault();
}

void ReaderContact::CallFailed(std::uint64_t failure)
{
    // A failure one of our exchanges saw is already accounted for.
    if (failure <= accounted_ || ReaderAdaptor(bridge_) == nullptr) return;
    sure_ = false;
    // What the bridge once learnt it keeps: only a bridge that never knew
    // needs the program to tell for it.
    if (!knew_) TellByDefault();
}

void ReaderContact::AnswerCame()
{
    QObject* adaptor = ReaderAdaptor(bridge_);
    if (sure_ || adaptor == nullptr) return;
    // Should the registry miss the deadline again, its next late answer
    // brings us back here. A reader that registered while the registry did
    // not answer is known to the bridge from now on.
    if (!AnsweredInTime([this, adaptor] { AskAgain(adaptor); })) return;
    // What was told by default is not told again.
    Knows();
}

void ReaderContact::AskAgain(QObject* adaptor)
{
    AskListenersAgain(adaptor);
    // Learning of readers, the bridge puts its own event filter (which tells
    // of windows' activations) in front of every other again; the filter
    // that holds activations back must see them first.
    if (activations_ != nullptr) activations_->StayInFront();
}

void ReaderContact::CatchUpListeners()
{
    // The bridge asks the registry which events the readers listen for
    // before it subscribes to the registry's news of a reader registering, so
    // a reader that registers in between (as one does right after switching
    // the status on, which is what switched the bridge on) is never known to
    // it. A question sent on the bridge's connection now reaches the
    // registry after that subscription, so its answer covers the gap. The
    // bridge is made to ask again only once that answer came: a registry that
    // is slow or stopped holds nothing up meanwhile.
    if (catchingUp_) return;
    QDBusConnection bus = BridgeBus(bridge_);
    if (!bus.isConnected()) return;
    catchingUp_ = true;
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("GetRegisteredEvents"));
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(question), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        catchingUp_ = false;
        // Unanswered, the relay's failure brings the bridge to ask again
        // once the registry answers (AnswerCame).
        if (call->isError()) return;
        QObject* adaptor = ReaderAdaptor(bridge_);
        if (adaptor != nullptr) AnsweredInTime([this, adaptor] { AskAgain(adaptor); });
    });
}

void ReaderContact::Knows()
{
    sure_ = true;
    knew_ = true;
    if (tellingByDefault_) {
        tellingByDefault_ = false;
        qApp->removeEventFilter(this);
    }
}

void ReaderContact::TellByDefault()
{
    if (tellingByDefault_) return;
    tellingByDefault_ = true;
    qApp->installEventFilter(this);
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) return;
    TellActivatedByDefault(BridgeBus(bridge_), window);
    if (QWidget* focus = window->focusWidget()) TellFocusedByDefault(BridgeBus(bridge_), focus);
}

void ReaderContact::TellOfActiveWindow(QWidget* window)
{
    if (window == nullptr) return;
    TellActivated(ReaderAdaptor(bridge_), window);
    // And what has the focus there, as its activation would have told.
    if (QWidget* focus = window->focusWidget()) {
        QAccessibleEvent event(focus, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

bool ReaderContact::eventFilter(QObject* watched, QEvent* event)
{
    // Only while the program tells by default; the events are what the
    // bridge would have told of them.
    if (tellingByDefault_ && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::WindowActivate && widget->isWindow())
            TellActivatedByDefault(BridgeBus(bridge_), widget);
        else if (event->type() == QEvent::FocusIn)
            TellFocusedByDefault(BridgeBus(bridge_), widget);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qtui::accessibility
