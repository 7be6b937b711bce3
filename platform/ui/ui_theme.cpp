/*
 * Holds a palette and type scale and carries them to widgets. attach stores a pointer to the theme
 * in a dynamic property of a root widget and records the root as a QPointer. find walks from any
 * widget up through its parents to the first one carrying that property. A palette or type scale
 * change restyles each recorded root: the root gets a Qt palette and font derived from the theme,
 * then it and all its descendants receive the theme-change event synchronously. Widgets with no
 * themed ancestor fall back to function-local static defaults.
 */
#include "platform/ui/ui_theme.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace tarvelin {

namespace {

constexpr const char* kThemeProperty = "tarvelinUiTheme";

const UiPalette& defaultPalette() {
    // Built once, on first use, and shared by every unthemed widget; the returned reference stays
    // valid for the rest of the program.
    static const UiPalette palette = UiPalette::neutralLight();
    return palette;
}

const UiTypeScale& defaultTypeScale() {
    static const UiTypeScale scale;
    return scale;
}

// Multiplies the existing alpha instead of replacing it. An opaque colour at 0.38 gets alpha 0.38,
// and one already at 0.5 gets 0.19.
QColor faded(QColor c, qreal opacity) {
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

} // namespace

// Sets every colour role explicitly. neutralDark sets the same roles, so either palette can
// replace the other in setPalette without leaving a role unset.
UiPalette UiPalette::neutralLight() {
    UiPalette p;
    p.dark = false;
    p.primary = QColor(0x40618A);
    p.onPrimary = QColor(0xFFFFFF);
    p.primaryContainer = QColor(0xD3E4FF);
    p.onPrimaryContainer = QColor(0x001C38);
    p.inversePrimary = QColor(0xA9C8F8);
    p.secondary = QColor(0x545F70);
    p.onSecondary = QColor(0xFFFFFF);
    p.secondaryContainer = QColor(0xD8E3F8);
    p.onSecondaryContainer = QColor(0x111C2B);
    p.error = QColor(0xBA1A1A);
    p.onError = QColor(0xFFFFFF);
    p.errorContainer = QColor(0xFFDAD6);
    p.onErrorContainer = QColor(0x410002);
    p.surface = QColor(0xF9F9FC);
    p.onSurface = QColor(0x1A1C1E);
    p.onSurfaceVariant = QColor(0x44474E);
    p.surfaceContainerLowest = QColor(0xFFFFFF);
    p.surfaceContainerLow = QColor(0xF3F3F6);
    p.surfaceContainer = QColor(0xEDEDF0);
    p.surfaceContainerHigh = QColor(0xE8E8EB);
    p.surfaceContainerHighest = QColor(0xE2E2E5);
    p.inverseSurface = QColor(0x2F3033);
    p.inverseOnSurface = QColor(0xF1F0F4);
    p.outline = QColor(0x74777F);
    p.outlineVariant = QColor(0xC4C6CF);
    p.scrim = QColor(Qt::black);
    p.shadow = QColor(Qt::black);
    p.background = QColor(0xEEEEF1);
    p.card = QColor(0xFFFFFF);
    p.divider = QColor(0xD6D7DC);
    p.fieldFill = QColor(0xF3F3F6);
    p.fieldBorder = QColor(0xC4C6CF);
    return p;
}

UiPalette UiPalette::neutralDark() {
    UiPalette p;
    p.dark = true;
    p.primary = QColor(0xA9C8F8);
    p.onPrimary = QColor(0x0A3159);
    p.primaryContainer = QColor(0x27486F);
    p.onPrimaryContainer = QColor(0xD3E4FF);
    p.inversePrimary = QColor(0x40618A);
    p.secondary = QColor(0xBCC7DB);
    p.onSecondary = QColor(0x263141);
    p.secondaryContainer = QColor(0x3D4758);
    p.onSecondaryContainer = QColor(0xD8E3F8);
    p.error = QColor(0xFFB4AB);
    p.onError = QColor(0x690005);
    p.errorContainer = QColor(0x93000A);
    p.onErrorContainer = QColor(0xFFDAD6);
    p.surface = QColor(0x111316);
    p.onSurface = QColor(0xE2E2E5);
    p.onSurfaceVariant = QColor(0xC4C6CF);
    p.surfaceContainerLowest = QColor(0x0C0E11);
    p.surfaceContainerLow = QColor(0x1A1C1E);
    p.surfaceContainer = QColor(0x1E2022);
    p.surfaceContainerHigh = QColor(0x282A2D);
    p.surfaceContainerHighest = QColor(0x333538);
    p.inverseSurface = QColor(0xE2E2E5);
    p.inverseOnSurface = QColor(0x2F3033);
    p.outline = QColor(0x8E9099);
    p.outlineVariant = QColor(0x44474E);
    p.scrim = QColor(Qt::black);
    p.shadow = QColor(Qt::black);
    p.background = QColor(0x111316);
    p.card = QColor(0x1E2022);
    p.divider = QColor(0x3A3D42);
    p.fieldFill = QColor(0x282A2D);
    p.fieldBorder = QColor(0x44474E);
    return p;
}

// base is taken by copy, so only the returned font changes, and only in size, weight and letter
// spacing.
QFont UiTextStyle::apply(QFont base) const {
    base.setPixelSize(pixelSize);
    base.setWeight(static_cast<QFont::Weight>(weight));
    base.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return base;
}

UiTheme::UiTheme(QObject* parent)
    : UiTheme(UiPalette::neutralLight(), parent) {}

UiTheme::UiTheme(const UiPalette& palette, QObject* parent)
    : QObject(parent)
    , m_palette(palette) {}

UiTheme::~UiTheme() {
    // Roots destroyed in the meantime appear as null QPointers and are skipped. Clearing the
    // property on the others stops find from returning this theme once it is gone.
    for (const QPointer<QWidget>& root : std::as_const(m_roots)) {
        if (root) {
            root->setProperty(kThemeProperty, QVariant());
        }
    }
}

void UiTheme::setPalette(const UiPalette& palette) {
    m_palette = palette;
    restyleAll();
    Q_EMIT changed();
}

void UiTheme::setTypeScale(const UiTypeScale& typeScale) {
    m_typeScale = typeScale;
    restyleAll();
    Q_EMIT changed();
}

void UiTheme::attach(QWidget* root) {
    // A root already attached to another theme is first detached there, so that theme stops
    // restyling it.
    if (UiTheme* previous =
            qobject_cast<UiTheme*>(root->property(kThemeProperty).value<QObject*>());
        previous && previous != this) {
        previous->detach(root);
    }
    root->setProperty(kThemeProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    // Drops destroyed roots, then adds this one only once, so a repeated attach just restyles.
    m_roots.removeAll(nullptr);
    if (!m_roots.contains(root)) {
        m_roots.append(root);
    }
    restyle(root);
}

void UiTheme::detach(QWidget* root) {
    // A root that this theme does not hold is left untouched.
    if (!m_roots.removeAll(root)) {
        return;
    }
    root->setProperty(kThemeProperty, QVariant());
    // With the property cleared, restyle goes through paletteFor, which now finds a themed
    // ancestor's palette or the defaults.
    restyle(root);
}

UiTheme* UiTheme::find(const QWidget* w) {
    // The nearest carrier wins, so a themed root nested inside another themed root uses its own
    // theme.
    for (; w; w = w->parentWidget()) {
        if (QObject* theme = w->property(kThemeProperty).value<QObject*>()) {
            return qobject_cast<UiTheme*>(theme);
        }
    }
    return nullptr;
}

const UiPalette& UiTheme::paletteFor(const QWidget* w) {
    const UiTheme* theme = find(w);
    return theme ? theme->palette() : defaultPalette();
}

const UiTypeScale& UiTheme::typeScaleFor(const QWidget* w) {
    const UiTheme* theme = find(w);
    return theme ? theme->typeScale() : defaultTypeScale();
}

QFont UiTheme::fontFor(const QWidget* w, UiTextRole role) {
    // role picks one style from the scale, for example &UiTypeScale::bodyLarge, and that style is
    // applied on top of w's current font.
    return (typeScaleFor(w).*role).apply(w->font());
}

QPalette UiTheme::qtPalette(const UiPalette& p) {
    QPalette q;
    q.setColor(QPalette::Window, p.background);
    q.setColor(QPalette::WindowText, p.onSurface);
    q.setColor(QPalette::Base, p.fieldFill);
    q.setColor(QPalette::AlternateBase, p.surfaceContainer);
    q.setColor(QPalette::Text, p.onSurface);
    q.setColor(QPalette::Button, p.surfaceContainerHigh);
    q.setColor(QPalette::ButtonText, p.onSurface);
    q.setColor(QPalette::BrightText, p.onError);
    q.setColor(QPalette::Highlight, p.primary);
    q.setColor(QPalette::HighlightedText, p.onPrimary);
    q.setColor(QPalette::PlaceholderText, p.onSurfaceVariant);
    q.setColor(QPalette::ToolTipBase, p.inverseSurface);
    q.setColor(QPalette::ToolTipText, p.inverseOnSurface);
    q.setColor(QPalette::Link, p.primary);
    q.setColor(QPalette::LinkVisited, p.primary);
    q.setColor(QPalette::Light, p.surfaceContainerLowest);
    q.setColor(QPalette::Midlight, p.surfaceContainerHigh);
    q.setColor(QPalette::Mid, p.outlineVariant);
    q.setColor(QPalette::Dark, p.outline);
    q.setColor(QPalette::Shadow, p.shadow);
    // Disabled text in these three roles is onSurface with its alpha scaled to 0.38.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        q.setColor(QPalette::Disabled, role, faded(p.onSurface, 0.38));
    }
    return q;
}

QEvent::Type UiTheme::themeChangeEventType() {
    // The type is registered once, so every call returns the same id.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool UiTheme::isRestyleEvent(const QEvent* event) {
    return event->type() == QEvent::Polish || event->type() == QEvent::ParentChange ||
           event->type() == themeChangeEventType();
}

void UiTheme::restyleTree(QWidget* w) {
    // sendEvent is synchronous, so a single stack event serves every send, and the children list
    // is taken as a snapshot before any of them handles it.
    QEvent event(themeChangeEventType());
    QCoreApplication::sendEvent(w, &event);
    w->update();
    const QList<QWidget*> children = w->findChildren<QWidget*>();
    for (QWidget* child : children) {
        QCoreApplication::sendEvent(child, &event);
        child->update();
    }
}

void UiTheme::restyle(QWidget* root) const {
    // The palette comes from paletteFor(root), so an attached root picks up this theme through its
    // own property.
    root->setPalette(qtPalette(paletteFor(root)));
    root->setFont(fontFor(root, &UiTypeScale::bodyMedium));
    restyleTree(root);
}

void UiTheme::restyleAll() {
    m_roots.removeAll(nullptr);
    for (const QPointer<QWidget>& root : std::as_const(m_roots)) {
        restyle(root);
    }
}

} // namespace tarvelin
