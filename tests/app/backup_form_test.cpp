/*
 * Tests the Qt window TForm_backup: the place, size, text and font of each named control, the
 * window flags and fonts, and the pictures and glyphs. It also covers the timer and the hidden
 * shortcut menu, the run log, progress clamping, Confirm, the Logs toggle, the Alt+F4 and Ctrl+S
 * shortcuts, and the error report. The window is driven through a ScriptedController, which counts
 * Confirm clicks and runs onConfirm with the form as its FormView. BoxAnswerer records the message
 * boxes that appear, LoopWatchdog watches the tests that run the event loop, and captureOutput
 * collects what is written to descriptor 1 or 2.
 */
#include "app/backup_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "app/float_progress_bar.h"
#include "app/picture_box.h"
#include "app/speed_button.h"
#include "platform/failure.h"
#include "tests/app/window_test_support.h"

namespace tervalo::test {
namespace {

// Looks a control up by object name. When none is found it adds a failure and returns nullptr, so
// the test still reports its other checks.
template <class T>
T* control(const TForm_backup& form, const char* name) {
    T* found = form.findChild<T*>(QString::fromUtf8(name));
    if (found == nullptr) ADD_FAILURE() << "no control " << name;
    return found;
}

// Converts UTF-8 literals, including accented captions, into a QStringList.
QStringList strings(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list << QString::fromUtf8(text);
    return list;
}

// The single line the run log holds before anything is appended.
QString initialRunLogLine() {
    return QString::fromUtf8("Clique no botão REALZIAR BACKUP para iniciar o processo.");
}

// Each test gets a fresh controller and window. The form is declared after the controller because
// it is built with it.
class BackupFormTest : public ::testing::Test {
protected:
    ScriptedController controller;
    TForm_backup form{controller};
};

// --- layout ------------------------------------------------------------------------------------

struct ControlRow {
    const char* name;
    // When the width is negative, the test expects the control's sizeHint instead of this size.
    QRect place;  // width and height -1: sized to its text
    bool visible;
    const char* text;
    // The expected font pixel size, checked together with bold.
    int pixelSize;
    bool bold;
};

// For each row the test checks the position and then either the given size or sizeHint. It reads
// the text from whichever of label, button or progress bar the control is, then checks the font.
TEST_F(BackupFormTest, EveryControlHasItsPlaceSizeVisibilityTextAndFont) {
    const std::vector<ControlRow> rows = {
        {"imgFundo", {0, 0, 556, 290}, true, nullptr, 11, false},
        {"imgLogo", {39, 70, 379, 61}, true, nullptr, 11, false},
        {"pbProgresso", {15, 207, 526, 21}, true, "50%", 11, false},
        {"lblStatus", {39, 180, -1, -1}, true, "Realizando backup da base de dados...", 13, false},
        {"Label2", {39, 246, -1, -1}, true, "Por favor aguarde...", 16, true},
        {"Panel1", {0, 290, 556, 48}, true, nullptr, 11, false},
        {"btnLogs", {3, 3, 272, 42}, true, "Logs", 20, false},
        {"btnConfirmar", {281, 3, 272, 42}, true, "Confirmar", 20, false},
        {"lbLogs", {3, 341, 550, 342}, false, nullptr, 13, false},
        {"ListBox1", {439, 89, 42, 42}, false, nullptr, 11, false},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* widget = control<QWidget>(form, row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->pos(), row.place.topLeft());
        if (row.place.width() < 0) {
            EXPECT_EQ(widget->size(), widget->sizeHint());
        } else {
            EXPECT_EQ(widget->size(), row.place.size());
        }
        // isHidden is used because the form is never shown here, so isVisible would be false for
        // every control.
        EXPECT_EQ(!widget->isHidden(), row.visible);
        if (row.text != nullptr) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            else if (auto* bar = qobject_cast<QProgressBar*>(widget))
                text = bar->text();
            EXPECT_EQ(text, QString::fromUtf8(row.text));
        }
        EXPECT_EQ(widget->font().pixelSize(), row.pixelSize);
        EXPECT_EQ(widget->font().bold(), row.bold);
    }
}

// The window is fixed at 556 by 686, with minimum equal to maximum. It has a title bar but no
// system menu, minimise, maximise or close buttons, and it carries an icon.
TEST_F(BackupFormTest, WindowIsFixedWithTitleBarOnlyAndTheSystemsCaption) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tervalo do sistema [EMPRESA 1]"));
    EXPECT_EQ(form.size(), QSize(556, 686));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::Window);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        EXPECT_FALSE(flags & button) << button;
    EXPECT_FALSE(form.windowIcon().availableSizes().isEmpty());
}

