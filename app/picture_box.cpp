#include "app/picture_box.h"

#include <QPainter>

namespace tervalo {

PictureBox::PictureBox(const QPixmap& picture, Placement placement, QWidget* parent)
    : QWidget(parent), picture_(picture), placement_(placement) {
    setFocusPolicy(Qt::NoFocus);
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    // Drawn at its own size: the picture may be smaller than the box, never stretched.
    const QSize size = picture_.deviceIndependentSize().toSize();
    QPoint at(0, 0);
    if (placement_ == Placement::Centred)
        at = QPoint((width() - size.width()) / 2, (height() - size.height()) / 2);
    painter.drawPixmap(at, picture_);
}

}  // namespace tervalo
