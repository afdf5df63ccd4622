#include "backend.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

#include "bus_guard.h"
#include "platform/qt/accessibility/activation_filter.h"
#include "button_style.h"
#include "code_page.h"
#include "fonts.h"
#include "icon_file.h"
#include "kernel_timer.h"
#include "messages.h"
#include "platform/core/embedded.h"
#include "platform/linux/ending/left_files.h"
#include "platform/linux/ending/signals.h"
#include "prepared_box.h"
#include "program_path.h"
#include "scaled_box.h"
#include "window.h"

namespace qtui {

namespace {

class QtTimer : public backend::NativeTimer {
public:
    explicit QtTimer(std::unique_ptr<KernelTimer> timer) : timer_(timer.release()) {}

    // The core drops its timer from inside that timer's own tick, so the
    // timer may still be on the stack: it stops now and goes later.
    ~QtTimer() override
    {
        if (!timer_) return;
        timer_->Stop();
        timer_->deleteLater();
    }

private:
    QPointer<KernelTimer> timer_;
};

class QtBackend : public backend::Backend {
public:
    explicit QtBackend(std::shared_ptr<DisplayDriver> display)
        : programPath_(ProgramPath()), display_(std::move(display)), density_(display_->Density())
    {
        // The display server is the one checked at start, whatever the
        // environment prefers.
        display_->PointQtHere();
        // The core scales the window itself; a second scaling by Qt would
        // make everything too large.
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_USE_PHYSICAL_DPI"})
            qunsetenv(name);
        // One density for everything shown: Qt sizes the boxes' fonts and
        // its style's metrics for its own reading of the screen, which takes
        // junk and absurd values as they come and knows nothing of the
        // screen's own resolution. It gets ours instead.
        qputenv("QT_FONT_DPI", QByteArray::number(density_));
        // A warning about the environment must not be able to abort the program.
        for (const char* name : {"QT_FATAL_WARNINGS", "QT_FATAL_CRITICALS"}) qunsetenv(name);
        // Only the program's own name reaches Qt, so no argument can pick a
        // style, a platform or a geometry.
        argv_[0] = programPath_.data();
        argv_[1] = nullptr;
        // The buses are guarded before the toolkit can open any.
        busGuard_ = std::make_unique<BusGuard>(display_->AccessibilityBus());
        // The environment is settled: fontconfig may read it now.
        FontconfigStart fontconfig;
        InstallMessageHandler(display_);
        // What a Wayland compositor matches against the desktop entry.
        QGuiApplication::setDesktopFileName(QStringLiteral("galejo"));
        display_->QtStarting();
        {
            // Qt 6.4 can crash or abort on a connection that broke half-way
            // (a null reply read in QXcbBasicConnection, "no Qt platform
            // plugin could be initialized"): while the display is found
            // gone, that is a lost display's end, not a crash.
            ending::CrashAsksDisplay guard(
                [](const void* driver) { return static_cast<const DisplayDriver*>(driver)->Lost(false); },
                display_.get());
            app_ = std::make_unique<QApplication>(argc_, argv_);
        }
        display_->QtStarted();
        QApplication::setQuitOnLastWindowClosed(false);
        // A cached pixmap sets off a flush 30 s later: an idle window would
        // wake up for it after every repaint. Drawing this small window
        // afresh costs less than that.
        QPixmapCache::setCacheLimit(0);
        if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(WithoutButtonIcons(style));
        timerParent_ = std::make_unique<QObject>();
        InstallAccessibleWindows();
        busGuard_->JoinAccessibilityBus();
        LoadIcon();
        fontconfig.Wait();
    }

    ~QtBackend() override
    {
        display_->QtEnding();
        preparedBox_.Discard();
        timerParent_.reset();
        icon_ = QIcon();
        app_.reset();
    }

    int ScreenPixelsPerInch() override { return density_; }

    int TextHeight(const backend::Font& font) override { return CellHeight(ToQFont(font)); }

    int TextWidth(const backend::Font& font, const std::string& text) override
    {
        return TextAdvance(ToQFont(font), FromCodePage(text));
    }

    std::string ProgramFilePath() override { return programPath_; }

    std::optional<std::string> ResourceData(std::string_view name) override { return EmbeddedResourceData(name); }

