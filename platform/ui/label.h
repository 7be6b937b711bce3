#pragma once

#include "platform/ui/ui_theme.h"

#include <QLabel>

namespace tarvelin {

// A text in one step of the type scale and one colour role of the theme; follows theme changes.
class UiLabel : public QLabel {
    Q_OBJECT
public:
    explicit UiLabel(const QString& text = {}, UiTextRole textRole = &UiTypeScale::bodyMedium,
                     UiColorRole colorRole = &UiPalette::onSurface, QWidget* parent = nullptr);

    void setTextRole(UiTextRole role);
    void setColorRole(UiColorRole role);
    // Bold on top of the type scale's weight (names in lists, captions).
    void setBold(bool bold);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QFont themedFont() const;
    QColor themedColor() const;
    void applyTheme();

    UiTextRole m_textRole;
    UiColorRole m_colorRole;
    bool m_bold = false;
};

// The small grey bold caption above a group of rows.
class SectionCaption : public UiLabel {
    Q_OBJECT
public:
    explicit SectionCaption(const QString& text, QWidget* parent = nullptr);
};

// A one-pixel line in the theme's divider colour, horizontal or vertical.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_orientation;
};

} // namespace tarvelin
