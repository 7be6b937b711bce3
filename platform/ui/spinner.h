#pragma once

#include "platform/ui/ui_theme.h"

#include <QVariantAnimation>
#include <QWidget>

namespace tarvelin {

// A small turning arc that shows work in progress. It turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int side = 20, QWidget* parent = nullptr);

    // The arc's colour; by default the theme's primary colour.
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    QColor m_color;
    QVariantAnimation m_turn;
};

} // namespace tarvelin