TEST_F(BackupFormTest, FontsAreTheNamedOnesOrTheirDebianStandIns) {
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_TRUE(strings({"Tahoma", "DejaVu Sans"}).contains(QFontInfo(form.font()).family()))
        << QFontInfo(form.font()).family().toStdString();
    const QFont label = control<QLabel>(form, "lblStatus")->font();
    EXPECT_EQ(label.families().value(0), QStringLiteral("Segoe UI"));
    EXPECT_TRUE(strings({"Segoe UI", "Open Sans", "DejaVu Sans"}).contains(QFontInfo(label).family()))
        << QFontInfo(label).family().toStdString();
}

// children() lists widgets in creation order, and Qt paints later siblings above earlier ones, so
// this order is also the stacking order. Widgets that are windows, such as the popup menu, are
// left out.
TEST_F(BackupFormTest, ControlsAreCreatedInOrderEachAboveTheOnesBefore) {
    QStringList order;
    for (QObject* child : form.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && !widget->isWindow()) order << widget->objectName();
    }
    EXPECT_EQ(order, strings({"imgFundo", "imgLogo", "pbProgresso", "lblStatus", "Label2", "Panel1", "lbLogs",
                              "ListBox1"}));
    QStringList buttons;
    for (QObject* child : control<QWidget>(form, "Panel1")->children()) buttons << child->objectName();
    EXPECT_EQ(buttons, strings({"btnLogs", "btnConfirmar"}));
}

// The background is drawn from the top left and disabled. The logo has alpha, is centred and takes
// no focus. Logs is a checkable button that starts unchecked, while Confirm is not checkable.
TEST_F(BackupFormTest, PicturesGlyphsAndListSettings) {
    auto* background = control<PictureBox>(form, "imgFundo");
    EXPECT_EQ(background->picture().size(), QSize(552, 286));
    EXPECT_EQ(background->placement(), PictureBox::Placement::TopLeft);
    EXPECT_FALSE(background->isEnabled());
    auto* logo = control<PictureBox>(form, "imgLogo");
    EXPECT_EQ(logo->picture().size(), QSize(378, 52));
    EXPECT_TRUE(logo->picture().hasAlphaChannel());
    EXPECT_EQ(logo->placement(), PictureBox::Placement::Centred);
    EXPECT_EQ(logo->focusPolicy(), Qt::NoFocus);

    auto* logs = control<SpeedButton>(form, "btnLogs");
    auto* confirm = control<SpeedButton>(form, "btnConfirmar");
    EXPECT_EQ(logs->glyph().size(), QSize(16, 16));
    EXPECT_EQ(confirm->glyph().size(), QSize(24, 24));
    EXPECT_TRUE(logs->isCheckable());
    EXPECT_FALSE(logs->isChecked());
    EXPECT_FALSE(confirm->isCheckable());

    auto* runLog = control<QListWidget>(form, "lbLogs");
    EXPECT_EQ(form.runLogLines(), QStringList{initialRunLogLine()});
    // Each run-log row is 17 pixels high.
    EXPECT_EQ(runLog->sizeHintForRow(0), 17);
    for (const char* name : {"pbProgresso", "lbLogs", "ListBox1", "btnLogs", "btnConfirmar"})
        EXPECT_EQ(control<QWidget>(form, name)->focusPolicy(), Qt::NoFocus) << name;
}

