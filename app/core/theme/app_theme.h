#pragma once

#include "platform/ui/ui_theme.h"

#include <QColor>

namespace tarvelin {

// One complete theme of the app frame: the colours and the type scale.
struct AppThemeData {
    UiPalette palette;
    UiTypeScale typeScale;
};

// The app's two themes, a green accent on warm greys. Both come from one routine that takes the
// brightness: a colour scheme generated from the seed colour, in which primary, secondary,
// surface and error are then replaced by the app's own values, plus the app's component colours
// and type scale.
class AppTheme {
public:
    static AppThemeData light() { return build(false); }
    static AppThemeData dark() { return build(true); }
    static AppThemeData build(bool dark);

    // The seed of the generated colour scheme (also the accent green).
    static QColor seed() { return QColor(0x7FA650); }

    // Colours that screens use directly, the same in both themes.
    static QColor accentGreen() { return QColor(0x7FA650); }
    static QColor alertRed() { return QColor(0xD95B5B); }
    static QColor gold() { return QColor(0xE7C66B); }
    static QColor mutedGrey() { return QColor(0xA7A6A2); }
    static QColor tileIconBox() { return QColor(0x312E2B); }
    static QColor nearbyCardTop() { return QColor(0x1F4B3E); }
    static QColor nearbyCardBottom() { return QColor(0x172D2A); }
    static QColor nearbyCardBorder() { return QColor(0x3A6A5D); }
    static QColor nearbyCardText() { return QColor(0xC6D8D1); }
    static QColor onlineAvatar() { return QColor(0x3A4B2A); }

    // Line height of body text, in font heights.
    static constexpr qreal bodyLineHeight = 1.35;

    // Text and icons of top bars: white in the dark theme, #262421 in the light one.
    static QColor topBarForeground(const UiPalette& palette);
};

// A tonal palette in the manner of Material 3: one hue and chroma, any tone from 0 (black) to
// 100 (white). Tone is CIE L*; a chroma the sRGB gamut cannot show at that tone is reduced
// until the colour fits.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma)
        : m_hue(hue)
        , m_chroma(chroma) {}
    static TonalPalette fromColor(const QColor& color);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    QColor tone(double tone) const;

private:
    double m_hue;
    double m_chroma;
};

} // namespace tarvelin
