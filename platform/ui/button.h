#pragma once

#include "platform/ui/ui_theme.h"

#include <QAbstractButton>

namespace tarvelin {

class Spinner;

// Filled is the primary action, Outlined the secondary one, Text a plain action ("Отмена").
enum class ButtonKind { Filled, Outlined, Text };

// A push button painted from the theme: rounded corners, hover and pressed layers, a focus ring
// for keyboard focus. Space, Return and Enter click it. Optional SVG icons before or after the
// text; while busy, a spinner stands in place of the trailing icon (the caller disables the
// button if clicks must stop meanwhile).
class Button : public QAbstractButton {
    Q_OBJECT
public:
    explicit Button(const QString& text, ButtonKind kind = ButtonKind::Filled,
                    QWidget* parent = nullptr);

    ButtonKind kind() const { return m_kind; }
    void setKind(ButtonKind kind);
    void setLeadingIcon(const QString& svgPath);
    void setTrailingIcon(const QString& svgPath);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // The colour of an outlined or text button's label and icons, for a button on a coloured
    // surface (primary by default). Filled buttons keep onPrimary.
    void setContentRole(QColor UiPalette::*role);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* e) override;

private:
    QColor contentColor() const;
    QRect trailingSlot() const;

    ButtonKind m_kind;
    QString m_leadingIcon;
    QString m_trailingIcon;
    bool m_busy = false;
    QColor UiPalette::*m_contentRole = &UiPalette::primary;
    Spinner* m_spinner;
};

// A round button showing one SVG icon tinted from the theme, with a tooltip.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& svgPath, const QString& toolTip, QWidget* parent = nullptr);

    QString iconPath() const { return m_iconPath; }
    void setIconPath(const QString& svgPath);
    // A filled button is a primary-coloured disc (a send button); a plain one has no background.
    void setFilled(bool filled);
    // Colour of a plain button's icon; onSurfaceVariant by default.
    void setIconColorRole(UiColorRole role);
    void setIconSide(int side);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_iconPath;
    bool m_filled = false;
    UiColorRole m_iconRole = &UiPalette::onSurfaceVariant;
    int m_iconSide;
};

} // namespace tarvelin