// The 500 ms timer runs from construction. The menu holds exactly two actions, both hidden but
// carrying the Alt+F4 and Ctrl+S shortcuts.
TEST_F(BackupFormTest, TimerAndHiddenShortcutItems) {
    auto* timer = control<QTimer>(form, "Timer1");
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(timer->isActive());

    auto* menu = control<QMenu>(form, "PopupMenu1");
    ASSERT_EQ(menu->actions().size(), 2);
    struct Item {
        const char* name;
        const char* caption;
        QKeySequence shortcut;
    };
    const std::vector<Item> items = {{"Sair1", "Sair", QKeySequence(Qt::ALT | Qt::Key_F4)},
                                     {"Fecharforado1", "Fechar forçado", QKeySequence(Qt::CTRL | Qt::Key_S)}};
    for (size_t i = 0; i < items.size(); ++i) {
        QAction* action = menu->actions().at(static_cast<int>(i));
        EXPECT_EQ(action->objectName(), QString::fromUtf8(items[i].name));
        EXPECT_EQ(action->text(), QString::fromUtf8(items[i].caption));
        EXPECT_EQ(action->shortcut(), items[i].shortcut);
        EXPECT_FALSE(action->isVisible());
    }
}

// --- run log, progress, Confirm ----------------------------------------------------------------

TEST_F(BackupFormTest, AppendedLinesAreEntriesNeitherShownNorScrolledAndGoToStandardOutput) {
    // Appended lines, including an empty one, become list entries while the list stays hidden with
    // no row selected. Each line also goes to standard output in UTF-8, followed by "\n".
    auto* runLog = control<QListWidget>(form, "lbLogs");
    const QByteArray out = captureOutput(1, [&] {
        form.appendLogLine(QString::fromUtf8("Origem: /opt/erp/backup/backup.sql"));
        form.appendLogLine(QString());
        form.appendLogLine(QString::fromUtf8("Excluíndo arquivo"));
    });
    EXPECT_EQ(form.runLogLines(),
              QStringList{initialRunLogLine()} +
                  strings({"Origem: /opt/erp/backup/backup.sql", "", "Excluíndo arquivo"}));
    EXPECT_TRUE(runLog->isHidden());
    EXPECT_EQ(runLog->currentRow(), -1);
    EXPECT_EQ(out, QByteArray("Origem: /opt/erp/backup/backup.sql\n\nExclu\xc3\xadndo arquivo\n"));
}

TEST_F(BackupFormTest, TimerSelectsTheLastLine) {
    // QTRY_COMPARE waits for the real timer to select row 0, the initial line.
    auto* runLog = control<QListWidget>(form, "lbLogs");
    // The real timer, with the initial line alone.
    QTRY_COMPARE(runLog->currentRow(), 0);
    EXPECT_TRUE(runLog->item(0)->isSelected());

    captureOutput(1, [&] {
        form.appendLogLine(QStringLiteral("um"));
        form.appendLogLine(QString());
    });
    // Calling Timer1Timer directly selects the last row, here the empty line at index 2, and only
    // that row.
    form.Timer1Timer();
    EXPECT_EQ(runLog->currentRow(), 2);
    ASSERT_EQ(runLog->selectedItems().size(), 1);
    EXPECT_EQ(runLog->selectedItems().first()->text(), QString());
}

