/*
 * Tests how runProgram sequences a TForm_backup's display with its controller's show handler,
 * using ScriptedController to script the handler and count calls. The handler runs before the
 * window is on screen and at most once. A close request made there ends the program right after
 * the display. A Failure thrown there is shown in a box before the window appears, after which the
 * window waits for Ctrl+S. LoopWatchdog turns a hang into a failed expectation instead of a stuck
 * run.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app/backup_form.h"
#include "app/program.h"
#include "platform/failure.h"
#include "tests/app/window_test_support.h"

namespace tervalo::test {
namespace {

// Both cases close the window from inside the handler; the exit status comes from
// ScriptedController::exitStatus, so archiveWritten true gives 0 and false gives 1.
TEST(ShowSequence, CloseRequestedInTheShowHandlerEndsTheProgramRightAfterTheDisplay) {
    struct Case {
        bool archiveWritten;
        int exitStatus;
    };
    for (const Case& c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.archiveWritten);
        ScriptedController controller;
        bool onScreenDuringShow = true;
        controller.archiveWritten = c.archiveWritten;
        controller.onShow = [&](FormView& form) {
            // Recorded here because the window is expected to reach the screen only after the
            // handler returns.
            onScreenDuringShow = onScreen(dynamic_cast<const QWidget&>(form));
            form.closeWindow();
            // Appending after closeWindow checks that the close request only marks the end and
            // does not cut the handler short: this line must be the last log line.
            form.appendLogLine(QStringLiteral("depois do fechamento"));
        };
        TForm_backup form(controller);
        LoopWatchdog watchdog;
        int status = -1;
        // Standard output of the run is redirected so it stays out of the test log; the captured
        // bytes are not checked.
        captureOutput(1, [&] { status = runProgram(form, controller); });
        EXPECT_EQ(status, c.exitStatus);
        // The watchdog firing would mean runProgram entered the event loop even though the end was
        // already requested.
        EXPECT_FALSE(watchdog.fired()) << "the event loop ran although the end was requested";
        EXPECT_EQ(controller.shows, 1);
        EXPECT_FALSE(onScreenDuringShow);
        EXPECT_TRUE(onScreen(form));
        EXPECT_TRUE(form.endRequested());
        EXPECT_EQ(form.runLogLines().last(), QStringLiteral("depois do fechamento"));
    }
}

TEST(ShowSequence, FailureInTheShowHandlerIsReportedFirstThenTheWindowStaysUntilCtrlS) {
    ScriptedController controller;
    controller.onShow = [](FormView&) { throw Failure(QStringLiteral("Arquivo ERP.INI ausente")); };
    TForm_backup form(controller);
    // Watching the form lets each recorded box tell whether the form was on screen when the box
    // appeared.
    BoxAnswerer answerer(&form);
    LoopWatchdog watchdog;
    // Runs once the event loop is up, that is, once the window is displayed and waiting.
    QTimer::singleShot(0, &form, [&form] { QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier); });
    // Status 1 because archiveWritten keeps its default of false.
    EXPECT_EQ(runProgram(form, controller), 1);
    EXPECT_FALSE(watchdog.fired());
    ASSERT_EQ(answerer.boxes().size(), 1);
    // The shown text is the failure's message with a full stop added.
    EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("Arquivo ERP.INI ausente."));
    // The failure is reported before the window is displayed.
    EXPECT_FALSE(answerer.boxes()[0].windowOnScreen);
    EXPECT_TRUE(form.endRequested());
}

// A headless run returns without waiting, after which the frame's centre must equal the centre of
// the screen's available geometry.
TEST(ShowSequence, WindowIsCentredInTheWorkArea) {
    ScriptedController controller;
    TForm_backup form(controller, Presentation::Headless);
    EXPECT_EQ(runProgram(form, controller), 1);
    const QRect area = form.screen()->availableGeometry();
    EXPECT_EQ(form.frameGeometry().center(), area.center());
}

// Headless means runProgram returns where an interactive window would wait; no end was requested,
// and the handler still ran once.
TEST(ShowSequence, HeadlessEndsWhereTheWindowWouldWaitForAPerson) {
    ScriptedController controller;
    TForm_backup form(controller, Presentation::Headless);
    LoopWatchdog watchdog;
    EXPECT_EQ(runProgram(form, controller), 1);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_FALSE(form.endRequested());
    EXPECT_EQ(controller.shows, 1);
}

// Showing again after hiding must not call FormShow a second time.
TEST(ShowSequence, TheShowHandlerRunsOnce) {
    ScriptedController controller;
    TForm_backup form(controller, Presentation::Headless);
    form.show();
    form.hide();
    form.show();
    EXPECT_EQ(controller.shows, 1);
}

// Platform plugin names decide the presentation: offscreen and minimal count as headless, xcb and
// wayland as interactive.
TEST(ShowSequence, PlatformDecidesWhetherAPersonCanSeeTheWindow) {
    EXPECT_EQ(presentationFor(QStringLiteral("offscreen")), Presentation::Headless);
    EXPECT_EQ(presentationFor(QStringLiteral("minimal")), Presentation::Headless);
    EXPECT_EQ(presentationFor(QStringLiteral("xcb")), Presentation::Interactive);
    EXPECT_EQ(presentationFor(QStringLiteral("wayland")), Presentation::Interactive);
}

}  // namespace
}  // namespace tervalo::test
