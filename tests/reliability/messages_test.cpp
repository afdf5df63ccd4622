// What of Qt's own messages reaches the terminal: advice only in a debug
// build, failures always, and a broken display connection ends the program
// with one line of its own.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGlobal>

#include <string>

#include "platform/qt/messages.h"
#include "platform/qt/x11/driver.h"

namespace {

#ifdef NDEBUG
constexpr bool kAdviceShown = false;
#else
constexpr bool kAdviceShown = true;
#endif

std::string StderrOf(void (*say)())
{
    testing::internal::CaptureStderr();
    say();
    return testing::internal::GetCapturedStderr();
}

// The handler keeps the first display it is given for the rest of the
// process, so every test shares one.
std::shared_ptr<qtui::X11Driver> Display()
{
    static auto display = std::make_shared<qtui::X11Driver>(":31999", 96, "");
    return display;
}

class QtMessages : public testing::Test {
protected:
    void SetUp() override { qtui::InstallMessageHandler(Display()); }
    void TearDown() override { Display()->Follow(nullptr); }
};

TEST_F(QtMessages, AdviceReachesTheTerminalOnlyInADebugBuild)
{
    struct Case {
        const char* what;
        void (*say)();
    };
    const Case cases[] = {
        {"debug", [] { qDebug("galejo-debug-message"); }},
        {"info", [] { qInfo("galejo-info-message"); }},
        {"warning", [] { qWarning("galejo-warning-message"); }},
    };
    for (const Case& c : cases) {
        std::string shown = StderrOf(c.say);
        bool seen = shown.find(std::string("galejo-") + c.what + "-message") != std::string::npos;
        EXPECT_EQ(seen, kAdviceShown) << c.what << " message, terminal got: " << shown;
    }
}

TEST_F(QtMessages, FailuresAlwaysReachTheTerminal)
{
    std::string shown = StderrOf([] { qCritical("galejo-critical-message"); });
    EXPECT_NE(shown.find("galejo-critical-message"), std::string::npos) << shown;
    EXPECT_DEATH(qFatal("galejo-fatal-message"), "galejo-fatal-message");
}

TEST_F(QtMessages, InstallingTwiceKeepsQtsOwnOutput)
{
    qtui::InstallMessageHandler(Display());
    std::string shown = StderrOf([] { qCritical("galejo-critical-again"); });
    EXPECT_NE(shown.find("galejo-critical-again"), std::string::npos) << shown;
}

TEST_F(QtMessages, ABrokenDisplayConnectionEndsTheProgramWithOneLine)
{
    // A display nobody serves gives a connection already in error, as Qt's
    // is once the server has gone.
    xcb_connection_t* broken = xcb_connect(":31999", nullptr);
    ASSERT_NE(xcb_connection_has_error(broken), 0);
    Display()->Follow(broken);
    EXPECT_EXIT(qWarning("The X11 connection broke"), testing::ExitedWithCode(1),
                "^galejo_qt_messages_tests: lost the connection to display :31999\n$");
    EXPECT_EXIT(qCritical("anything at all"), testing::ExitedWithCode(1), "lost the connection to display");
    Display()->Follow(nullptr);
    std::string shown = StderrOf([] { qCritical("galejo-after-unwatching"); });
    EXPECT_NE(shown.find("galejo-after-unwatching"), std::string::npos) << shown;
    xcb_disconnect(broken);
}

}  // namespace
