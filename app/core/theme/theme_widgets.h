#pragma once

#include "platform/ui/navigator.h"
#include "platform/ui/ui_theme.h"

#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QScrollArea>
#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace tarvelin {

// How a widget picks its colour from the palette it paints with: a theme role, or one of the
// fixed colours that look the same in both themes.
using ColorPick = std::function<QColor(const UiPalette&)>;
ColorPick themeColor(UiColorRole role);
ColorPick fixedColor(const QColor& color);

// The resource path of one of the App's icons, by file name without ".svg".
QString iconPath(const QString& name);

// The first user-perceived character of text in upper case ("м" -> "М"; an emoji or a letter
// with combining marks stays whole); empty for an empty text.
QString firstCharacterUpper(const QString& text);

// A text in one step of the theme's type scale and a picked colour; follows theme changes.
// With a line limit the text wraps (anywhere, when a word is too long) and the last line that
// fits is cut with an ellipsis; with a line height the lines of a wrapped text stand that many
// font heights apart. text() always holds the whole text.
class AppLabel : public QLabel {
    Q_OBJECT
public:
    AppLabel(const QString& text, UiTextRole textRole, ColorPick color, QWidget* parent = nullptr);

    void setColor(ColorPick color);
    void setTextRole(UiTextRole role);
    // Replaces the type scale's weight (0 keeps it).
    void setWeight(int weight);
    // Replaces the type scale's letter spacing, in logical pixels.
    void setLetterSpacing(qreal spacing);
    // 0: no limit. n: at most n lines, the last one cut with an ellipsis.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    // Distance of the lines of a wrapped text in font heights (0: the font's own spacing).
    void setLineHeight(qreal factor);
    // The lines shown at a width (only with a line limit or a line height).
    QStringList shownLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QFont themedFont() const;
    void applyTheme();
    bool laysOutItself() const;
    int lineStep() const;

    UiTextRole m_textRole;
    ColorPick m_color;
    int m_weight = 0;
    std::optional<qreal> m_letterSpacing;
    int m_maxLines = 0;
    qreal m_lineHeight = 0;
};

// An SVG icon tinted with a picked colour, optionally centred on a rounded box (a circle when
// the radius is half the side).
class IconBox : public QWidget {
    Q_OBJECT
public:
    IconBox(const QString& svgPath, int iconSide, ColorPick color, QWidget* parent = nullptr);

    QString iconPath() const { return m_path; }
    void setIconPath(const QString& svgPath);
    void setColor(ColorPick color);
    void setBox(int side, qreal radius, ColorPick background);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_path;
    int m_iconSide;
    ColorPick m_color;
    int m_boxSide = 0;
    qreal m_radius = 0;
    ColorPick m_background;
};

// The app icon (assets/tarvelin_icon.png) at a fixed side with rounded corners.
class AppLogo : public QWidget {
    Q_OBJECT
public:
    explicit AppLogo(int side, QWidget* parent = nullptr);
    static QString resourcePath();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_side;
    QPixmap m_scaled;
};

// A round badge in the accent green showing, in white, the first character of a name in upper
// case.
class InitialAvatar : public QWidget {
    Q_OBJECT
public:
    explicit InitialAvatar(int side, QWidget* parent = nullptr);
    void setName(const QString& name);
    QString initial() const { return m_initial; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_side;
    QString m_initial;
};

// The widest column of a top-level screen's content. The three tabs share it, and the margins
// below, so their columns line up when switching between them.
inline constexpr int pageColumnWidth = 760;

// The margins around a screen's page at this width: roomier from pageWideFrom on.
inline constexpr int pageWideFrom = 640;
QMargins pageMargins(int width);

// A frameless vertical scroll area on a transparent background with a slim rounded scroll bar
// in the theme's colours.
class ScrollColumn : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollColumn(QWidget* parent = nullptr);

    // Takes the content like setWidget(), keeping it transparent.
    void setContent(QWidget* content);

protected:
    bool event(QEvent* e) override;

private:
    void applyTheme();
};

// A vertically scrolling page: a column centred in the available width, at most maxWidth
// wide, with the page margins around it. Its background is the screen background behind it.
class ScrollPage : public ScrollColumn {
    Q_OBJECT
public:
    explicit ScrollPage(int maxWidth = pageColumnWidth, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return m_column; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* m_content;
    QWidget* m_columnWidget;
    QVBoxLayout* m_column;
};

// The back control of a top bar: the back arrow in the top-bar colour.
class TopBarBackButton : public BackButton {
    Q_OBJECT
public:
    explicit TopBarBackButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};

// A screen's top bar: transparent, a back control and the title aligned to the start.
class TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(const QString& title, QWidget* parent = nullptr);
    AppLabel* title() const { return m_title; }
    TopBarBackButton* backButton() const { return m_back; }

    // Puts `control` where the back arrow stands, which goes (the bar owns `control`).
    void replaceBackButton(QWidget* control);
    // Adds a control at the end of the bar, after the earlier ones (the bar owns it).
    void addAction(QWidget* control);

private:
    QHBoxLayout* m_row;
    TopBarBackButton* m_back;
    AppLabel* m_title;
};

} // namespace tarvelin
