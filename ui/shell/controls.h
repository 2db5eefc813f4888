#pragma once

// Building blocks of the windows: each control is created with its own name as object name,
// at its place, in the window's font.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>

#include "ui/shell/click_label.h"

namespace corvane {

QPushButton* MakeButton(const QString& name, const QString& text, const QRect& place,
                        QWidget* parent);
QLabel* MakeLabel(const QString& name, const QString& text, const QRect& place, QWidget* parent);
ClickLabel* MakeClickLabel(const QString& name, const QString& text, const QRect& place,
                           QWidget* parent);
// A check box at least as wide as its text needs, from the place's left edge.
QCheckBox* MakeCheckBox(const QString& name, const QString& text, const QRect& place,
                        QWidget* parent);
QLineEdit* MakeLineEdit(const QString& name, const QRect& place, QWidget* parent);

// Widens a label that does not show its whole text, on both sides and within its parent.
void FitWidthToText(QLabel* label);

}  // namespace corvane
