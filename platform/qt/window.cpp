#include "window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

#include "block_bar.h"
#include "code_page.h"
#include "fonts.h"
#include "platform/core/keys.h"

namespace qtui {

namespace {

QColor Resolve(const backend::Color& color, const QPalette& palette)
{
    switch (color.kind) {
    case backend::Color::Kind::ButtonFace: return palette.color(QPalette::Active, QPalette::Button);
    case backend::Color::Kind::WindowText: return palette.color(QPalette::Active, QPalette::WindowText);
    case backend::Color::Kind::Rgb: break;
    }
    return QColor(color.red, color.green, color.blue);
}

void Place(QWidget& widget, const backend::Bounds& b)
{
    widget.setGeometry(b.left, b.top, std::max(0, b.width), std::max(0, b.height));
}

bool IsEnter(const QKeyEvent& event)
{
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

// The keys held with a key, as the core counts them; the keypad is no key
// held (Qt marks Enter on the keypad with it).
backend::HeldKeys Held(const QKeyEvent& event)
{
    Qt::KeyboardModifiers modifiers = event.modifiers();
    backend::HeldKeys held;
    held.shift = modifiers.testFlag(Qt::ShiftModifier);
    held.control = modifiers.testFlag(Qt::ControlModifier);
    held.alt = modifiers.testFlag(Qt::AltModifier);
    held.logo = modifiers.testFlag(Qt::MetaModifier);
    return held;
}

// A push button that is the default one clicks itself on Enter whatever
// is held with it; Enter the core does not count as Enter goes no further.
class ModifiedEnterFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            if (IsEnter(key) && !backend::EnterPressesButton(Held(key))) return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The close box only asks; the core decides whether the window goes.
class TopLevel : public QWidget {
public:
    explicit TopLevel(std::function<void()> onCloseRequest) : onCloseRequest_(std::move(onCloseRequest)) {}

    void SetEnterButton(QPushButton* button) { enterButton_ = button; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (onCloseRequest_) onCloseRequest_();
    }

    // Enter that no control took, as on a dialog: the core's button gets it.
    void keyPressEvent(QKeyEvent* event) override
    {
        bool enter = IsEnter(*event) && backend::EnterPressesButton(Held(*event));
        if (enter && enterButton_ && enterButton_->isEnabled()) {
            enterButton_->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> onCloseRequest_;
    QPointer<QPushButton> enterButton_;
};

// Readers present a plain widget as an anonymous filler; the program's
// window is a frame with a title, and its bar a progress bar.
QAccessibleInterface* AccessibleWidget(const QString&, QObject* object)
{
    if (auto* window = dynamic_cast<TopLevel*>(object)) return new QAccessibleWidget(window, QAccessible::Window);
    return AccessibleBlockBar(object);
}

class QtControl : public backend::NativeControl {
public:
    explicit QtControl(QWidget* widget) : widget_(widget) {}
    ~QtControl() override { delete widget_.data(); }
    QWidget* Widget() const { return widget_.data(); }

private:
    QPointer<QWidget> widget_;
};

class QtProgressBar : public backend::NativeProgressBar {
public:
    explicit QtProgressBar(BlockBar* bar) : bar_(bar) {}
    ~QtProgressBar() override { delete bar_.data(); }
    void SetPosition(int position) override
    {
        if (bar_) bar_->SetValue(position);
    }

private:
    QPointer<BlockBar> bar_;
};

class QtWindow : public backend::NativeWindow {
public:
    QtWindow(const backend::WindowDesc& desc, std::function<void()> onCloseRequest, const QIcon& icon,
             const DisplayDriver& display)
        : window_(new TopLevel(std::move(onCloseRequest)))
    {
        // Only the boxes asked for go in the frame's hints; a fixed size
        // already rules out maximizing.
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (desc.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (desc.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
        if (desc.maximizeBox) flags |= Qt::WindowMaximizeButtonHint;
        window_->setWindowFlags(flags);
        window_->setObjectName(QString::fromStdString(desc.name));
        window_->setWindowTitle(FromCodePage(desc.caption));
        if (!icon.isNull()) window_->setWindowIcon(icon);
        QPalette palette = window_->palette();
        palette.setColor(QPalette::Window, Resolve(desc.color, palette));
        palette.setColor(QPalette::WindowText, Resolve(desc.font.color, palette));
        window_->setPalette(palette);
        window_->setAutoFillBackground(true);
        window_->setFont(ToQFont(desc.font));
        // move() on a window places its outer frame, which is what the
        // description's position means.
        window_->move(desc.left, desc.top);
        QSize size(desc.clientWidth, desc.clientHeight);
        QMargins frame = display.FrameWindow(window_);
        if (!frame.isNull()) {
            // The client area is a plain widget inside a frame the program
            // draws, so that the controls keep the places the description
            // gives them.
            client_ = new QWidget(window_);
            client_->setObjectName(QStringLiteral("ClientArea"));
            client_->setGeometry(QRect(QPoint(frame.left(), frame.top()), size));
            size = size.grownBy(frame);
        }
        if (desc.resizable) window_->resize(size);
        else window_->setFixedSize(size);
    }

    ~QtWindow() override { delete window_.data(); }

    QWidget* Widget() const { return window_.data(); }

    std::unique_ptr<backend::NativeControl> AddLabel(const backend::LabelDesc& desc) override
    {
        auto* label = new QLabel(Client());
        label->setObjectName(QString::fromStdString(desc.name));
        label->setTextFormat(Qt::PlainText);
        label->setText(FromCodePage(desc.caption));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFocusPolicy(Qt::NoFocus);
        label->setFont(ToQFont(desc.font));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Resolve(desc.font.color, palette));
        palette.setColor(QPalette::Window, Resolve(desc.background, palette));
        label->setPalette(palette);
        label->setAutoFillBackground(true);
        Place(*label, desc.bounds);
        label->show();
        return std::make_unique<QtControl>(label);
    }

    std::unique_ptr<backend::NativeProgressBar> AddProgressBar(const backend::ProgressBarDesc& desc) override
    {
        auto* bar = new BlockBar(Client(), desc.smooth);
        bar->setObjectName(QString::fromStdString(desc.name));
        if (!desc.accessibleName.empty()) bar->setAccessibleName(FromCodePage(desc.accessibleName));
        bar->setFocusPolicy(Qt::NoFocus);
        bar->SetRange(desc.min, desc.max);
        bar->SetValue(desc.position);
        Place(*bar, desc.bounds);
        bar->show();
        return std::make_unique<QtProgressBar>(bar);
    }

    std::unique_ptr<backend::NativeControl> AddButton(const backend::ButtonDesc& desc,
                                                      std::function<void()> onClick) override
    {
        auto* button = new QPushButton(Client());
        button->setObjectName(QString::fromStdString(desc.name));
        button->setText(FromCodePage(desc.caption));
        button->setFont(ToQFont(desc.font));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Resolve(desc.font.color, palette));
        button->setPalette(palette);
        // Enter presses the button the core chose, the focused one or not:
        // no other button takes it for having the focus.
        button->setAutoDefault(false);
        button->setDefault(desc.pressedByEnter);
        if (desc.pressedByEnter) window_->SetEnterButton(button);
        button->installEventFilter(new ModifiedEnterFilter(button));
        button->setFocusPolicy(desc.tabStop ? Qt::StrongFocus : Qt::NoFocus);
        Place(*button, desc.bounds);
        QObject::connect(button, &QPushButton::clicked, button, [onClick = std::move(onClick)] {
            if (onClick) onClick();
        });
        button->show();
        return std::make_unique<QtControl>(button);
    }

    void SetFocusControl(backend::NativeControl& control) override
    {
        auto* native = dynamic_cast<QtControl*>(&control);
        if (native == nullptr || native->Widget() == nullptr) return;
        // Given before the window is shown, this is the widget that takes the
        // focus each time the window becomes active.
        native->Widget()->setFocus(Qt::OtherFocusReason);
    }

    void Show() override
    {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }

private:
    QWidget* Client() const { return client_ != nullptr ? client_.data() : window_.data(); }

    QPointer<TopLevel> window_;
    // Inside a frame of the program's own, the widget the controls sit on.
    QPointer<QWidget> client_;
};

}  // namespace

QWidget* WidgetOf(backend::NativeWindow* window)
{
    auto* qtWindow = dynamic_cast<QtWindow*>(window);
    return qtWindow != nullptr ? qtWindow->Widget() : nullptr;
}

std::unique_ptr<backend::NativeWindow> MakeWindow(const backend::WindowDesc& desc,
                                                  std::function<void()> onCloseRequest, const QIcon& icon,
                                                  const DisplayDriver& display)
{
    return std::make_unique<QtWindow>(desc, std::move(onCloseRequest), icon, display);
}

void InstallAccessibleWindows() { QAccessible::installFactory(AccessibleWidget); }

}  // namespace qtui