// Each case starts from a new window at 50 of 100, shown as "50%". Positions are clamped to 0 and
// the maximum, and the text drops the fraction, so 80.5 reads "80%". Advancing adds 1, so 1 of 50
// reads "2%". Lowering the maximum to 20 pulls a position of 50 down to 20.
TEST_F(BackupFormTest, ProgressIsClampedToZeroAndTheMaximum) {
    struct Case {
        const char* what;
        std::function<void(TForm_backup&)> act;
        double position;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"as created", [](TForm_backup&) {}, 50, "50%"},
        {"inside the range", [](TForm_backup& f) { f.setProgressPosition(80.5); }, 80.5, "80%"},
        {"above the maximum", [](TForm_backup& f) { f.setProgressPosition(150); }, 100, "100%"},
        {"below zero", [](TForm_backup& f) { f.setProgressPosition(-5); }, 0, "0%"},
        {"advance at the maximum",
         [](TForm_backup& f) {
             f.setProgressMaximum(50);
             f.setProgressPosition(50);
             f.advanceProgress();
         },
         50, "100%"},
        {"advance from zero of 50",
         [](TForm_backup& f) {
             f.setProgressPosition(0);
             f.setProgressMaximum(50);
             f.advanceProgress();
         },
         1, "2%"},
        {"maximum lowered under the position", [](TForm_backup& f) { f.setProgressMaximum(20); }, 20, "100%"},
    };
    // A new controller and window per case keep one case's progress from carrying into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedController fresh;
        TForm_backup window(fresh);
        c.act(window);
        EXPECT_DOUBLE_EQ(window.progressPosition(), c.position);
        EXPECT_EQ(control<QProgressBar>(window, "pbProgresso")->text(), QString::fromUtf8(c.shown));
    }
}

// The first click reaches the controller. After disableConfirm the button is greyed and the next
// click is not counted.
TEST_F(BackupFormTest, DisabledConfirmIgnoresClicks) {
    form.show();
    auto* confirm = control<QAbstractButton>(form, "btnConfirmar");
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(controller.confirms, 1);
    form.disableConfirm();
    EXPECT_FALSE(confirm->isEnabled());
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(controller.confirms, 1);
}

// --- Logs toggle -------------------------------------------------------------------------------

TEST_F(BackupFormTest, LogsToggleShowsAndHidesTheRunLogAndSetsTheOuterHeight) {
    // Clicking Logs alternates between showing the run log, with an outer height of 780, and
    // hiding it, at 370. The width stays 556 and the window does not move.
    form.show();
    auto* logs = control<QAbstractButton>(form, "btnLogs");
    auto* runLog = control<QListWidget>(form, "lbLogs");
    const QPoint position = form.pos();
    struct Step {
        bool shown;
        int outerHeight;
    };
    for (const Step& step : {Step{true, 780}, Step{false, 370}, Step{true, 780}}) {
        QTest::mouseClick(logs, Qt::LeftButton);
        EXPECT_EQ(runLog->isVisible(), step.shown);
        EXPECT_EQ(logs->isChecked(), step.shown);
        EXPECT_EQ(form.frameGeometry().height(), step.outerHeight);
        EXPECT_EQ(form.width(), 556);
        EXPECT_EQ(form.pos(), position);
    }
    // Shown, the run log fills the client area below the button row less 3-pixel margins.
    EXPECT_EQ(runLog->geometry(), QRect(3, 341, 550, form.height() - 344));
}

// --- shortcuts ---------------------------------------------------------------------------------

TEST_F(BackupFormTest, AltF4ShowsTheMessageEveryTimeAndTheWindowStays) {
    // Each Alt+F4 shows the same single-button box without an icon. The window stays open and no
    // end is requested.
    form.show();
    BoxAnswerer answerer;
    QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
    QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
    ASSERT_EQ(answerer.boxes().size(), 2);
    for (const BoxAnswerer::Box& box : answerer.boxes()) {
        EXPECT_EQ(box.text, QString::fromUtf8("A tela não pode ser fechada até você realizar o backup."));
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.buttonCount, 1);
        EXPECT_EQ(box.title, QStringLiteral("app_window_tests"));
    }
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.endRequested());
}

