/*
 * Paints a button by hand: the style draws only the bevel, and the glyph and caption are then laid
 * out as one centred block, shifted by a pixel while down. sizeHint measures the same glyph,
 * spacing and text width that paintEvent lays out.
 */
#include "app/speed_button.h"

#include <QIcon>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace tervalo {

SpeedButton::SpeedButton(const QString& caption, const QPixmap& glyph, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph) {
    setText(caption);
    setFocusPolicy(Qt::NoFocus);
}

QSize SpeedButton::sizeHint() const {
    const QSize glyphSize = glyph_.deviceIndependentSize().toSize();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // For example, a 16×16 glyph with a caption 40 pixels wide and a font 14 pixels high gives 16
    // + 10 + 40 + 16 = 82 by max(16, 14) + 12 = 28.
    return {glyphSize.width() + kGlyphSpacing + textWidth + 16,
            qMax(glyphSize.height(), fontMetrics().height()) + 12};
}

void SpeedButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    // A checked button is drawn sunken even once released, which is what makes a checkable one
    // latch.
    const bool down = isDown() || isChecked();
    option.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
    if (isChecked()) option.state |= QStyle::State_On;
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QSize glyphSize = glyph_.deviceIndependentSize().toSize();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = glyphSize.width() + kGlyphSpacing + textWidth;
    // A pressed face moves its content by one pixel, as a pushed-in button does.
    const int shift = down ? 1 : 0;
    const int left = (width() - contentWidth) / 2 + shift;
    const QPixmap face =
        isEnabled() ? glyph_ : QIcon(glyph_).pixmap(glyphSize, devicePixelRatio(), QIcon::Disabled);
    painter.drawPixmap(left, (height() - glyphSize.height()) / 2 + shift, face);

    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // The text box starts just after the glyph and its spacing and spans the full height, so
    // AlignVCenter centres the caption vertically.
    const QRect textRect(left + glyphSize.width() + kGlyphSpacing, shift, textWidth + 1, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

}  // namespace tervalo
