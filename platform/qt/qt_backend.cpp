// The desktop backend: the core's window, controls, timers and boxes drawn
// with Qt Widgets on an X11 display.
#include "qt_backend.h"

#include <iconv.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <QtWidgets/qdrawutil.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/embedded.h"

namespace qtui {

namespace {

// readlink adds no terminating zero, so the string is built from the returned length. A failed or
// empty read gives a bare name without a slash.
std::string ProgramPath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "galejo";
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// System colours come from the palette's active group, so they stay the same when the window loses
// the focus. Only the Rgb kind uses the colour's own components.
QColor Resolve(const backend::Color& color, const QPalette& palette)
{
    switch (color.kind) {
    case backend::Color::Kind::ButtonFace: return palette.color(QPalette::Active, QPalette::Button);
    case backend::Color::Kind::WindowText: return palette.color(QPalette::Active, QPalette::WindowText);
    case backend::Color::Kind::Rgb: break;
    }
    return QColor(color.red, color.green, color.blue);
}

// Negative sizes are clamped to zero, so a width of -5 becomes 0; the position is passed on as it
// is.
void Place(QWidget& widget, const backend::Bounds& b)
{
    widget.setGeometry(b.left, b.top, std::max(0, b.width), std::max(0, b.height));
}

// X11 publishes the density desktop programs use as the Xft.dpi resource;
// without it they fall back to the screen's physical size.
int DensityOfDefaultScreen()
{
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, so the error check decides, and
    // the disconnect at the end is due on both paths.
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    int density = 96;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
        xcb_screen_t* screen = it.data;
        if (screen != nullptr) {
            // A screen of 1920 pixels over 508 mm gives 1920 * 25.4 / 508 = 96. A reported width
            // of 0 mm would divide by zero, so the default stays.
            if (screen->width_in_millimeters > 0)
                density = static_cast<int>(std::lround(screen->width_in_pixels * 25.4 / screen->width_in_millimeters));
            // The length is counted in units of four bytes, so this reads at most 4 MiB of the
            // property.
            xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER,
                                                                XCB_ATOM_STRING, 0, 1 << 20);
            xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
            if (reply != nullptr) {
                // The value lies inside the reply, so it is copied out before the reply is freed.
                std::string resources(static_cast<const char*>(xcb_get_property_value(reply)),
                                      static_cast<size_t>(xcb_get_property_value_length(reply)));
                std::free(reply);
                size_t start = 0;
                while (start < resources.size()) {
                    size_t end = resources.find('\n', start);
                    // The last line may lack a newline; it then ends with the text, and start
                    // moves past the size, which ends the loop.
                    if (end == std::string::npos) end = resources.size();
                    std::string line = resources.substr(start, end - start);
                    start = end + 1;
                    const char key[] = "Xft.dpi:";
                    if (line.rfind(key, 0) != 0) continue;
                    // sizeof counts the key's closing zero, hence the minus one: parsing starts
                    // right after the colon, and strtod skips the blanks there. "Xft.dpi: 120"
                    // gives 120; text that is no number gives 0 and is passed over.
                    double value = std::strtod(line.c_str() + sizeof key - 1, nullptr);
                    if (value > 0) density = static_cast<int>(std::lround(value));
                }
            }
        }
    }
    xcb_disconnect(connection);
    return density;
}

