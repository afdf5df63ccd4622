// Keeps readers from hearing of a window's activation that did not happen.
// Qt tells of a window's change of activation twice: once as it happens,
// which the bridge passes on as the window activated or deactivated, and
// once more as a change of the window's state, which the bridge passes on as
// an activation or a deactivation by what the state reads at that moment:
// the window still reads active as it loses the activation (a modal box
// coming up), and not yet as it gains it. So a reader heard the program's
// main window activated just before every alert, and deactivated just
// before it became active. The second telling is held back: it says nothing
// the first did not. And a window the window manager has activated once
// more while it was active is not told of again, nor one activated for a
// moment between two boxes shown one after the other: a window activated
// while a box is up or closing is told of only once the program is back in
// its own loop with no box up (BoxShowing, BoxEnded).
#pragma once

#include <QObject>
#include <QPointer>

namespace qtui::accessibility {

class ActivationFilter : public QObject {
public:
    // Due while Qt's bridge is on; bridge: Qt's bridge, which is told of
    // every other change as before.
    ActivationFilter(QObject* bridge, QObject* parent);
    ~ActivationFilter() override;
    ActivationFilter(const ActivationFilter&) = delete;
    ActivationFilter& operator=(const ActivationFilter&) = delete;

    // The backend's word that a box is about to run, and that it has ended;
    // nothing where no filter lives.
    static void BoxShowing();
    static void BoxEnded();

    // Puts the filter back in front of every other on the application, where
    // another (the bridge's) was put in front of it since.
    void StayInFront();

    // The window whose activation is held back now, if any.
    QObject* Holding() const { return held_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QObject> bridge_;
    QPointer<QObject> active_;
    void Settle();

    // A window activated under a modal box, whose activation was not told.
    QPointer<QObject> passedOver_;
    // A window activated while a box was up, told of once no box follows.
    QPointer<QObject> held_;
    bool boxShowing_ = false;
    bool telling_ = false;
};

}  // namespace qtui::accessibility
