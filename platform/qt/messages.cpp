#include "messages.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <string>

#include "platform/linux/ending/lost_display.h"
#include "program_path.h"

namespace qtui {

namespace {

#ifdef NDEBUG
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

QtMessageHandler qtDefault = nullptr;

// The display watched for the rest of the process: the exit handler that
// asks it runs after everything else of the program has gone.
std::shared_ptr<const DisplayDriver>& WatchedDisplay()
{
    static std::shared_ptr<const DisplayDriver> display;
    return display;
}

bool DisplayLost(bool ask)
{
    const std::shared_ptr<const DisplayDriver>& display = WatchedDisplay();
    return display != nullptr && display->Lost(ask);
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const DisplayDriver* display = WatchedDisplay().get();
    // Qt tells of a broken connection and then calls exit(), which would run
    // static destructors under the event loop that is still on the stack.
    // Asking the display may cost a round trip on the thread that logs: only
    // Qt's own word on a broken connection pays it, and a fatal message,
    // which aborts next (while Qt still connects, "no Qt platform plugin
    // could be initialized"); every other message looks at the connection
    // without sending anything.
    if (display != nullptr && display->Lost(type == QtFatalMsg || display->TellsOfBreak(message)))
        ending::EndForLostDisplay();
    bool failure = type == QtCriticalMsg || type == QtFatalMsg;
    if (kReleaseBuild && !failure) return;
    if (display != nullptr && display->ReportsOwnChoice(context, message)) return;
    if (qtDefault != nullptr) qtDefault(type, context, message);
}

}  // namespace

void InstallMessageHandler(std::shared_ptr<const DisplayDriver> display)
{
    if (WatchedDisplay() == nullptr && display != nullptr) {
        ending::SetLostDisplayLine(ProgramName() + ": lost the connection to " + display->Name() + "\n");
        WatchedDisplay() = std::move(display);
        // Should Qt ever end the process for a lost display without a word
        // first, the end it calls still gets the program's own line.
        std::atexit([] {
            if (DisplayLost(true)) ending::EndForLostDisplay();
        });
    }
    QtMessageHandler previous = qInstallMessageHandler(Handle);
    if (previous != Handle) qtDefault = previous;
}

}  // namespace qtui