// Classic segmented bar: a sunken well with blocks in the highlight colour.
class BlockBar : public QProgressBar {
public:
    BlockBar(QWidget* parent, bool smooth) : QProgressBar(parent), smooth_(smooth) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPalette& pal = palette();
        painter.fillRect(rect(), pal.color(QPalette::Button));
        qDrawShadePanel(&painter, rect(), pal, true, 1);
        // The panel's edge is one pixel wide, so an inset of two leaves a pixel of background
        // between the edge and the blocks.
        QRect inner = rect().adjusted(2, 2, -2, -2);
        // An empty range has to stop here, since the span is a divisor below.
        if (inner.width() <= 0 || inner.height() <= 0 || maximum() <= minimum()) return;
        long long span = static_cast<long long>(maximum()) - minimum();
        // The arithmetic is done in 64 bits, so wide ranges do not overflow. With 200 pixels
        // inside, a range of 0 to 100 and a value of 37, filled is 74.
        int filled = static_cast<int>(inner.width() * (static_cast<long long>(value()) - minimum()) / span);
        if (filled <= 0) return;
        QColor block = pal.color(QPalette::Active, QPalette::Highlight);
        if (smooth_) {
            painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), block);
            return;
        }
        // Blocks are two thirds as wide as they are high: 12 pixels of height give blocks of 8, so
        // one starts every 10 pixels.
        int blockWidth = std::max(2, inner.height() * 2 / 3);
        const int gap = 2;
        // A block is drawn whole once the filled length passes its start. With 74 filled and a
        // step of 10, the eighth block starts at 70 and reaches 78, so near the right end only the
        // clip keeps it inside the well.
        painter.setClipRect(inner);
        for (int x = inner.left(); x < inner.left() + filled; x += blockWidth + gap)
            painter.fillRect(QRect(x, inner.top(), blockWidth, inner.height()), block);
    }

private:
    bool smooth_;
};

// The close box only asks; the core decides whether the window goes.
class TopLevel : public QWidget {
public:
    explicit TopLevel(std::function<void()> onCloseRequest) : onCloseRequest_(std::move(onCloseRequest)) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Refusing the event keeps Qt from hiding the window, even when no callback was given.
        event->ignore();
        if (onCloseRequest_) onCloseRequest_();
    }

private:
    std::function<void()> onCloseRequest_;
};

// Readers present a plain widget as an anonymous filler; the program's
// window is a frame with a title.
QAccessibleInterface* AccessibleTopLevel(const QString&, QObject* object)
{
    // Qt asks the factory about objects of every class; a null answer leaves the others to Qt's
    // own handling.
    if (auto* window = dynamic_cast<TopLevel*>(object)) return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}

// The widget has two owners, this object and its Qt parent. The guarded pointer turns null if the
// window deletes it first, and deleting null does nothing, so either may go first.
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
        // The bar may already have gone with its window; a position set after that is ignored.
        if (bar_) bar_->setValue(position);
    }

private:
    QPointer<BlockBar> bar_;
};

