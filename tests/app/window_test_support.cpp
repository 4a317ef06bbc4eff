/*
 * Helpers for the window tests. They answer modal message boxes, stop a runaway event loop,
 * capture a file descriptor's output, and tell whether a widget's native window is visible. The
 * two timer-based helpers start at construction but act only while an event loop processes their
 * timers.
 */
#include "tests/app/window_test_support.h"

#include <cstdio>

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryFile>
#include <QWindow>

namespace tervalo::test {

BoxAnswerer::BoxAnswerer(const QWidget* watched) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, watched] {
        // Polled every 10 ms; only a modal QMessageBox is recorded, and any other modal widget is
        // left alone.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        boxes_.append({box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size()),
                       watched != nullptr && onScreen(*watched)});
        // Pressing OK when there is one, and rejecting otherwise, closes the box either way, so a
        // box never blocks the test.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    timer_.start();
}

LoopWatchdog::LoopWatchdog() {
    timer_.setSingleShot(true);
    timer_.setInterval(20000);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        fired_ = true;
        QCoreApplication::exit(99);
    });
    timer_.start();
}

QByteArray captureOutput(int fd, const std::function<void()>& body) {
    QTemporaryFile file;
    if (!file.open()) return {};
    // Flushing before and after the swap sends buffered stdio output to the target that was in
    // place when it was written.
    std::fflush(nullptr);
    const int saved = dup(fd);
    dup2(file.handle(), fd);
    body();
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    file.seek(0);
    return file.readAll();
}

bool onScreen(const QWidget& window) {
    // A widget that never had a native window counts as not on screen.
    return window.windowHandle() != nullptr && window.windowHandle()->isVisible();
}

}  // namespace tervalo::test
