#pragma once

#include <QLabel>

namespace corvane {

// A label that answers a click, as the window's link-like labels do.
class ClickLabel : public QLabel {
    Q_OBJECT

  public:
    ClickLabel(const QString& name, const QString& text, QWidget* parent);

  signals:
    void Clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace corvane