// Controls are made as children of the top-level widget, so deleting the window deletes them too.
// The objects handed out by the Add methods notice this through their guarded pointers.
class QtWindow : public backend::NativeWindow {
public:
    QtWindow(const backend::WindowDesc& desc, std::function<void()> onCloseRequest, const QIcon& icon)
        : window_(new TopLevel(std::move(onCloseRequest)))
    {
        // Only the boxes asked for go in the frame's hints; a fixed size
        // already rules out maximizing.
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        // The system menu and the close button come together: a window described without the menu
        // gets no close button either.
        if (desc.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (desc.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
        if (desc.maximizeBox) flags |= Qt::WindowMaximizeButtonHint;
        window_->setWindowFlags(flags);
        window_->setObjectName(QString::fromStdString(desc.name));
        window_->setWindowTitle(FromCodePage(desc.caption));
        if (!icon.isNull()) window_->setWindowIcon(icon);
        QPalette palette = window_->palette();
        // Both colours are resolved against the window's own palette, so a system colour kind
        // keeps following the style and only an Rgb kind overrides it.
        palette.setColor(QPalette::Window, Resolve(desc.color, palette));
        palette.setColor(QPalette::WindowText, Resolve(desc.font.color, palette));
        window_->setPalette(palette);
        window_->setAutoFillBackground(true);
        window_->setFont(ToQFont(desc.font));
        // move() on a window places its outer frame, which is what the
        // description's position means.
        window_->move(desc.left, desc.top);
        // This size is the client area without the frame, unlike the position above. A fixed size
        // sets the minimum and the maximum at once.
        if (desc.resizable) window_->resize(desc.clientWidth, desc.clientHeight);
        else window_->setFixedSize(desc.clientWidth, desc.clientHeight);
    }

    ~QtWindow() override { delete window_.data(); }

    QWidget* Widget() const { return window_.data(); }

    std::unique_ptr<backend::NativeControl> AddLabel(const backend::LabelDesc& desc) override
    {
        auto* label = new QLabel(window_);
        label->setObjectName(QString::fromStdString(desc.name));
        // Plain text keeps a caption that looks like markup from being interpreted; it is shown
        // letter for letter.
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
        // A child added to a window that is already visible stays hidden until shown. In a window
        // not yet shown, this only lets it appear together with the window.
        label->show();
        return std::make_unique<QtControl>(label);
    }

    std::unique_ptr<backend::NativeProgressBar> AddProgressBar(const backend::ProgressBarDesc& desc) override
    {
        auto* bar = new BlockBar(window_, desc.smooth);
        bar->setObjectName(QString::fromStdString(desc.name));
        // A bar has no text of its own, so a reader would announce nothing.
        bar->setAccessibleName(QString::fromStdString(desc.name));
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setTextVisible(false);
        // The range goes in before the value, because QProgressBar ignores a value outside its
        // range: a position of 150 would be lost against the default range of 0 to 100.
        bar->setRange(desc.min, desc.max);
        bar->setValue(desc.position);
        Place(*bar, desc.bounds);
        bar->show();
        return std::make_unique<QtProgressBar>(bar);
    }

    std::unique_ptr<backend::NativeControl> AddButton(const backend::ButtonDesc& desc,
                                                      std::function<void()> onClick) override
    {
        auto* button = new QPushButton(window_);
        button->setObjectName(QString::fromStdString(desc.name));
        button->setText(FromCodePage(desc.caption));
        button->setFont(ToQFont(desc.font));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Resolve(desc.font.color, palette));
        button->setPalette(palette);
        // Plain Enter presses the focused button, as on a dialog.
        button->setAutoDefault(true);
        // Without a tab stop the button takes the focus from neither the Tab key nor a click, but
        // it can still be clicked.
        button->setFocusPolicy(desc.tabStop ? Qt::StrongFocus : Qt::NoFocus);
        Place(*button, desc.bounds);
        // The callback moves into the connection and goes with the button, so it cannot be called
        // after the button is deleted. An empty callback makes a click do nothing.
        QObject::connect(button, &QPushButton::clicked, button, [onClick = std::move(onClick)] {
            if (onClick) onClick();
        });
        button->show();
        return std::make_unique<QtControl>(button);
    }

    void SetFocusControl(backend::NativeControl& control) override
    {
        // A control that is not a QtControl, or whose widget is already deleted, leaves the focus
        // where it is.
        auto* native = dynamic_cast<QtControl*>(&control);
        if (native == nullptr || native->Widget() == nullptr) return;
        // Given before the window is shown, this is the widget that takes the
        // focus each time the window becomes active.
        native->Widget()->setFocus(Qt::OtherFocusReason);
    }

    void Show() override
    {
        // Showing a window that is already visible changes nothing, so raising and activating are
        // asked for separately to bring it forward.
        window_->show();
        window_->raise();
        window_->activateWindow();
    }

private:
    QPointer<TopLevel> window_;
};

class QtTimer : public backend::NativeTimer {
public:
    // The keeper is the QTimer's parent, so a timer still alive when the backend goes is deleted
    // with the keeper.
    QtTimer(QObject* keeper, unsigned intervalMs, std::function<void()> onTick) : timer_(new QTimer(keeper))
    {
        // Qt's default coarse timers may stray by about five percent, which is 50 ms on a tick of
        // one second.
        timer_->setTimerType(Qt::PreciseTimer);
        // Qt takes the interval as an int. Clamping turns 3000000000 into 2147483647 instead of a
        // negative number.
        timer_->setInterval(static_cast<int>(std::min<unsigned>(intervalMs, INT_MAX)));
        // onTick must hold a callable, since it is called without a check.
        QObject::connect(timer_, &QTimer::timeout, timer_, [onTick = std::move(onTick)] { onTick(); });
        timer_->start();
    }

