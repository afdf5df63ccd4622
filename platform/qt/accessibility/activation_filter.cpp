#include "activation_filter.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>
#include <qpa/qplatformaccessibility.h>

#include "bridge_slots.h"

namespace qtui::accessibility {

namespace {

// Read only on the GUI thread, where Qt tells of changes.
QPlatformAccessibility* bridgeTold = nullptr;
QAccessible::UpdateHandler earlier = nullptr;
ActivationFilter* live = nullptr;

// A change of a window's activation alone, told as a change of its state.
bool ActivationAsState(QAccessibleEvent* event)
{
    if (event->type() != QAccessible::StateChanged) return false;
    QAccessible::State changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    QAccessible::State activeOnly;
    activeOnly.active = true;
    if (!(changed == activeOnly)) return false;
    QObject* object = event->object();
    return object != nullptr && object->isWidgetType() && static_cast<QWidget*>(object)->isWindow();
}

// The focus moving inside a window whose activation is held back: told with
// the activation, after it.
bool InsideHeld(QAccessibleEvent* event)
{
    QObject* object = event->object();
    return event->type() == QAccessible::Focus && live != nullptr && live->Holding() != nullptr &&
           object != nullptr && object->isWidgetType() && static_cast<QWidget*>(object)->window() == live->Holding();
}

void Tell(QAccessibleEvent* event)
{
    if (ActivationAsState(event) || InsideHeld(event)) return;
    if (earlier != nullptr) earlier(event);
    else if (bridgeTold != nullptr) bridgeTold->notifyAccessibilityUpdate(event);
}

}  // namespace

ActivationFilter::ActivationFilter(QObject* bridge, QObject* parent) : QObject(parent), bridge_(bridge)
{
    bridgeTold = dynamic_cast<QPlatformAccessibility*>(bridge);
    if (bridgeTold != nullptr) earlier = QAccessible::installUpdateHandler(Tell);
    active_ = QApplication::activeWindow();
    live = this;
    // In front of every filter already there, the bridge's among them.
    qApp->installEventFilter(this);
}

ActivationFilter::~ActivationFilter()
{
    if (live == this) live = nullptr;
    if (bridgeTold != nullptr) QAccessible::installUpdateHandler(earlier);
    bridgeTold = nullptr;
}

void ActivationFilter::StayInFront()
{
    // Installed again, a filter moves to the front.
    qApp->installEventFilter(this);
}

void ActivationFilter::BoxShowing()
{
    if (live != nullptr) live->boxShowing_ = true;
}

void ActivationFilter::BoxEnded()
{
    // Settled on the loop's next turn: inside the next box's, if one follows
    // at once, else back in the program's own.
    if (live != nullptr) QMetaObject::invokeMethod(live, [] {
        if (live != nullptr) live->Settle();
    }, Qt::QueuedConnection);
}

void ActivationFilter::Settle()
{
    if (QApplication::activeModalWidget() != nullptr) {
        // Another box is up: what was held was over before anyone heard it.
        if (held_ != nullptr) passedOver_ = held_;
        held_ = nullptr;
        return;
    }
    boxShowing_ = false;
    QPointer<QObject> window = held_;
    held_ = nullptr;
    if (window == nullptr || window != QApplication::activeWindow()) return;
    active_ = window;
    // The window's own handling, which it was kept from, and then the
    // readers, as the bridge would have told them, the focus after it.
    QEvent activated(QEvent::WindowActivate);
    telling_ = true;
    QCoreApplication::sendEvent(window, &activated);
    telling_ = false;
    TellActivated(ReaderAdaptor(bridge_), window);
    if (QWidget* focus = static_cast<QWidget*>(window.data())->focusWidget()) {
        QAccessibleEvent event(focus, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

bool ActivationFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::WindowActivate && !telling_) {
        if (active_ == watched) return true;
        // Activated under a modal box, which Qt activates at once in its
        // place: the window manager's doing between two boxes, not the
        // user's, and over before anyone could act on it.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->window() != watched) {
            passedOver_ = watched;
            return true;
        }
        if (boxShowing_ && qobject_cast<QMessageBox*>(watched) == nullptr) {
            held_ = watched;
            return true;
        }
        active_ = watched;
    } else if (event->type() == QEvent::WindowActivate) {
        active_ = watched;
    } else if (event->type() == QEvent::WindowDeactivate) {
        if (passedOver_ == watched || held_ == watched) {
            if (passedOver_ == watched) passedOver_ = nullptr;
            if (held_ == watched) held_ = nullptr;
            return true;
        }
        if (active_ == watched) active_ = nullptr;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qtui::accessibility
