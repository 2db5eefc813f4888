#include "ui/shell/controls.h"

#include "ui/shell/ui_font.h"

namespace corvane {
namespace {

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
    return Place(new QCheckBox(text, parent), name, place, 12);
}

QLineEdit* MakeLineEdit(const QString& name, const QRect& place, QWidget* parent) {
    return Place(new QLineEdit(parent), name, place, 13);
}

}  // namespace corvane
