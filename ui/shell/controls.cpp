/*
 * Creates the windows' controls through one template that sets object name, geometry and font,
 * then returns them to the caller. Two functions also measure the text: a check box may come out
 * wider than the place asked for, and an existing label can be widened once its text is known.
 */
#include "ui/shell/controls.h"

#include <algorithm>

#include "ui/shell/ui_font.h"

namespace corvane {
namespace {

// Hands back the control under its own type, so a maker can create, place and return it in one
// expression.
template <typename Control>
Control* Place(Control* control, const QString& name, const QRect& place, int fontPixels) {
    control->setObjectName(name);
    control->setGeometry(place);
    control->setFont(UiFont(fontPixels));
    return control;
}

}  // namespace

QPushButton* MakeButton(const QString& name, const QString& text, const QRect& place,
                        QWidget* parent) {
    return Place(new QPushButton(text, parent), name, place, 14);
}

QLabel* MakeLabel(const QString& name, const QString& text, const QRect& place, QWidget* parent) {
    return Place(new QLabel(text, parent), name, place, 13);
}

ClickLabel* MakeClickLabel(const QString& name, const QString& text, const QRect& place,
                           QWidget* parent) {
    return Place(new ClickLabel(name, text, parent), name, place, 13);
}

QCheckBox* MakeCheckBox(const QString& name, const QString& text, const QRect& place,
                        QWidget* parent) {
    QCheckBox* box = Place(new QCheckBox(text, parent), name, place, 12);
    // The place was measured for another system's font: the box grows to show its whole text.
    box->resize(std::max(place.width(), box->sizeHint().width()), place.height());
    return box;
}

void FitWidthToText(QLabel* label) {
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() +
                       label->contentsMargins().left() + label->contentsMargins().right();
    if (needed <= label->width()) {
        return;
    }
    // Grown on both sides, so a centred title stays centred, and kept within its page.
    QRect place = label->geometry();
    const int room = label->parentWidget() != nullptr ? label->parentWidget()->width() : needed;
    const int width = std::min(needed, room);
    // A label at x 100, 100 wide, has its centre at 149; needing 160 in a parent 400 wide, it
    // starts at 149 - 80 = 69. A text wider than the parent gets the parent's width and starts at
    // 0.
    const int left = std::clamp(place.center().x() - width / 2, 0, std::max(0, room - width));
    // setLeft keeps the right edge and so changes the width, which is why the width is set after
    // it.
    place.setLeft(left);
    place.setWidth(width);
    label->setGeometry(place);
}

QLineEdit* MakeLineEdit(const QString& name, const QRect& place, QWidget* parent) {
    return Place(new QLineEdit(parent), name, place, 13);
}

}  // namespace corvane
