#pragma once

// Pieces shared by the history list and the game review. Not used outside features/history.

#include "app/core/models/game_record.h"
#include "platform/ui/ui_theme.h"

#include <QLabel>
#include <QString>
#include <variant>

namespace tarvelin::history {

// Fixed colours of these screens, the same in both themes.
inline const QColor kAccentGreen{0x7F, 0xA6, 0x50};
inline const QColor kAlertRed{0xD9, 0x5B, 0x5B};
inline const QColor kGold{0xE7, 0xC6, 0x6B};
inline const QColor kMutedGrey{0xA7, 0xA6, 0xA2};

// "Победа" for "win", "Поражение" for "loss", "Ничья" for any other result.
QString resultWord(const QString& result);
// The icon and colour of a result: trophy in green, cross in red, dash in gold.
QString resultIcon(const QString& result);
QColor resultColor(const QString& result);

// The resource path of one of the icons of these screens ("trophy" -> ":/tarvelin/...").
QString iconPath(const QString& name);

// One line of text in a step of the theme's type scale, coloured either by a role of the
// theme or by a fixed colour. A line that may elide is cut with an ellipsis when its space is
// too narrow; text() always holds the whole text.
class TextLine : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QColor textColour READ textColour)
public:
    using Colour = std::variant<UiColorRole, QColor>;

    TextLine(const QString& text, UiTextRole role, Colour colour, QWidget* parent = nullptr);

    void setColour(Colour colour);
    void setBold(bool bold);
    void setElides(bool elides);

    // The colour the text is drawn in now.
    QColor textColour() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void applyFont();

    UiTextRole m_role;
    Colour m_colour;
    bool m_bold = false;
    bool m_elides = false;
};

// A rounded tile with a tinted icon on the same colour at 14 % opacity.
class IconTile : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString iconPath READ icon)
    Q_PROPERTY(QColor tileColour READ colour)
public:
    IconTile(const QString& icon, const QColor& colour, int side, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_icon;
    QColor m_colour;
};

} // namespace tarvelin::history