    // The core drops its timer from inside that timer's own tick, so the
    // QTimer may still be on the stack: stop it and let Qt free it later.
    ~QtTimer() override
    {
        // The pointer is null once the keeper has deleted the timer; there is nothing left to stop
        // then.
        if (!timer_) return;
        timer_->stop();
        // The QTimer lives on until the event loop deletes it, but once disconnected it can no
        // longer reach onTick.
        QObject::disconnect(timer_, nullptr, nullptr, nullptr);
        timer_->deleteLater();
    }

private:
    QPointer<QTimer> timer_;
};

// Owns the QApplication that windows, timers and boxes depend on, so the windows made here have to
// be destroyed before it. It is built on one thread, and the loop and the boxes run there as well.
class QtBackend : public backend::Backend {
public:
    QtBackend() : programPath_(ProgramPath())
    {
        // The core scales the window itself; a second scaling by Qt would
        // make everything too large. The display server is X11 whatever the
        // environment prefers, since that is what was checked at start.
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI"})
            qunsetenv(name);
        // Only the program's own name reaches Qt, so no argument can pick a
        // style, a platform or a geometry.
        argv_[0] = programPath_.data();
        // QApplication keeps a reference to argc and the pointers in argv, which is why both are
        // members and programPath_ must not change afterwards.
        argv_[1] = nullptr;
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Otherwise Qt would end the running loop by itself when the last window closes; ending it
        // is left to QuitLoop.
        QApplication::setQuitOnLastWindowClosed(false);
        // create gives null for a style it does not know, and Qt's default style then stays. The
        // application takes ownership of the style.
        if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
        keeper_ = std::make_unique<QObject>();
        QAccessible::installFactory(AccessibleTopLevel);
        // The icon is built from pixmaps, which need a living QApplication.
        LoadIcon();
    }

    ~QtBackend() override
    {
        // The order matters: remaining timers and the icon's pixmaps are released while the
        // QApplication still exists.
        keeper_.reset();
        icon_ = QIcon();
        app_.reset();
    }

    int ScreenPixelsPerInch() override
    {
        // Zero means not measured yet. The first call opens a display connection of its own; later
        // calls return the stored figure, so a density changed while the program runs is not
        // picked up.
        if (density_ == 0) density_ = DensityOfDefaultScreen();
        return density_;
    }

    int TextHeight(const backend::Font& font) override { return CellHeight(ToQFont(font)); }

    std::string ProgramFilePath() override { return programPath_; }

    std::optional<std::string> ResourceData(std::string_view name) override
    {
        // A resource without content gives an empty string, which differs from the nullopt for a
        // name that is not found.
        std::optional<std::string_view> data = EmbeddedResource(name);
        if (!data) return std::nullopt;
        return std::string(*data);
    }

    std::unique_ptr<backend::NativeWindow> NewWindow(const backend::WindowDesc& desc,
                                                     std::function<void()> onCloseRequest) override
    {
        return std::make_unique<QtWindow>(desc, std::move(onCloseRequest), icon_);
    }

    std::unique_ptr<backend::NativeTimer> StartTimer(unsigned intervalMs, std::function<void()> onTick) override
    {
        return std::make_unique<QtTimer>(keeper_.get(), intervalMs, std::move(onTick));
    }

    void RunLoop() override
    {
        QEventLoop loop;
        // Loops may nest: the outer one is remembered and put back, so QuitLoop ends the innermost
        // RunLoop.
        QEventLoop* outer = mainLoop_;
        mainLoop_ = &loop;
        // A quit asked for before any loop ran makes this call return at once. The request is then
        // used up, and the next RunLoop runs normally.
        if (!quitRequested_) loop.exec();
        quitRequested_ = false;
        mainLoop_ = outer;
    }

    void QuitLoop() override
    {
        // If a box is open, its own loop is running on top of this one, so RunLoop returns only
        // after the box has closed.
        if (mainLoop_ != nullptr) mainLoop_->quit();
        else quitRequested_ = true;
    }

