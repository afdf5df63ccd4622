/*
 * A process-wide Qt message handler drops one warning of the bridge and hands every other message
 * to the handler it replaced.
 */
#include "quiet_bridge.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace qtui::accessibility {

namespace {

constexpr const char* kBridgeCategory = "qt.accessibility.atspi";
constexpr const char* kUnansweredQuestion = "GetApplicationBusAddress";

// Set once, before the handler can be called, on whichever thread logs.
std::atomic<QtMessageHandler> earlier{nullptr};

bool Unanswered(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Type, category and text must all match: a critical message with the same text still gets
    // through.
    return type == QtWarningMsg && context.category != nullptr &&
           std::strcmp(context.category, kBridgeCategory) == 0 &&
           message.contains(QLatin1String(kUnansweredQuestion));
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (Unanswered(type, context, message)) return;
    QtMessageHandler next = earlier.load();
    // Null until the install below has returned and its result is stored; a message logged in
    // between goes to stderr.
    if (next != nullptr) next(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

void QuietUnansweredQuestions()
{
    static bool installed = false;
    // A second install would get Handle back as the earlier handler, and Handle would then call
    // itself without end.
    if (installed) return;
    installed = true;
    earlier.store(qInstallMessageHandler(Handle));
}

}  // namespace qtui::accessibility
