/*
 * Emits Clicked when the left button is released over the label.
 */
#include "ui/shell/click_label.h"

#include <QMouseEvent>

namespace corvane {

ClickLabel::ClickLabel(const QString& name, const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release here even after a drag off the label, so the position decides.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit Clicked();
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace corvane