    void ShowBox(backend::NativeWindow* owner, const std::string& text, const std::string& caption,
                 backend::BoxIcon icon) override
    {
        // A null owner, or one of another class, gives a box without a parent.
        auto* window = dynamic_cast<QtWindow*>(owner);
        QWidget* parent = window != nullptr ? window->Widget() : nullptr;
        QMessageBox box(icon == backend::BoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                        FromCodePage(caption), FromCodePage(text), QMessageBox::Ok, parent);
        box.setObjectName(icon == backend::BoxIcon::Error ? QStringLiteral("ErrorBox") : QStringLiteral("MessageBox"));
        box.setTextFormat(Qt::PlainText);
        // No input may reach any other window while a box is up, not only
        // its owner: that is what the program's boxes have always done.
        box.setWindowModality(Qt::ApplicationModal);
        // Changing the flags hides a visible window, so this is done before exec shows the box.
        box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
        box.setDefaultButton(QMessageBox::Ok);
        if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
            ok->setIcon(QIcon());
            ok->setObjectName(QStringLiteral("OK"));
        }
        // Escape and the close button count as OK, the only answer there is.
        box.setEscapeButton(QMessageBox::Ok);
        // exec returns once the box is dismissed. Its nested loop keeps delivering events, so
        // timers go on ticking and their callbacks can run while the caller waits here.
        box.exec();
    }

    // _exit skips destructors, atexit handlers and the flushing of stdio buffers, so output still
    // buffered is lost.
    [[noreturn]] void ExitProcessNow(int status) override { ::_exit(status); }

private:
    // An icon file holds each size in several colour depths; the window
    // gets every size once, in its deepest version.
    void LoadIcon()
    {
        std::optional<std::string_view> data = EmbeddedResource("MAINICON");
        // The header takes six bytes, and the count is read from its last two.
        if (!data || data->size() < 6) return;
        // Reads a little-endian 16-bit number: the bytes 20 01 (hex) give 0x0120, or 288. Callers
        // check the size first, and the unsigned casts keep bytes from 0x80 up from turning
        // negative.
        auto word = [&](size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>((*data)[at])) |
                   static_cast<unsigned>(static_cast<unsigned char>((*data)[at + 1])) << 8;
        };
        unsigned count = word(4);
        // Every directory entry must be present before the loop reads it: three entries need 6 +
        // 48 = 54 bytes.
        if (data->size() < 6 + 16 * static_cast<size_t>(count)) return;
        struct Choice {
            int index;
            unsigned depth;
        };
        std::map<std::pair<int, int>, Choice> best;
        for (unsigned i = 0; i < count; ++i) {
            size_t entry = 6 + 16 * static_cast<size_t>(i);
            int width = static_cast<unsigned char>((*data)[entry]);
            int height = static_cast<unsigned char>((*data)[entry + 1]);
            // The size bytes cannot hold 256, so the icon format writes it as 0.
            std::pair<int, int> size{width == 0 ? 256 : width, height == 0 ? 256 : height};
            unsigned depth = word(entry + 6);
            auto it = best.find(size);
            // Only a greater depth replaces an entry: of 16 by 16 pictures at 4, 8 and 32 bits the
            // last is kept, and among equals the first.
            if (it == best.end() || depth > it->second.depth) best[size] = Choice{static_cast<int>(i), depth};
        }
        QByteArray bytes(data->data(), static_cast<qsizetype>(data->size()));
        // The buffer reads from bytes without copying, so bytes has to outlive the buffer and the
        // reader.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "ico");
        QIcon icon;
        for (const auto& [size, choice] : best) {
            // A picture that cannot be reached or decoded is left out, and the other sizes are
            // still used.
            if (!reader.jumpToImage(choice.index)) continue;
            QImage image = reader.read();
            if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
        }
        if (icon.isNull()) return;
        icon_ = icon;
        QApplication::setWindowIcon(icon_);
    }

    std::string programPath_;
    int argc_ = 1;
    // The second entry is the null that ends an argument list.
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QObject> keeper_;
    QIcon icon_;
    // Points at a loop on RunLoop's stack, and is null whenever no RunLoop is active.
    QEventLoop* mainLoop_ = nullptr;
    bool quitRequested_ = false;
    int density_ = 0;
};

}  // namespace

int CellHeight(const QFont& font)
{
    // The leading between lines is left out, so the line spacing of a font can be larger than
    // this.
    QFontMetrics metrics(font);
    return metrics.ascent() + metrics.descent();
}

