#include "messages.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/bus/listener.h"
#include "program_path.h"
#include "start_guard.h"
#include "platform/qt/wayland/display.h"

namespace qtui {

namespace {

#ifdef NDEBUG
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

std::atomic<xcb_connection_t*> watched{nullptr};
QtMessageHandler qtDefault = nullptr;

// The line a lost display leaves, formatted now: once the server is gone,
// every moment spent before the process ends is a chance for another
// thread to trip over the broken connection.
std::string& LostDisplayLine()
{
    static std::string line;
    return line;
}

}  // namespace

[[noreturn]] void EndForLostDisplay()
{
    // Qt's threads may each find the connection broken; one line is enough,
    // and the others wait for the end it brings.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;) ::pause();
    desktop_bus::RemoveRelayFilesNow();
    const std::string& line = LostDisplayLine();
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;  // nothing better to do if even that fails
    ::_exit(1);
}

namespace {

// Asking the compositor costs a round trip on the thread that logs: only
// the Wayland plugin's own word on a broken connection pays it, every other
// message looks at the connection without sending anything.
bool SaysConnectionBroke(const QString& message)
{
    return message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

// The Wayland plugin is told to load no client buffer integration (see
// ForgetWaylandSettings), and says so in two lines when it starts: the
// program's own choice, not news for whoever runs it.
bool AboutOurBufferChoice(const QMessageLogContext& context, const QString& message)
{
    return context.category != nullptr && std::strcmp(context.category, "qt.qpa.wayland") == 0 &&
           (message.startsWith(QLatin1String("Failed to load client buffer integration:")) ||
            message.startsWith(QLatin1String("Available client buffer integrations:")));
}

bool DisplayLost(bool ask)
{
    xcb_connection_t* connection = watched.load();
    return (connection != nullptr && xcb_connection_has_error(connection) != 0) || CompositorLost(ask) ||
           CheckedConnectionHungUp(ask ? 500 : 0);
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt tells of a broken connection and then calls exit(), which would run
    // static destructors under the event loop that is still on the stack.
    // A fatal message aborts next: worth the wait for a server that is
    // going, while Qt still connects ("no Qt platform plugin could be
    // initialized").
    if (DisplayLost(type == QtFatalMsg || SaysConnectionBroke(message))) EndForLostDisplay();
    bool failure = type == QtCriticalMsg || type == QtFatalMsg;
    if (kReleaseBuild && !failure) return;
    if (AboutOurBufferChoice(context, message)) return;
    if (qtDefault != nullptr) qtDefault(type, context, message);
}

}  // namespace

void InstallMessageHandler()
{
    if (LostDisplayLine().empty()) {
        const char* display = std::getenv("DISPLAY");
        std::string name = OnWayland() ? "Wayland display " + WaylandDisplayName()
                                       : std::string("display ") + (display != nullptr ? display : "");
        LostDisplayLine() = ProgramName() + ": lost the connection to " + name + "\n";
        // Should Qt ever end the process for a lost display without a word
        // first, the end it calls still gets the program's own line.
        std::atexit([] {
            if (DisplayLost(true)) EndForLostDisplay();
        });
    }
    QtMessageHandler previous = qInstallMessageHandler(Handle);
    if (previous != Handle) qtDefault = previous;
}

void WatchDisplayConnection(xcb_connection_t* connection) { watched.store(connection); }

}  // namespace qtui
