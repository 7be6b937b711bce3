/*
 * Builds the online lobby as one column of cards: the server connection's status, the server
 * address, an incoming invitation, the game terms, a nickname search, and one slot for the privacy
 * note, the found friend or the invitation sent. The constructor only builds and wires the
 * widgets. attach() creates the OnlineLobbyScreenState once a controller with a profile is
 * reachable. From then on, each changed() from the state runs rebuild(), which reads the whole
 * state and sets every widget from it. User actions go to the state and are ignored while it does
 * not exist. Games open through playGame, which completes when the game screen closes.
 */
#include "app/features/online/online_lobby_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/features/game/game_screen.h"
#include "app/features/lobby/lobby_parts.h"
#include "platform/ui/metrics.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvelin {

namespace {

// Shown in the privacy hint card while no invitation is pending and no user has been found.
const QString PrivacyText =
    QStringLiteral("Показывается только точное совпадение ника. Статус онлайн и список чужих "
                   "пользователей скрыты.");

// The server the lobby talks to: its address as the settings hold it.
class ServerCard : public Card {
public:
    // The icon sits on the left, with the caption and the address stacked to its right. The
    // address is muted and wraps to at most two lines.
    ServerCard()
        : m_address(new AppLabel({}, &UiTypeScale::bodySmall, fixedColor(AppTheme::mutedGrey()))) {
        setObjectName(QStringLiteral("serverCard"));
        setRadius(metrics::radiusCard);
        auto* icon = new IconBox(iconPath(QStringLiteral("server")), 22,
                                 themeColor(&UiPalette::onSurfaceVariant));
        auto* caption = new AppLabel(QStringLiteral("Сервер"), &UiTypeScale::titleSmall,
                                     themeColor(&UiPalette::onSurface));
        caption->setWeight(QFont::Bold);
        m_address->setObjectName(QStringLiteral("serverAddress"));
        m_address->setMaxLines(2);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(caption);
        texts->addWidget(m_address);
        auto* row = new QHBoxLayout;
        row->setSpacing(metrics::spaceM + 2);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addLayout(texts, 1);
        body()->addLayout(row);
    }

    // Called on every rebuild, with the settings' serverUrl, or with an empty text while there is
    // no controller.
    void setAddress(const QString& address) { m_address->setText(address); }

private:
    AppLabel* m_address;
};

} // namespace

// Pointers to widgets owned by the layout tree, kept so that rebuild can update them. friendCard
// and invite are replaced whenever the shown user changes.
struct OnlineLobbyScreen::Parts {
    LobbyStatusCard* status = nullptr;
    ServerCard* server = nullptr;
    QWidget* incomingBox = nullptr; // the invitation with its gap above
    LobbyInvitationCard* incoming = nullptr;
    Button* decline = nullptr;
    Button* accept = nullptr;
    LobbyTerms* terms = nullptr;
    TextField* nickname = nullptr;
    IconButton* search = nullptr;
    // Exactly one of the three below is shown.
    LobbyHintCard* privacy = nullptr;
    QVBoxLayout* friendSlot = nullptr;
    LobbyPersonCard* friendCard = nullptr;
    Button* invite = nullptr;
    QString friendShown; // the user the friend card shows, to rebuild it only on a change
    LobbyInvitationCard* outgoing = nullptr;
};