    std::unique_ptr<backend::NativeWindow> NewWindow(const backend::WindowDesc& desc,
                                                     std::function<void()> onCloseRequest) override
    {
        std::unique_ptr<backend::NativeWindow> window =
            MakeWindow(desc, std::move(onCloseRequest), icon_, *display_);
        // The program's boxes open over its window: the first of them is
        // made ready while the window is up and waiting.
        preparedBox_.PrepareOver(WidgetOf(window.get()), density_, *display_);
        return window;
    }

    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned intervalMs, std::function<void()> onTick) override
    {
        std::unique_ptr<KernelTimer> timer = KernelTimer::Start(intervalMs, std::move(onTick));
        if (!timer) return nullptr;
        timer->setParent(timerParent_.get());
        return std::make_unique<QtTimer>(std::move(timer));
    }

    void RunLoop() override
    {
        QEventLoop loop;
        QEventLoop* outer = mainLoop_;
        mainLoop_ = &loop;
        if (!quitRequested_) loop.exec();
        quitRequested_ = false;
        mainLoop_ = outer;
    }

    void QuitLoop() override
    {
        if (mainLoop_ != nullptr) mainLoop_->quit();
        else quitRequested_ = true;
    }

    void ShowBox(backend::NativeWindow* owner, const std::string& text, const std::string& caption,
                 backend::BoxIcon icon) override
    {
        QWidget* parent = WidgetOf(owner);
        // The prepared box if there is one, else one made on the spot; either
        // way everything it shows is set here.
        std::unique_ptr<QMessageBox> made = preparedBox_.TakeFor(parent);
        if (!made) made = std::make_unique<ScaledBox>(density_, *display_, parent);
        QMessageBox& box = *made;
        bool error = icon == backend::BoxIcon::Error;
        box.setIcon(error ? QMessageBox::Critical : QMessageBox::NoIcon);
        box.setWindowTitle(FromCodePage(caption));
        // Named by its caption in every state: Qt names a window it takes
        // to be minimized by its icon text, a box without one by its text,
        // and mutter 48 reports a new box iconified for a moment after it
        // maps.
        box.setAccessibleName(FromCodePage(caption));
        box.setText(FromCodePage(text));
        box.setObjectName(error ? QStringLiteral("ErrorBox") : QStringLiteral("MessageBox"));
        box.setTextFormat(Qt::PlainText);
        // A message box's text is read, not worked with: left selectable (the
        // style's default here) it takes focus, and a screen reader that
        // skips focusable labels (Orca 51) would never say it.
        box.setTextInteractionFlags(Qt::NoTextInteraction);
        // No input may reach any other window while a box is up, not only
        // its owner: that is what the program's boxes have always done.
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
        box.setDefaultButton(QMessageBox::Ok);
        if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
            ok->setIcon(QIcon());
            ok->setObjectName(QStringLiteral("OK"));
        }
        box.setEscapeButton(QMessageBox::Ok);
        // The row of buttons hands its focus on to the default button, and so
        // reads as focused with it: a screen reader that looks for what has
        // the focus (Orca started while the box is open) would find the row
        // first and say "panel" for the button. The button has the focus
        // itself; the row needs no proxy for it.
        if (auto* row = box.findChild<QDialogButtonBox*>()) row->setFocusProxy(nullptr);
        display_->FrameWindow(&box);
        // A window activated for a moment between two boxes is no news to
        // a screen reader.
        accessibility::ActivationFilter::BoxShowing();
        box.exec();
        accessibility::ActivationFilter::BoxEnded();
    }

    [[noreturn]] void ExitProcessNow(int status) override
    {
        // No destructor runs: the relay's sockets go now.
        ending::RemoveLeftFilesNow();
        ::_exit(status);
    }

private:
    void LoadIcon()
    {
        std::optional<std::string_view> data = EmbeddedResource("MAINICON");
        if (!data) return;
        QIcon icon = IconFromIconFile(*data);
        if (icon.isNull()) return;
        icon_ = icon;
        QApplication::setWindowIcon(icon_);
    }

    std::string programPath_;
    // Kept for the whole run by the message handler too.
    std::shared_ptr<DisplayDriver> display_;
    int density_ = 0;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    // Outlives the toolkit, whose bus connections go through it.
    std::unique_ptr<BusGuard> busGuard_;
    std::unique_ptr<QApplication> app_;
    // Every timer hangs from it, so that none outlives the application.
    std::unique_ptr<QObject> timerParent_;
    QIcon icon_;
    PreparedBox preparedBox_;
    QEventLoop* mainLoop_ = nullptr;
    bool quitRequested_ = false;
};

}  // namespace

}  // namespace qtui

std::unique_ptr<backend::Backend> qtui::MakeBackend(std::shared_ptr<DisplayDriver> display)
{
    return std::make_unique<QtBackend>(std::move(display));
}
