#include "reader_contact.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QMetaObject>

#include "bridge_slots.h"

namespace qtui::accessibility {

using Late = desktop_bus::BusRelay::Late;

ReaderContact::ReaderContact(desktop_bus::BusRelay& relay, int route, QObject* bridge, QObject* parent)
    : QObject(parent), relay_(relay), route_(route), bridge_(bridge)
{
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

ReaderContact::~ReaderContact() { relay_.WatchLateCalls(route_, {}); }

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
    bool inTime = AnsweredInTime([this] {
        QMetaObject::invokeMethod(bridge_, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, true));
    });
    if (ReaderAdaptor(bridge_) == nullptr) return;
    if (!wasOn) sure_ = inTime;
    else if (failures_.load() == 0) sure_ = true;
    if (!sure_) Unsure();
    if (!wasOn || !sure_) TellOfActiveWindow(QApplication::activeWindow());
}

void ReaderContact::CallFailed(std::uint64_t failure)
{
    // A failure one of our exchanges saw is already accounted for.
    if (failure <= accounted_ || ReaderAdaptor(bridge_) == nullptr) return;
    sure_ = false;
    Unsure();
}

void ReaderContact::AnswerCame()
{
    QObject* adaptor = ReaderAdaptor(bridge_);
    if (sure_ || adaptor == nullptr) return;
    // Should the registry miss the deadline again, its next late answer
    // brings us back here.
    if (!AnsweredInTime([adaptor] { AskListenersAgain(adaptor); })) return;
    sure_ = true;
    qApp->removeEventFilter(this);
    QWidget* unheard = unheard_;
    unheard_ = nullptr;
    if (unheard != nullptr && unheard == QApplication::activeWindow()) TellOfActiveWindow(unheard);
}

void ReaderContact::Unsure()
{
    // Installing again only moves it to the front.
    qApp->installEventFilter(this);
}

void ReaderContact::TellOfActiveWindow(QWidget* window)
{
    if (window == nullptr) return;
    if (!sure_) {
        unheard_ = window;
        return;
    }
    TellActivated(ReaderAdaptor(bridge_), window);
    // And what has the focus there, as its activation would have told.
    if (QWidget* focus = window->focusWidget()) {
        QAccessibleEvent event(focus, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

bool ReaderContact::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && !sure_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        unheard_ = static_cast<QWidget*>(watched);
    return QObject::eventFilter(watched, event);
}

}  // namespace qtui::accessibility
