/*
 * Turns a colour into a Material 3 style tonal palette and builds the app's two themes from it.
 * Colours go from sRGB through linear RGB and CIE XYZ to L*a*b*, then to hue and chroma, and back
 * the same way when a tone is requested. TonalPalette::tone lowers chroma by bisection until the
 * colour fits in sRGB. AppTheme::build takes only the seed's hue, makes five palettes of fixed
 * chroma, picks a tone per role for light or dark, and then overwrites some roles with the app's
 * fixed colours.
 */
#include "app/core/theme/app_theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tarvelin {

namespace {

// CIE L*a*b* with the D65 white point, over sRGB.
constexpr double kWhiteX = 0.95047;
constexpr double kWhiteY = 1.0;
constexpr double kWhiteZ = 1.08883;
constexpr double kDelta = 6.0 / 29.0;

double linearized(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double delinearized(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// Above (6/29)^3 ≈ 0.008856 this is the cube root; below it a straight line joins the curve, so
// very dark colours avoid the steep start of the cube root.
double labF(double t) {
    return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

double labFInverse(double t) {
    return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}

struct Lab {
    double l;
    double a;
    double b;
};

// Converts linearised sRGB to XYZ and then to L*a*b*; L* runs from 0 for black to 100 for the
// white point.
Lab labOf(const QColor& color) {
    const double r = linearized(color.redF());
    const double g = linearized(color.greenF());
    const double b = linearized(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kWhiteX);
    const double fy = labF(y / kWhiteY);
    const double fz = labF(z / kWhiteZ);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Linear sRGB channels of a Lab colour; outside 0..1 when the colour is out of gamut.
std::array<double, 3> linearRgbOf(const Lab& lab) {
    const double fy = (lab.l + 16) / 116;
    const double x = kWhiteX * labFInverse(fy + lab.a / 500);
    const double y = kWhiteY * labFInverse(fy);
    const double z = kWhiteZ * labFInverse(fy - lab.b / 200);
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
            -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

// The slack absorbs rounding in the matrix products, so colours on the gamut edge, such as greys,
// are not rejected for a tiny negative value.
bool inGamut(const std::array<double, 3>& rgb) {
    constexpr double slack = 1e-4;
    return std::all_of(rgb.begin(), rgb.end(),
                       [](double c) { return c >= -slack && c <= 1 + slack; });
}

Lab labFromLch(double l, double chroma, double hueDegrees) {
    const double h = hueDegrees * std::numbers::pi / 180;
    return {l, chroma * std::cos(h), chroma * std::sin(h)};
}

// Clamps twice, before and after the transfer curve, so no channel leaves 0..255. For example, a
// linear 0.5 gives about 0.735 after the curve, which becomes 188.
QColor colorOf(const std::array<double, 3>& linear) {
    const auto channel = [](double c) {
        return static_cast<int>(
            std::lround(std::clamp(delinearized(std::clamp(c, 0.0, 1.0)), 0.0, 1.0) * 255));
    };
    return QColor(channel(linear[0]), channel(linear[1]), channel(linear[2]));
}

// The error hue of Material 3's baseline scheme.
constexpr double kErrorHue = 33;
constexpr double kErrorChroma = 64;

} // namespace

TonalPalette TonalPalette::fromColor(const QColor& color) {
    const Lab lab = labOf(color);
    // atan2 gives -180..180 degrees; a negative hue is moved into 0..360, so -30 becomes 330.
    double hue = std::atan2(lab.b, lab.a) * 180 / std::numbers::pi;
    if (hue < 0) {
        hue += 360;
    }
    return {hue, std::hypot(lab.a, lab.b)};
}

QColor TonalPalette::tone(double tone) const {
    // The ends of the tone range are returned directly as black and white, with no gamut search.
    if (tone <= 0) {
        return QColor(Qt::black);
    }
    if (tone >= 100) {
        return QColor(Qt::white);
    }
    std::array<double, 3> rgb = linearRgbOf(labFromLch(tone, m_chroma, m_hue));
    if (inGamut(rgb)) {
        return colorOf(rgb);
    }
    // The most chroma that fits: bisection between grey (always in gamut) and the request.
    double low = 0;
    double high = m_chroma;
    // Each of the 24 halvings keeps low in gamut and high out of it, so the chroma found is within
    // m_chroma / 2^24 of the largest that fits.
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2;
        if (inGamut(linearRgbOf(labFromLch(tone, mid, m_hue)))) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return colorOf(linearRgbOf(labFromLch(tone, low, m_hue)));
}

AppThemeData AppTheme::build(bool dark) {
    // The generated scheme: Material 3's tonal-spot roles over palettes of the seed's hue.
    const double hue = TonalPalette::fromColor(seed()).hue();
    const TonalPalette primary(hue, 40);
    const TonalPalette secondary(hue, 16);
    const TonalPalette neutral(hue, 4);
    const TonalPalette neutralVariant(hue, 8);
    const TonalPalette error(kErrorHue, kErrorChroma);
    // Each role gets two tones: the first for the light theme, the second for the dark one. For
    // example, primary is tone 40 in light and tone 80 in dark.
    const auto pick = [dark](const TonalPalette& palette, double lightTone, double darkTone) {
        return palette.tone(dark ? darkTone : lightTone);
    };

    UiPalette p;
    p.dark = dark;
    p.primary = pick(primary, 40, 80);
    p.onPrimary = pick(primary, 100, 20);
    p.primaryContainer = pick(primary, 90, 30);
    p.onPrimaryContainer = pick(primary, 10, 90);
    p.inversePrimary = pick(primary, 80, 40);
    p.secondary = pick(secondary, 40, 80);
    p.onSecondary = pick(secondary, 100, 20);
    p.secondaryContainer = pick(secondary, 90, 30);
    p.onSecondaryContainer = pick(secondary, 10, 90);
    p.error = pick(error, 40, 80);
    p.onError = pick(error, 100, 20);
    p.errorContainer = pick(error, 90, 30);
    p.onErrorContainer = pick(error, 10, 90);
    p.onSurface = pick(neutral, 10, 90);
    p.onSurfaceVariant = pick(neutralVariant, 30, 80);
    p.surfaceContainerLowest = pick(neutral, 100, 4);
    p.surfaceContainerLow = pick(neutral, 96, 10);
    p.surfaceContainer = pick(neutral, 94, 12);
    p.surfaceContainerHigh = pick(neutral, 92, 17);
    p.surfaceContainerHighest = pick(neutral, 90, 22);
    p.inverseSurface = pick(neutral, 20, 90);
    p.inverseOnSurface = pick(neutral, 95, 20);
    p.outline = pick(neutralVariant, 50, 60);
    p.outlineVariant = pick(neutralVariant, 80, 30);
    p.scrim = QColor(Qt::black);
    p.shadow = QColor(Qt::black);

    // The app's own values replace four roles of the generated scheme.
    p.primary = accentGreen();
    p.secondary = gold();
    p.error = alertRed();
    // Surface and the component colours below are set directly for each brightness, without a
    // palette.
    p.surface = dark ? QColor(0x262522) : QColor(Qt::white);

    // Component colours.
    p.background = dark ? QColor(0x121210) : QColor(0xEFEDE9);
    p.card = dark ? QColor(0x262522) : QColor(Qt::white);
    p.divider = dark ? QColor(0x403D39) : QColor(0xD8D5D0);
    p.fieldFill = dark ? QColor(0x312E2B) : QColor(0xF3F2EF);
    p.fieldBorder = dark ? QColor(0x45423E) : QColor(0xD7D4CF);

    // Each entry holds the size, the weight and the letter spacing.
    UiTypeScale type;
    type.displayLarge = {57, QFont::ExtraBold, -1.1};
    type.headlineMedium = {28, QFont::ExtraBold, -0.6};
    type.titleLarge = {22, QFont::ExtraBold, 0};
    type.titleMedium = {16, QFont::Bold, 0.15};
    return {p, type};
}

QColor AppTheme::topBarForeground(const UiPalette& palette) {
    return palette.dark ? QColor(Qt::white) : QColor(0x262421);
}

} // namespace tarvelin
