#pragma once

#include <QPixmap>
#include <QWidget>

namespace tervalo {

// A picture drawn without a background of its own, so what lies below shows through its
// transparent parts. It never greys out: a disabled picture box only stops taking input.
class PictureBox : public QWidget {
public:
    enum class Placement { TopLeft, Centred };

    PictureBox(const QPixmap& picture, Placement placement, QWidget* parent);

    const QPixmap& picture() const { return picture_; }
    Placement placement() const { return placement_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
    Placement placement_;
};

}  // namespace tervalo
