/*
 * Builds the root screen from two navigations and a stacked layout. The side panel and the bottom
 * bar each get one checkable entry per row of kDestinations, and the stack gets the home, history
 * and settings screens in that same order. Every entry's click goes through select, which switches
 * the stack page and checks the matching entry in both navigations, so the two never disagree even
 * while one is hidden. applyLayout shows exactly one of the two navigations, depending on the
 * width against WideFrom. The profile card is redrawn by refreshProfile whenever the controller
 * emits changed.
 */
#include "app/features/home/root_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/history/history_screen.h"
#include "app/features/home/home_screen.h"
#include "app/features/settings/settings_screen.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <array>

namespace tarvelin {

namespace {

// One destination's icon name, which is passed to iconPath, and its label as a UTF-16 literal, so
// the Cyrillic text converts through QString::fromUtf16 without depending on the source encoding.
struct DestinationInfo {
    const char* icon;
    const char16_t* label;
};

// A row's position is its destination index. It must match the Destination enum (Play 0, History
// 1, Settings 2) and the order in which the constructor adds the screens to the stack, because
// select uses one index for both.
constexpr std::array<DestinationInfo, 3> kDestinations = {{
    {"play", u"Играть"},
    {"history", u"История"},
    {"tune", u"Настройки"},
}};

constexpr int kNavItemHeight = 48;
constexpr int kNavIcon = 22;
constexpr int kBarHeight = 72;
// The bar's indicator pill is 60 by 30, and BarItem draws it with a radius of half its height, so
// both ends are full semicircles.
constexpr int kIndicatorWidth = 60;
constexpr int kIndicatorHeight = 30;

// Accent green at 15% opacity, drawn under the checked entry in both navigations.
QColor selectedTint() {
    return painting::withOpacity(AppTheme::accentGreen(), 0.15);
}

// The side panel: the surface colour with a divider line on its right edge.
class SidePanel : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        p.fillRect(rect(), c.surface);
        // The rightmost pixel column is the divider. The panel layout's right margin is one pixel
        // larger than its left margin, so the entries stay clear of this line.
        p.fillRect(QRect(width() - 1, 0, 1, height()), c.divider);
    }
};

// The bottom navigation bar's background: the surface colour under a divider line.
class BottomBar : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        p.fillRect(rect(), c.surface);
        // The top pixel row is the divider. The bar layout's top margin of 1 keeps the items below
        // it.
        p.fillRect(QRect(0, 0, width(), 1), c.divider);
    }
};

// The profile card at the bottom of the side panel.
class ProfileCard : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.fieldFill);
        p.drawRoundedRect(rect(), metrics::radiusMedium + 2, metrics::radiusMedium + 2);
    }
};

} // namespace