// No state exists yet. Every handler below checks m_state, so clicks and typing before attach()
// reach nothing except the nickname text, which attach() reads later.
OnlineLobbyScreen::OnlineLobbyScreen(GameMode mode, QWidget* parent)
    : Screen(parent)
    , m_mode(std::move(mode))
    , m_timers(std::make_shared<ScreenTimers>(this))
    , m_parts(std::make_unique<Parts>()) {
    Parts& w = *m_parts;
    QVBoxLayout* column = lobbyPage(this, titleFor(m_mode));

    // 1-3: the connection, the server, and an invitation that has come.
    w.status = new LobbyStatusCard;
    w.status->setState(true, QStringLiteral("cloud_off"), AppTheme::alertRed(),
                       QStringLiteral("Подключаемся к серверу Tarvelin…"));
    column->addWidget(w.status);
    column->addSpacing(metrics::spaceM);
    w.server = new ServerCard;
    column->addWidget(w.server);
    w.incoming = new LobbyInvitationCard(QStringLiteral("bell"));
    w.incoming->setObjectName(QStringLiteral("incomingInvite"));
    w.incoming->setCaption(QStringLiteral("Новое приглашение"));
    w.decline = w.incoming->addButton(QStringLiteral("Отклонить"), ButtonKind::Outlined);
    w.accept = w.incoming->addButton(QStringLiteral("Принять"), ButtonKind::Filled);
    // The invitation takes its gap to the server card along when it hides.
    w.incomingBox = new QWidget;
    auto* incomingLayout = new QVBoxLayout(w.incomingBox);
    incomingLayout->setContentsMargins(0, metrics::spaceM, 0, 0);
    incomingLayout->addWidget(w.incoming);
    column->addWidget(w.incomingBox);
    column->addSpacing(metrics::spaceXl);

    // 4-6: the terms of an invitation.
    w.terms = new LobbyTerms(QStringLiteral("Рейтинг изменится после партии"),
                             QStringLiteral("Без изменения рейтинга"));
    column->addWidget(w.terms);
    column->addSpacing(metrics::spaceXl);

    // 7-8: the friend's exact nickname.
    column->addWidget(lobbyHeading(QStringLiteral("Точный ник друга")));
    column->addSpacing(metrics::spaceM);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(metrics::spaceS);
    w.nickname = lobbyNicknameField();
    w.search = new IconButton(iconPath(QStringLiteral("search")), QStringLiteral("Найти"));
    w.search->setObjectName(QStringLiteral("searchButton"));
    searchRow->addWidget(w.nickname, 1);
    searchRow->addWidget(w.search, 0, Qt::AlignVCenter);
    column->addLayout(searchRow);
    column->addSpacing(metrics::spaceM);

    // 9: the privacy note, the found friend, or the invitation sent.
    w.privacy = new LobbyHintCard(QStringLiteral("lock"), PrivacyText);
    w.privacy->setObjectName(QStringLiteral("privacyNote"));
    column->addWidget(w.privacy);
    w.friendSlot = new QVBoxLayout;
    w.friendSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(w.friendSlot);
    w.outgoing = new LobbyInvitationCard(QStringLiteral("send"));
    w.outgoing->setObjectName(QStringLiteral("outgoingInvite"));
    // Kept local because it only needs its click connected; rebuild never touches it.
    Button* cancel = w.outgoing->addButton(QStringLiteral("Отменить"), ButtonKind::Outlined,
                                           QStringLiteral("close"));
    column->addWidget(w.outgoing);
    column->addStretch(1);
    // Both start hidden; rebuild shows them when the state has an invitation.
    w.incomingBox->hide();
    w.outgoing->hide();

    // The user's actions go to the state once it exists.
    connect(w.status->retryButton(), &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->connectToServer();
        }
    });
    connect(w.decline, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->respondIncoming(false);
        }
    });
    connect(w.accept, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->respondIncoming(true);
        }
    });
    connect(w.terms->colorChoice(), &SegmentedChoice::chosen, this, [this](int index) {
        if (m_state) {
            m_state->setColorChoice(static_cast<OnlineColorChoice>(index));
        }
    });
    connect(w.terms->ratedSwitch(), &QAbstractButton::clicked, this, [this](bool on) {
        if (m_state) {
            m_state->setRated(on);
        }
    });
    connect(w.nickname, &TextField::textChanged, this, [this](const QString& text) {
        if (m_state) {
            m_state->setNickname(text);
        }
    });
    const auto search = [this] {
        if (m_state) {
            m_state->searchExact();
        }
    };
    connect(w.nickname, &TextField::submitted, this, search);
    connect(w.search, &QAbstractButton::clicked, this, search);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->cancelOutgoing();
        }
    });
    // Sets the server address now. rebuild stops early without a state, so the status card keeps
    // its initial look until a state exists.
    rebuild();
}

// Resetting in the body destroys the state before any member, whatever their declaration order.
// The state holds a reference to this screen as its host, and to the timers.
OnlineLobbyScreen::~OnlineLobbyScreen() {
    m_state.reset();
}

QString OnlineLobbyScreen::titleFor(const GameMode& mode) {
    return QStringLiteral("По нику • ") + mode.title;
}

// Each time the controller scope may have changed, the screen attaches again; the event still goes
// on to Screen.
bool OnlineLobbyScreen::event(QEvent* e) {
    if (AppControllerScope::mayHaveMoved(e)) {
        attach();
    }
    return Screen::event(e);
}

// The state is created only once, and only when a controller with a profile exists; later calls
// just rebuild. The nickname typed before that moment is copied into the new state.
void OnlineLobbyScreen::attach() {
    m_controller.follow(this, &OnlineLobbyScreen::rebuild);
    if (!m_state && m_controller && m_controller->profile()) {
        m_state = std::make_unique<OnlineLobbyScreenState>(m_mode, *m_controller, m_timers, *this);
        m_state->setNickname(m_parts->nickname->text());
        connect(m_state.get(), &OnlineLobbyScreenState::changed, this, &OnlineLobbyScreen::rebuild);
        // The first connection starts after the first frame.
        QTimer::singleShot(0, m_state.get(), [state = m_state.get()] { state->connectToServer(); });
    }
    rebuild();
}

