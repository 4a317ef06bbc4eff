#pragma once

#include <functional>

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include "app/backup_form.h"
#include "app/form_controller.h"

namespace tervalo::test {

// Presses OK on every modal message box as soon as it is up, recording what each one showed.
class BoxAnswerer {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttonCount = 0;
        bool windowOnScreen = false;  // whether the watched window was displayed when the box came
    };

    explicit BoxAnswerer(const QWidget* watched = nullptr);
    const QList<Box>& boxes() const { return boxes_; }

private:
    QTimer timer_;
    QList<Box> boxes_;
};

// Ends QCoreApplication::exec() with status 99 if nothing else ends it, so a fault cannot hang
// the test run; fired() tells the test that the loop did not end by itself.
class LoopWatchdog {
public:
    LoopWatchdog();
    bool fired() const { return fired_; }

private:
    QTimer timer_;
    bool fired_ = false;
};

// What a test wants the show handler and the Confirm button to do.
class ScriptedController : public FormController {
public:
    std::function<void(FormView&)> onShow = [](FormView&) {};
    std::function<void(FormView&)> onConfirm = [](FormView&) {};
    int shows = 0;
    int confirms = 0;
    bool archiveWritten = false;

    void FormShow(FormView& form) override {
        ++shows;
        onShow(form);
    }
    void btnConfirmarClick(FormView& form) override {
        ++confirms;
        onConfirm(form);
    }
    int exitStatus() const override { return archiveWritten ? 0 : 1; }
};

// Runs body with the file descriptor (1 or 2) redirected, and returns what was written to it.
QByteArray captureOutput(int fd, const std::function<void()>& body);

bool onScreen(const QWidget& window);

}  // namespace tervalo::test