// A navigation destination: a checkable control with an icon and a label that stays selected
// when clicked again and answers Return like a click. Subclasses only draw it.
class RootScreen::DestinationButton : public QAbstractButton {
public:
    DestinationButton(const QString& icon, const QString& label)
        : m_icon(iconPath(icon)) {
        setText(label);
        setAccessibleName(label);
        setCheckable(true);
        // WA_Hover makes Qt repaint the entry when the mouse enters or leaves it, so the hover
        // layer drawn from underMouse() keeps up.
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    const QString& icon() const { return m_icon; }
    QColor contentColor() const {
        return isChecked() ? AppTheme::accentGreen() : AppTheme::mutedGrey();
    }
    // The selection tint, the hover and press layer and the focus ring around one shape.
    void paintBackdrop(QPainter& p, const QRectF& shape, qreal radius, qreal ringGap) const {
        const UiPalette& c = UiTheme::paletteFor(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        if (isChecked()) {
            p.setBrush(selectedTint());
            p.drawRoundedRect(shape, radius, radius);
        }
        p.setBrush(painting::stateLayer(c.onSurface, underMouse(), isDown()));
        p.drawRoundedRect(shape, radius, radius);
        if (painting::showsFocusRing(this)) {
            painting::paintFocusRing(p, shape.adjusted(-ringGap, -ringGap, ringGap, ringGap),
                                     radius + ringGap, c);
        }
    }
    // Return and Enter act as a click. Every other key goes to QAbstractButton, which still
    // handles Space.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }
    // The default nextCheckState toggles, so clicking the selected entry would uncheck it. Forcing
    // true keeps it checked, and clicked still fires, so select runs again without emitting
    // anything.
    void nextCheckState() override { setChecked(true); }

private:
    QString m_icon;
};

// One entry of the side panel: the icon and the label in bold; tinted when selected.
class RootScreen::NavItem : public DestinationButton {
public:
    NavItem(const QString& icon, const QString& label)
        : DestinationButton(icon, label) {
        setFixedHeight(kNavItemHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintBackdrop(p, rect(), metrics::radiusMedium, 0);
        const QColor content = contentColor();
        // The icon is centred vertically at this inset. The label starts after the icon plus the
        // same gap.
        const int left = metrics::spaceM + 2;
        p.drawPixmap(QPoint(left, (height() - kNavIcon) / 2),
                     painting::tintedSvg(icon(), kNavIcon, content, devicePixelRatioF()));
        QFont f = UiTheme::fontFor(this, &UiTypeScale::labelLarge);
        // A fixed 15-pixel bold size overrides the size that labelLarge gives.
        f.setPixelSize(15);
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.setPen(content);
        p.drawText(QRect(left + kNavIcon + metrics::spaceM + 2, 0, width(), height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// One destination of the bottom navigation bar: the icon in a pill that is tinted when
// selected, and the label below it.
class RootScreen::BarItem : public DestinationButton {
public:
    BarItem(const QString& icon, const QString& label)
        : DestinationButton(icon, label) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        // The pill is centred horizontally, 10 pixels from the top. Example: a 120-pixel-wide item
        // puts it at x 30.
        const QRectF pill((width() - kIndicatorWidth) / 2.0, 10, kIndicatorWidth, kIndicatorHeight);
        paintBackdrop(p, pill, kIndicatorHeight / 2.0, 3);
        p.drawPixmap(
            QPointF(pill.center().x() - kNavIcon / 2.0, pill.center().y() - kNavIcon / 2.0),
            painting::tintedSvg(icon(), kNavIcon, contentColor(), devicePixelRatioF()));
        QFont f = UiTheme::fontFor(this, &UiTypeScale::labelMedium);
        f.setWeight(isChecked() ? QFont::Bold : QFont::DemiBold);
        p.setFont(f);
        p.setPen(isChecked() ? c.onSurface : AppTheme::mutedGrey());
        // The label starts 4 pixels below the pill, at y 44 (10 + 30 + 4), and is 18 pixels tall.
        p.drawText(QRect(0, static_cast<int>(pill.bottom()) + 4, width(), 18),
                   Qt::AlignHCenter | Qt::AlignTop, text());
    }
};

// The controller is read from the parent, not from this widget, because this screen is not yet in
// the tree while its members are being initialised.
RootScreen::RootScreen(QWidget* parent)
    : Screen(parent)
    , m_controller(AppControllerScope::of(parent))
    , m_sidePanel(new SidePanel)
    , m_bottomBar(new BottomBar)
    , m_stack(new QStackedLayout)
    , m_avatar(new InitialAvatar(40))
    , m_profileName(new AppLabel({}, &UiTypeScale::titleSmall, themeColor(&UiPalette::onSurface)))
    , m_profileRating(
          new AppLabel({}, &UiTypeScale::bodySmall, fixedColor(AppTheme::mutedGrey()))) {
    // Side panel. It joins this screen before the destinations do: Tab visits its entries first,
    // as they stand left of the page.
    m_sidePanel->setParent(this);
    m_sidePanel->setObjectName(QStringLiteral("sidePanel"));
    m_sidePanel->setFixedWidth(SidePanelWidth);
    auto* panel = new QVBoxLayout(m_sidePanel);
    panel->setContentsMargins(metrics::spaceL, metrics::spaceXl, metrics::spaceL + 1,
                              metrics::spaceL);
    panel->setSpacing(metrics::spaceXs);
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(metrics::spaceXs, 0, 0, 0);
    brand->setSpacing(metrics::spaceM);
    auto* title = new AppLabel(QStringLiteral("Tarvelin"), &UiTypeScale::titleLarge,
                               themeColor(&UiPalette::onSurface));
    title->setWeight(QFont::Black);
    brand->addWidget(new AppLogo(42));
    brand->addWidget(title, 1);
    panel->addLayout(brand);
    panel->addSpacing(metrics::spaceXxl - 4);
    // The entries follow the brand row. The stretch added next pushes the profile card to the
    // bottom of the panel.
    m_navItems = addDestinations<NavItem>(panel);
    panel->addStretch(1);
    auto* profile = new ProfileCard;
    profile->setObjectName(QStringLiteral("profileCard"));
    auto* profileRow = new QHBoxLayout(profile);
    profileRow->setContentsMargins(metrics::spaceM, metrics::spaceM, metrics::spaceM,
                                   metrics::spaceM);
    profileRow->setSpacing(metrics::spaceM);
    m_profileName->setMaxLines(1);
    m_profileName->setWeight(QFont::Bold);
    auto* profileTexts = new QVBoxLayout;
    profileTexts->setSpacing(2);
    profileTexts->addWidget(m_profileName);
    profileTexts->addWidget(m_profileRating);
    profileRow->addWidget(m_avatar);
    profileRow->addLayout(profileTexts, 1);
    panel->addWidget(profile);

    // The destinations, created under this screen so that they find the controller.
    auto* content = new QWidget(this);
    content->setLayout(m_stack);
    m_home = new HomeScreen(content);
    m_history = new HistoryScreen(content);
    m_settings = new SettingsScreen(content);
    m_home->setObjectName(QStringLiteral("homeScreen"));
    m_history->setObjectName(QStringLiteral("historyScreen"));
    m_settings->setObjectName(QStringLiteral("settingsScreen"));
    // The stack order must match kDestinations, because select and destination use the same index
    // for the stack and for the entries.
    m_stack->addWidget(m_home);
    m_stack->addWidget(m_history);
    m_stack->addWidget(m_settings);

    // Bottom bar.
    m_bottomBar->setObjectName(QStringLiteral("bottomBar"));
    m_bottomBar->setFixedHeight(kBarHeight);
    auto* bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(metrics::spaceS, 1, metrics::spaceS, 0);
    bar->setSpacing(0);
    // Each bar item has an Expanding size policy, so the three take equal shares of the bar's
    // width.
    m_barItems = addDestinations<BarItem>(bar);

    auto* main = new QVBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(content, 1);
    main->addWidget(m_bottomBar);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidePanel);
    row->addLayout(main, 1);

    // The connection is made before the first refreshProfile, so no change is missed. m_selected
    // starts at Play, so select(Play) checks the first entries but emits no selectedIndexChanged.
    // applyLayout sets visibility from the width at this moment, and resizeEvent corrects it
    // later.
    connect(&m_controller, &AppController::changed, this, &RootScreen::refreshProfile);
    refreshProfile();
    select(Play);
    applyLayout();
}

template <typename Item> QList<Item*> RootScreen::addDestinations(QBoxLayout* layout) {
    QList<Item*> items;
    for (int i = 0; i < static_cast<int>(kDestinations.size()); ++i) {
        auto* item = new Item(QString::fromLatin1(kDestinations[i].icon),
                              QString::fromUtf16(kDestinations[i].label));
        // Each item captures its own index. Using this as the context object ties the connection
        // to the screen's lifetime.
        connect(item, &QAbstractButton::clicked, this, [this, i] { select(i); });
        items.append(item);
        layout->addWidget(item);
    }
    return items;
}

// Indices outside 0..2 are ignored. Selecting the current index again still sets the page and the
// check marks, but emits nothing. One index i addresses both item lists, which addDestinations
// built from the same table, so their lengths match.
void RootScreen::select(int index) {
    if (index < 0 || index >= static_cast<int>(kDestinations.size())) {
        return;
    }
    const bool changed = index != m_selected;
    m_selected = index;
    m_stack->setCurrentIndex(index);
    for (int i = 0; i < static_cast<int>(m_navItems.size()); ++i) {
        m_navItems[i]->setChecked(i == index);
        m_barItems[i]->setChecked(i == index);
    }
    if (changed) {
        Q_EMIT selectedIndexChanged(index);
    }
}

QWidget* RootScreen::destination(int index) const {
    // QStackedLayout::widget returns nullptr for an index with no widget.
    return m_stack->widget(index);
}

QList<QAbstractButton*> RootScreen::sidePanelEntries() const {
    // The iterator-range constructor converts each NavItem pointer to its QAbstractButton base.
    return {m_navItems.begin(), m_navItems.end()};
}

QList<QAbstractButton*> RootScreen::bottomBarEntries() const {
    return {m_barItems.begin(), m_barItems.end()};
}

// Without a profile, the avatar, the name and the rating all get empty text.
void RootScreen::refreshProfile() {
    const std::optional<PlayerProfile>& profile = m_controller.profile();
    const QString name = profile ? profile->name() : QString();
    m_avatar->setName(name);
    m_profileName->setText(name);
    m_profileRating->setText(profile ? profile->displayRating() : QString());
}

// The threshold is inclusive: a width of 860 gets the side panel, and 859 gets the bottom bar.
void RootScreen::applyLayout() {
    m_wide = width() >= WideFrom;
    m_sidePanel->setVisible(m_wide);
    m_bottomBar->setVisible(!m_wide);
}

void RootScreen::resizeEvent(QResizeEvent* e) {
    // applyLayout runs only when the width crosses WideFrom, not on every resize. The base handler
    // still runs every time.
    if ((width() >= WideFrom) != m_wide) {
        applyLayout();
    }
    Screen::resizeEvent(e);
}

} // namespace tarvelin
