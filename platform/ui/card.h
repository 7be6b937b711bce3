#pragma once

#include "platform/ui/ui_theme.h"

#include <QWidget>

class QVBoxLayout;

namespace tarvelin {

// A rounded surface with padding that holds other widgets in a vertical layout (body()). A card
// can be clickable: it then takes keyboard focus, shows hover and pressed layers and emits
// clicked() on a mouse click or on Space, Return or Enter.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    // Padding metrics::cardPadding, spacing metrics::spaceM; both can be changed.
    QVBoxLayout* body() const { return m_body; }

    // The colour of the surface; the theme's card colour by default.
    void setSurfaceRole(UiColorRole role);
    void setRadius(int radius);
    void setClickable(bool clickable);
    bool isClickable() const { return m_clickable; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* m_body;
    UiColorRole m_surfaceRole = &UiPalette::card;
    int m_radius;
    bool m_clickable = false;
    bool m_pressed = false;
};

} // namespace tarvelin
