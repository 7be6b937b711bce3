/*
 * Builds the first-run profile form as one centred scrolling column: a painted knight tile, a
 * headline, an intro, the name field and the create button. Pressing Enter in the field and
 * clicking the button both go through startSave() to save(), which asks the app controller above
 * the screen to create the profile from the field's text. While that request runs, setSaving()
 * holds the button busy and disabled. A refused name appears under the field, and any other
 * failure becomes a four-second notice from the navigator.
 */
#include "app/features/profile/profile_setup_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "platform/base/errors.h"
#include "platform/ui/button.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"
#include "platform/ui/text_field.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

namespace tarvelin {

namespace {

// Width handed to ScrollPage for the column that holds every widget of the form.
constexpr int kColumnWidth = 440;
constexpr int kTileSide = 76;

// The rounded tile with the knight glyph at the top of the screen.
class KnightTile : public QWidget {
public:
    // A fixed square, so the column's AlignHCenter centres it and layouts never stretch it.
    KnightTile() { setFixedSize(kTileSide, kTileSide); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(painting::withOpacity(AppTheme::accentGreen(), 0.45), 1));
        p.setBrush(painting::withOpacity(AppTheme::accentGreen(), 0.16));
        // Inset by half a pixel so the 1-pixel pen stroke lies fully inside the widget instead of
        // being cut at its edges; both corner radii are 22.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
        QFont f = font();
        f.setPixelSize(58);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        p.setFont(f);
        p.setPen(AppTheme::accentGreen());
        // Shrinking the rectangle's bottom by 4 pixels lifts the centred glyph slightly above the
        // tile's true centre.
        p.drawText(rect().adjusted(0, 0, 0, -4), Qt::AlignCenter, QStringLiteral("♞"));
    }
};

} // namespace

ProfileSetupScreen::ProfileSetupScreen(QWidget* parent)
    : Screen(parent)
    , m_name(new TextField(QStringLiteral("Имя игрока")))
    , m_create(new Button(QStringLiteral("Создать профиль"), ButtonKind::Filled)) {
    auto* headline = new AppLabel(QStringLiteral("Твои шахматы.\nТолько для своих."),
                                  &UiTypeScale::headlineMedium, themeColor(&UiPalette::onSurface));
    headline->setAlignment(Qt::AlignHCenter);
    headline->setWordWrap(true);
    auto* intro = new AppLabel(QStringLiteral("Имя будет видно другу при поиске рядом. Аккаунт "
                                              "хранится на устройстве и не требует интернета."),
                               &UiTypeScale::bodyLarge, fixedColor(AppTheme::mutedGrey()));
    intro->setAlignment(Qt::AlignHCenter);
    intro->setLineHeight(AppTheme::bodyLineHeight);

    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setHint(QStringLiteral("Например, morvika"));
    m_name->setLeadingIcon(iconPath(QStringLiteral("person")));
    m_name->setMaxLength(20, true);
    m_create->setObjectName(QStringLiteral("createProfileButton"));
    m_create->setTrailingIcon(iconPath(QStringLiteral("arrow_forward")));
    m_create->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_create->setMinimumHeight(48);

    auto* page = new ScrollPage(kColumnWidth);
    QVBoxLayout* column = page->column();
    column->setSpacing(0);
    // Equal stretches above and below keep the form vertically centred when the page is taller
    // than its content.
    column->addStretch(1);
    column->addWidget(new KnightTile, 0, Qt::AlignHCenter);
    column->addSpacing(metrics::spaceXl);
    column->addWidget(headline);
    column->addSpacing(metrics::spaceM);
    column->addWidget(intro);
    column->addSpacing(metrics::spaceXxl);
    column->addWidget(m_name);
    column->addSpacing(metrics::spaceL);
    column->addWidget(m_create);
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    // Both triggers share one slot, so submitting from the keyboard behaves exactly like clicking
    // the button.
    connect(m_name, &TextField::submitted, this, &ProfileSetupScreen::startSave);
    connect(m_create, &QAbstractButton::clicked, this, &ProfileSetupScreen::startSave);
}

void ProfileSetupScreen::showEvent(QShowEvent* e) {
    Screen::showEvent(e);
    // The name field takes the keyboard as soon as the screen is first shown.
    if (!std::exchange(m_focusedOnce, true)) {
        m_name->setFocus(Qt::OtherFocusReason);
    }
}

void ProfileSetupScreen::startSave() {
    // Gives the signals a slot returning void; the save coroutine starts at once, and its task is
    // not kept.
    save();
}

void ProfileSetupScreen::setSaving(bool saving) {
    // Keeps the flag, the busy look and the enabled state together, so the button cannot be
    // clicked again while a save runs.
    m_saving = saving;
    m_create->setBusy(saving);
    m_create->setEnabled(!saving);
}

QCoro::Task<> ProfileSetupScreen::save() {
    QPointer self(this);
    // Looked up before the first wait, while the screen is surely still in the tree.
    AppController& controller = AppControllerScope::of(this);
    setSaving(true);
    // Clears the previous attempt's refusal so a stale error never stays under the field during a
    // new try.
    m_name->setErrorText({});
    try {
        co_await controller.createOrRenameProfile(m_name->text());
    } catch (const InvalidArgumentError& e) {
        if (self) {
            m_name->setErrorText(QString::fromStdString(e.message()));
        }
    } catch (const std::exception& e) {
        if (self) {
            // Without a navigator the failure is not shown anywhere.
            if (Navigator* nav = navigator()) {
                nav->showNotice(QString::fromUtf8(e.what()), std::chrono::seconds(4));
            }
        }
    }
    // Only a screen that still exists touches its button; after destruction nothing is reset.
    if (self) {
        setSaving(false);
    }
}

} // namespace tarvelin
