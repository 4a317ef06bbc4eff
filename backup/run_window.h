#pragma once

#include <QString>

namespace tervalo {

// What the backup run may do to the window. The window implements it; tests pass a recorder.
class RunWindow {
public:
    virtual ~RunWindow() = default;

    // Adds one entry to the run log; neither shows nor scrolls it.
    virtual void appendLogLine(const QString& line) = 0;
    // Clamped to 0 .. maximum.
    virtual void setProgressPosition(double position) = 0;
    virtual void setProgressMaximum(double maximum) = 0;
    // Position + 1, clamped to the maximum.
    virtual void advanceProgress() = 0;
    // Handles every waiting event and returns without waiting for more.
    virtual void pumpMessages() = 0;
    virtual void disableConfirm() = 0;
    // Requests the end of the program; it takes effect once control is back in the event loop.
    virtual void closeWindow() = 0;
};

}  // namespace tervalo