// The key is sent from inside the event loop. exec returning 0 with the watchdog unfired means
// Ctrl+S itself ended the loop.
TEST_F(BackupFormTest, CtrlSEndsTheProgram) {
    form.show();
    LoopWatchdog watchdog;
    QTimer::singleShot(0, &form, [this] { QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_TRUE(form.endRequested());
}

// Ctrl+Shift+S, Ctrl+Alt+S, a plain S and a plain F4 must none of them end the program.
TEST_F(BackupFormTest, OtherModifiersWithSDoNotClose) {
    form.show();
    LoopWatchdog watchdog;
    QTimer::singleShot(0, &form, [this] {
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(&form, Qt::Key_S);
        QTest::keyClick(&form, Qt::Key_F4);
        // Queued after any quit the keys could have asked for: 7 means none came first.
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_FALSE(form.endRequested());
}

// The handler presses Ctrl+S mid-run and pumps messages twice, yet still appends its line
// afterwards. The loop ends only after the handler returns, which the last log line confirms.
TEST_F(BackupFormTest, CtrlSDuringARunEndsTheProgramOnlyAfterTheRun) {
    form.show();
    controller.onConfirm = [this](FormView& f) {
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        f.pumpMessages();
        f.pumpMessages();
        f.appendLogLine(QStringLiteral("depois do Ctrl+S"));
    };
    LoopWatchdog watchdog;
    QTimer::singleShot(0, &form, [this] {
        captureOutput(
            1, [this] { QTest::mouseClick(control<QAbstractButton>(form, "btnConfirmar"), Qt::LeftButton); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_TRUE(form.endRequested());
    EXPECT_EQ(form.runLogLines().last(), QStringLiteral("depois do Ctrl+S"));
}

// --- the error report --------------------------------------------------------------------------

TEST_F(BackupFormTest, FailuresLeavingAHandlerGoToTheErrorBoxAndAbortIsSilent) {
    // A Failure is shown with a full stop added, and a standard exception's text ("disk full!") is
    // shown as it is. Either way the box has the Critical icon and one button. Abort shows
    // nothing, and the window stays open with no end requested.
    form.show();
    struct Case {
        const char* what;
        std::function<void()> fail;
        const char* shown;  // nullptr: no box
    };
    const std::vector<Case> cases = {
        {"failure", [] { throw Failure(QString::fromUtf8("Não foi possível conectar")); },
         "Não foi possível conectar."},
        {"standard exception", [] { throw std::runtime_error("disk full!"); }, "disk full!"},
        {"silent abort", [] { throw Abort(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is captured by reference; it outlives the click because the vector holding it
        // does.
        controller.onConfirm = [&c](FormView&) { c.fail(); };
        BoxAnswerer answerer;
        QTest::mouseClick(control<QAbstractButton>(form, "btnConfirmar"), Qt::LeftButton);
        if (c.shown == nullptr) {
            EXPECT_TRUE(answerer.boxes().isEmpty());
            continue;
        }
        ASSERT_EQ(answerer.boxes().size(), 1);
        EXPECT_EQ(answerer.boxes()[0].text, QString::fromUtf8(c.shown));
        EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answerer.boxes()[0].buttonCount, 1);
        EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("app_window_tests"));
    }
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.endRequested());
}

// In Headless presentation the same report text, plus a newline, goes to standard error, and no
// box is shown.
TEST(BackupFormHeadless, ErrorReportGoesToStandardErrorWithTheSameText) {
    ScriptedController controller;
    controller.onConfirm = [](FormView&) { throw Failure(QString::fromUtf8("Sem conexão com o servidor")); };
    TForm_backup form(controller, Presentation::Headless);
    form.show();
    BoxAnswerer answerer;
    const QByteArray reported = captureOutput(2, [&] {
        QTest::mouseClick(form.findChild<QAbstractButton*>(QStringLiteral("btnConfirmar")), Qt::LeftButton);
    });
    EXPECT_EQ(QString::fromUtf8(reported), QString::fromUtf8("Sem conexão com o servidor.\n"));
    EXPECT_TRUE(answerer.boxes().isEmpty());
}

}  // namespace
}  // namespace tervalo::test
