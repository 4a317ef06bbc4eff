#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace tervalo {

// A flat-faced button that never takes the focus, with a glyph left of its caption; glyph and
// caption are centred together, kGlyphSpacing pixels apart. Checkable, it latches: it stays down
// while checked.
class SpeedButton : public QAbstractButton {
public:
    static constexpr int kGlyphSpacing = 10;

    SpeedButton(const QString& caption, const QPixmap& glyph, QWidget* parent);

    const QPixmap& glyph() const { return glyph_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap glyph_;
};

}  // namespace tervalo
