#pragma once

#include <QProgressBar>

namespace tervalo {

// A progress bar with a floating-point position and maximum (minimum 0). The position is kept
// clamped to 0 .. maximum; the bar shows the fill as a percentage.
class FloatProgressBar : public QProgressBar {
public:
    explicit FloatProgressBar(QWidget* parent);

    double position() const { return position_; }
    void setPosition(double position);
    double maximumPosition() const { return maximum_; }
    void setMaximumPosition(double maximum);

private:
    void showFill();

    double position_ = 50.0;
    double maximum_ = 100.0;
};

}  // namespace tervalo