void OnlineLobbyScreen::rebuild() {
    Parts& w = *m_parts;
    w.server->setAddress(m_controller ? m_controller->settings().serverUrl : QString());
    if (!m_state) {
        return;
    }
    const OnlineLobbyScreenState& s = *m_state;
    // Connected gives cloud_done in green, otherwise cloud_off in red. Retry appears only when the
    // state is idle and not connected.
    w.status->setState(s.busy(),
                       s.connected() ? QStringLiteral("cloud_done") : QStringLiteral("cloud_off"),
                       s.connected() ? AppTheme::accentGreen() : AppTheme::alertRed(), s.status());
    w.status->setRetryVisible(!s.busy() && !s.connected());

    const auto& invite = s.incomingInvite();
    w.incomingBox->setVisible(invite.has_value());
    if (invite) {
        w.incoming->setTexts(invite->fromName + u" • "_qs + invite->modeTitle,
                             invite->rated ? QStringLiteral("Рейтинговая партия")
                                           : QStringLiteral("Дружеская партия"));
    }
    // Answering is blocked while the state is busy, so an invitation cannot be answered again
    // while an answer is under way.
    w.decline->setEnabled(!s.busy());
    w.accept->setEnabled(!s.busy());

    // An invitation is pending while the state holds an outgoing invite id. That same flag is
    // passed to the terms and decides which of the three slot widgets is shown.
    const bool pending = s.outgoingInviteId().has_value();
    w.terms->setTerms(static_cast<int>(s.colorChoice()), s.rated(), !pending);
    w.search->setEnabled(!s.busy());

    // Only one of the three shows at a time. Privacy shows when nothing is pending and no user is
    // found, the friend card when a user is found and nothing is pending, and the outgoing card
    // when an invitation is pending.
    w.privacy->setVisible(!pending && !s.foundUser());
    rebuildFriendCard();
    w.outgoing->setVisible(pending);
    if (pending) {
        // Falls back to a generic word for the friend when no found user is held.
        w.outgoing->setTexts(QStringLiteral("Приглашение отправлено ") +
                                 (s.foundUser() ? s.foundUser()->name : QStringLiteral("другу")),
                             lobbyTermsLine(m_mode.title, s.rated()));
    }
}

// While an invitation is pending the user counts as absent, so the friend card is removed. The key
// joins id, name and rating: the same user whose rating goes from 1500 to 1512 gives a new key, so
// the card is rebuilt.
void OnlineLobbyScreen::rebuildFriendCard() {
    Parts& w = *m_parts;
    const OnlineLobbyScreenState& s = *m_state;
    const std::optional<OnlineUser>& user =
        s.outgoingInviteId() ? std::optional<OnlineUser>() : s.foundUser();
    const QString shown =
        user ? user->id + u'\n' + user->name + u'\n' + user->displayRating() : QString();
    if (shown != w.friendShown) {
        w.friendShown = shown;
        if (w.friendCard) {
            // Hidden at once so it leaves the view now; it is deleted later, on return to the
            // event loop, rather than during a handler that may come from its own button.
            w.friendCard->hide();
            w.friendCard->deleteLater();
        }
        w.friendCard = nullptr;
        w.invite = nullptr;
        if (user) {
            w.friendCard =
                new LobbyPersonCard(user->name, QStringLiteral("Рейтинг ") + user->displayRating());
            w.friendCard->setObjectName(QStringLiteral("friendCard"));
            w.invite = w.friendCard->addButton(QStringLiteral("Пригласить"), ButtonKind::Filled);
            w.invite->setObjectName(QStringLiteral("inviteButton"));
            connect(w.invite, &QAbstractButton::clicked, this, [this] {
                if (m_state) {
                    m_state->sendInvite();
                }
            });
            w.friendSlot->addWidget(w.friendCard);
        }
    }
    // Runs on every rebuild, even when the card was kept, so the invite button follows the busy
    // flag.
    if (w.invite) {
        w.invite->setEnabled(!s.busy());
    }
}

// The shown notice is removed first; the new one stays for NoticeDuration. Without a navigator
// nothing is shown.
void OnlineLobbyScreen::showMessage(QString text) {
    if (Navigator* nav = navigator()) {
        nav->hideNotice();
        nav->showNotice(text, NoticeDuration);
    }
}

// Completes when the pushed game screen is popped, or at once when there is no navigator.
QCoro::Task<> OnlineLobbyScreen::playGame(GameInputs inputs) {
    if (Navigator* nav = navigator()) {
        co_await nav->push(new GameScreen(std::move(inputs)));
    }
}

} // namespace tarvelin
