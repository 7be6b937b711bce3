#pragma once

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>

class QWidget;

namespace tarvelin {

// The named colour roles every UI facility paints with, in the manner of a Material 3 colour
// scheme, plus the few component colours a theme sets on its own (screen background, cards,
// dividers, text fields).
struct UiPalette {
    bool dark = false;

    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor inversePrimary;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;

    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor inverseSurface;
    QColor inverseOnSurface;
    QColor outline;
    QColor outlineVariant;
    QColor scrim;
    QColor shadow;

    QColor background; // behind the screens
    QColor card;
    QColor divider;
    QColor fieldFill;
    QColor fieldBorder; // enabled, unfocused; focused fields use primary

    // Neutral grey-blue schemes, used until the app sets its own theme.
    static UiPalette neutralLight();
    static UiPalette neutralDark();
};

// A role of UiPalette, chosen by a widget that lets its user pick the colour it paints with.
using UiColorRole = QColor UiPalette::*;

// One step of the type scale. Sizes are logical pixels.
struct UiTextStyle {
    int pixelSize = 14;
    int weight = QFont::Normal;
    qreal letterSpacing = 0; // logical pixels, may be negative

    // base with this size, weight and spacing (family and other attributes kept).
    QFont apply(QFont base) const;
};

// The type scale of the UI facilities, named as in Material 3.
struct UiTypeScale {
    UiTextStyle displayLarge{57, QFont::Normal, -0.25};
    UiTextStyle displayMedium{45, QFont::Normal, 0};
    UiTextStyle displaySmall{36, QFont::Normal, 0};
    UiTextStyle headlineLarge{32, QFont::Normal, 0};
    UiTextStyle headlineMedium{28, QFont::Normal, 0};
    UiTextStyle headlineSmall{24, QFont::Normal, 0};
    UiTextStyle titleLarge{22, QFont::Normal, 0};
    UiTextStyle titleMedium{16, QFont::DemiBold, 0.15};
    UiTextStyle titleSmall{14, QFont::DemiBold, 0.1};
    UiTextStyle bodyLarge{16, QFont::Normal, 0.15};
    UiTextStyle bodyMedium{14, QFont::Normal, 0.25};
    UiTextStyle bodySmall{12, QFont::Normal, 0.4};
    UiTextStyle labelLarge{14, QFont::DemiBold, 0.1};
    UiTextStyle labelMedium{12, QFont::DemiBold, 0.5};
    UiTextStyle labelSmall{11, QFont::DemiBold, 0.5};
};

using UiTextRole = UiTextStyle UiTypeScale::*;

// The one theme object of a window: its palette and type scale. It is not process-wide: a widget
// finds it through its ancestors (the root it was attached to, usually the Navigator), and
// widgets outside any themed root use the neutral light palette and the default type scale.
//
// Changing the palette or the type scale emits changed(), updates the Qt palette and font of
// every attached root (so plain Qt widgets follow) and sends themeChangeEventType() to each root
// and all its descendants, which repaint or restyle themselves.
class UiTheme : public QObject {
    Q_OBJECT
public:
    explicit UiTheme(QObject* parent = nullptr);
    explicit UiTheme(const UiPalette& palette, QObject* parent = nullptr);
    ~UiTheme() override;

    const UiPalette& palette() const { return m_palette; }
    const UiTypeScale& typeScale() const { return m_typeScale; }
    void setPalette(const UiPalette& palette);
    void setTypeScale(const UiTypeScale& typeScale);

    // root and everything below it take their colours from this theme from now on.
    void attach(QWidget* root);
    void detach(QWidget* root);

    // The theme attached to w or to its nearest ancestor that carries one; nullptr when none.
    static UiTheme* find(const QWidget* w);
    // What w paints with: its theme's values, or the neutral light defaults when it has none.
    static const UiPalette& paletteFor(const QWidget* w);
    static const UiTypeScale& typeScaleFor(const QWidget* w);
    // w's font with the given step of its theme's type scale applied.
    static QFont fontFor(const QWidget* w, UiTextRole role);

    // The Qt palette that plain Qt widgets under an attached root get.
    static QPalette qtPalette(const UiPalette& palette);

    // Sent (not posted) to every widget below an attached root when its theme changes.
    static QEvent::Type themeChangeEventType();
    // Sends themeChangeEventType() to w and all its descendants: for code that moves a built
    // widget tree under a themed root (the Navigator does this for screens and modals).
    static void restyleTree(QWidget* w);
    // True for the events after which a widget should re-read its theme: the first polish, a
    // new parent, or a theme change.
    static bool isRestyleEvent(const QEvent* event);

Q_SIGNALS:
    void changed();

private:
    void restyle(QWidget* root) const;
    void restyleAll();

    UiPalette m_palette;
    UiTypeScale m_typeScale;
    QList<QPointer<QWidget>> m_roots;
};

} // namespace tarvelin
