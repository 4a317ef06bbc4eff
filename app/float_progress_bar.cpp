#include "app/float_progress_bar.h"

#include <cmath>

namespace tervalo {
namespace {

// The integer range the fraction is shown in: fine enough that no step of a run is lost.
constexpr int kSteps = 10000;

double clampPosition(double value, double maximum) {
    if (std::isnan(value) || value < 0.0) value = 0.0;
    if (value > maximum) value = maximum;
    return value;
}

}  // namespace

FloatProgressBar::FloatProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, kSteps);
    setFormat(QStringLiteral("%p%"));
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    // The fill runs from navy into white; the percentage is drawn in the window-text colour.
    setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid palette(mid); background: palette(base);"
                       " color: palette(window-text); text-align: center; }"
                       "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                       " stop:0 #000080, stop:1 #ffffff); }"));
    showFill();
}

void FloatProgressBar::setPosition(double position) {
    position_ = clampPosition(position, maximum_);
    showFill();
}

void FloatProgressBar::setMaximumPosition(double maximum) {
    maximum_ = std::isnan(maximum) ? 0.0 : maximum;
    position_ = clampPosition(position_, maximum_);
    showFill();
}

void FloatProgressBar::showFill() {
    const double fraction = maximum_ > 0.0 ? position_ / maximum_ : 0.0;
    setValue(static_cast<int>(std::lround(fraction * kSteps)));
}

}  // namespace tervalo