// A Qt pixel size is the font's em, which is exactly what a negative height
// asks for. A positive height is the whole cell, so search the em whose
// cell fits it.
QFont ToQFont(const backend::Font& desc)
{
    QFont font(FromCodePage(desc.name));
    font.setBold(desc.bold);
    font.setItalic(desc.italic);
    font.setUnderline(desc.underline);
    font.setStrikeOut(desc.strikeOut);
    if (desc.height < 0) {
        // A height of -13 gives an em of 13 pixels. A height of 0 takes neither branch and keeps
        // the default font's size.
        font.setPixelSize(-desc.height);
    } else if (desc.height > 0) {
        QFont probe = font;
        // Measuring at 1000 pixels makes rounding in the metrics negligible. If the cell there is
        // 1172, a height of 16 gives 16 * 1000 / 1172 = 13.65, so the search starts at 14 and
        // steps down if that cell is over 16.
        probe.setPixelSize(1000);
        int size = std::max(1, static_cast<int>(std::lround(desc.height * 1000.0 / std::max(1, CellHeight(probe)))));
        font.setPixelSize(size);
        while (size > 1 && CellHeight(font) > desc.height) font.setPixelSize(--size);
        // Bounded, in case a face's cell stops growing with its size.
        while (size < 4 * desc.height) {
            // The next size is tried on a copy, so font keeps the largest one found to fit.
            QFont larger = font;
            larger.setPixelSize(size + 1);
            if (CellHeight(larger) > desc.height) break;
            font = larger;
            ++size;
        }
    }
    return font;
}

// The core hands over Windows-1252 bytes. glibc's converter knows the code
// page except for the five bytes it leaves unassigned; the system the texts
// come from passes those through as the C1 control of the same number, and
// so do we.
QString FromCodePage(const std::string& bytes)
{
    iconv_t converter = ::iconv_open("UTF-8", "WINDOWS-1252");
    // Latin-1 agrees with Windows-1252 except for 0x80 to 0x9F, so most Western text survives
    // without a converter.
    if (converter == reinterpret_cast<iconv_t>(-1)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    std::string out;
    // A byte of this code page becomes at most three in UTF-8, as 0x80, the euro sign, does, so
    // one chunk has room for the whole text.
    std::vector<char> chunk(4 * bytes.size() + 8);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* dst = chunk.data();
        size_t dstLeft = chunk.size();
        size_t done = ::iconv(converter, &in, &inLeft, &dst, &dstLeft);
        // iconv moves its pointers past what it converted even when it stops at an error, so that
        // part is kept before the error is handled.
        out.append(chunk.data(), static_cast<size_t>(dst - chunk.data()));
        if (done == static_cast<size_t>(-1) && errno == EILSEQ) {
            unsigned char unassigned = static_cast<unsigned char>(*in);
            // Writes the byte's own number as two UTF-8 bytes: 0x81 becomes C2 81.
            out += static_cast<char>(0xC0 | (unassigned >> 6));
            out += static_cast<char>(0x80 | (unassigned & 0x3F));
            // Without stepping over the byte, the next round would stop at it again and the loop
            // would never end.
            ++in;
            --inLeft;
        } else if (done == static_cast<size_t>(-1)) {
            // Other errors end the conversion, and the text converted so far is returned.
            break;
        }
    }
    ::iconv_close(converter);
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

// "/usr/bin/tool" has its last slash at 8, so the name starts at 9; a path without a slash is
// returned whole.
std::string ProgramName()
{
    std::string path = ProgramPath();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a trial connection and closes it again. An empty result means the display could be opened;
// otherwise the text is a message ready to print.
std::string DisplayProblem()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return "cannot open display: DISPLAY is not set";
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return std::string("cannot open display ") + display;
    return {};
}

}  // namespace qtui

// Building the backend also builds the QApplication, of which Qt allows one at a time, so a second
// backend may only follow once the first is destroyed.
std::unique_ptr<backend::Backend> backend::CreateBackend() { return std::make_unique<qtui::QtBackend>(); }
