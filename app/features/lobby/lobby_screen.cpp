/*
 * Builds the lobby's page once and redraws it from LobbyScreenState whenever the state changes.
 * The constructor lays out one column: status card, radio hint, own nickname, invitation terms,
 * then one slot that shows the incoming invitation, the nickname search or the outgoing
 * invitation, and the radio controls at the bottom. attach() runs on events that may have placed
 * the screen under an app controller; it creates the state once both the controller and the nearby
 * transport are found, and queues the state's prepare(). Every user action is forwarded only while
 * a state exists. As the state's host, the screen routes notices, the game screen and the
 * diagnostics sheet through the navigator.
 */
#include "app/features/lobby/lobby_screen.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/app_theme.h"
#include "app/features/game/game_screen.h"
#include "app/features/lobby/lobby_parts.h"
#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/modal.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvelin {

namespace {

// A value of the diagnostics map as text: booleans as true/false, numbers in decimal.
QString diagnosticText(const Json& value) {
    // Strings are shown bare, without the quotes a JSON dump would add.
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Numbers, booleans and anything else fall back to their JSON text.
    return QString::fromStdString(json::dump(value));
}

// One row of the diagnostics sheet: the key in grey, the value bold at the end.
QWidget* diagnosticRow(const QString& key, const QString& value) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(metrics::spaceL);
    auto* keyLabel = new AppLabel(key, &UiTypeScale::bodyMedium, fixedColor(AppTheme::mutedGrey()));
    keyLabel->setWordWrap(true);
    auto* valueLabel =
        new AppLabel(value, &UiTypeScale::bodyMedium, themeColor(&UiPalette::onSurface));
    valueLabel->setWeight(QFont::Bold);
    valueLabel->setWordWrap(true);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Both labels get stretch 1, so key and value share the row evenly and each wraps within its
    // half instead of pushing the other out.
    layout->addWidget(keyLabel, 1);
    layout->addWidget(valueLabel, 1);
    return row;
}

} // namespace

// Non-owning pointers to the widgets rebuild() updates; the widgets themselves live in the page's
// layouts.
struct LobbyScreen::Parts {
    LobbyStatusCard* status = nullptr;
    AppLabel* ownName = nullptr;
    LobbyTerms* terms = nullptr;
    // The incoming invitation.
    LobbyInvitationCard* incoming = nullptr;
    Button* decline = nullptr;
    Button* accept = nullptr;
    // The search.
    QWidget* search = nullptr;
    IconButton* refresh = nullptr;
    TextField* nickname = nullptr;
    QVBoxLayout* results = nullptr;
    QString resultsShown; // what the results show now, to rebuild them only on a change
    // The cards now in the results, kept so that rebuildResults can refresh their enabled state
    // without rebuilding them.
    QList<LobbyPersonCard*> peerCards;
    // The outgoing invitation.
    LobbyInvitationCard* outgoing = nullptr;
    Button* restart = nullptr;
    Button* diagnostics = nullptr;
};

LobbyScreen::LobbyScreen(GameMode mode, QWidget* parent)
    : Screen(parent)
    , m_mode(std::move(mode))
    , m_timers(this)
    , m_parts(std::make_unique<Parts>()) {
    Parts& w = *m_parts;
    QVBoxLayout* column = lobbyPage(this, titleFor(m_mode));

    // 1-2: the status and what the lobby needs of the radio.
    w.status = new LobbyStatusCard;
    // rebuild() returns before touching the status while no state exists, so this busy text stays
    // until the state has been created.
    w.status->setState(true, QStringLiteral("bluetooth_search"), AppTheme::mutedGrey(),
                       QStringLiteral("Включаем Bluetooth…"));
    column->addWidget(w.status);
    column->addSpacing(metrics::spaceM);
    column->addWidget(new LobbyHintCard(
        QStringLiteral("bluetooth_search"),
        QStringLiteral("Работает напрямую по Bluetooth Low Energy. Можно включить авиарежим, "
                       "оставить Wi‑Fi выключенным и вручную включить только Bluetooth.")));
    column->addSpacing(metrics::spaceXl);

    // 3: the user's own nickname, the one the friend types.
    auto* ownCaption = new AppLabel(QStringLiteral("Ваш ник"), &UiTypeScale::labelLarge,
                                    fixedColor(AppTheme::mutedGrey()));
    w.ownName = new AppLabel({}, &UiTypeScale::headlineSmall, themeColor(&UiPalette::onSurface));
    w.ownName->setObjectName(QStringLiteral("ownName"));
    w.ownName->setWeight(QFont::ExtraBold);
    w.ownName->setMaxLines(2);
    column->addWidget(ownCaption);
    column->addSpacing(metrics::spaceXs);
    column->addWidget(w.ownName);
    column->addSpacing(metrics::spaceXl);

    // 4-6: the invitation's terms.
    w.terms = new LobbyTerms(QStringLiteral("Рейтинг изменится после игры"),
                             QStringLiteral("Дружеская партия"));
    column->addWidget(w.terms);
    column->addSpacing(metrics::spaceL);

    // 7: the incoming invitation, the search, or the outgoing invitation.
    w.incoming = new LobbyInvitationCard(QStringLiteral("bell"));
    w.incoming->setObjectName(QStringLiteral("incomingInvite"));
    w.decline = w.incoming->addButton(QStringLiteral("Отклонить"), ButtonKind::Outlined);
    w.accept = w.incoming->addButton(QStringLiteral("Принять"), ButtonKind::Filled);
    column->addWidget(w.incoming);

    w.search = new QWidget;
    auto* searchLayout = new QVBoxLayout(w.search);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(metrics::spaceM);
    auto* searchHeader = new QHBoxLayout;
    searchHeader->addWidget(lobbyHeading(QStringLiteral("Точный ник друга")), 1);
    w.refresh =
        new IconButton(iconPath(QStringLiteral("refresh")), QStringLiteral("Обновить поиск"));
    w.refresh->setObjectName(QStringLiteral("refreshSearch"));
    searchHeader->addWidget(w.refresh);
    searchLayout->addLayout(searchHeader);
    w.nickname = lobbyNicknameField();
    searchLayout->addWidget(w.nickname);
    w.results = new QVBoxLayout;
    w.results->setSpacing(metrics::spaceS);
    searchLayout->addLayout(w.results);
    column->addWidget(w.search);

    w.outgoing = new LobbyInvitationCard(QStringLiteral("send"));
    w.outgoing->setObjectName(QStringLiteral("outgoingInvite"));
    // Only the click of this button matters, so it is not kept in Parts.
    Button* cancel = w.outgoing->addButton(QStringLiteral("Отменить приглашение"),
                                           ButtonKind::Outlined, QStringLiteral("close"));
    column->addWidget(w.outgoing);
    // With no state yet, rebuild() returns early, so the search is the only part of the slot
    // visible at first.
    w.incoming->setVisible(false);
    w.outgoing->setVisible(false);
    column->addSpacing(metrics::spaceXl);

    // 8-9: the radio's own controls and the offline note.
    auto* controls = new LobbyButtonRow;
    w.restart = new Button(QStringLiteral("Перезапустить связь"), ButtonKind::Outlined);
    w.restart->setLeadingIcon(iconPath(QStringLiteral("refresh")));
    w.diagnostics = new Button(QStringLiteral("Диагностика"), ButtonKind::Outlined);
    w.diagnostics->setLeadingIcon(iconPath(QStringLiteral("settings")));
    controls->addButton(w.restart);
    controls->addButton(w.diagnostics);
    column->addWidget(controls);
    column->addSpacing(metrics::spaceL);
    auto* footnote = new AppLabel(
        QStringLiteral("Для офлайн-проверки включите авиарежим, затем вручную включите Bluetooth. "
                       "Wi‑Fi, мобильная сеть, домен и сервер не используются."),
        &UiTypeScale::bodySmall, fixedColor(AppTheme::mutedGrey()));
    footnote->setWordWrap(true);
    footnote->setAlignment(Qt::AlignHCenter);
    column->addWidget(footnote);
    column->addStretch(1);

    // The user's actions go to the state once it exists.
    connect(w.terms->colorChoice(), &SegmentedChoice::chosen, this, [this](int index) {
        if (m_state) {
            m_state->setColorChoice(static_cast<LobbyScreenState::ColorChoice>(index));
        }
    });
    // clicked, not toggled: setTerms() changing the switch from code does not echo back into the
    // state.
    connect(w.terms->ratedSwitch(), &QAbstractButton::clicked, this, [this](bool on) {
        if (m_state) {
            m_state->setRated(on);
        }
    });
    // Each keystroke reaches the state; setNickname() emits changed only when the text really
    // differs.
    connect(w.nickname, &TextField::textChanged, this, [this](const QString& text) {
        if (m_state) {
            m_state->setNickname(text);
        }
    });
    connect(w.decline, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->declineIncomingInvite();
        }
    });
    connect(w.accept, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->acceptIncomingInvite();
        }
    });
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->cancelOutgoingInvite();
        }
    });
    // One lambda serves both the search's refresh button and the restart button; the returned task
    // is not awaited.
    const auto restart = [this] {
        if (m_state) {
            m_state->restartNearby();
        }
    };
    connect(w.refresh, &QAbstractButton::clicked, this, restart);
    connect(w.restart, &QAbstractButton::clicked, this, restart);
    connect(w.diagnostics, &QAbstractButton::clicked, this, [this] {
        if (m_state) {
            m_state->showDiagnostics();
        }
    });
    // No state exists yet, so this only fills in the user's own name.
    rebuild();
}

// The state is destroyed here, in the body, before any member or base destructor runs, so its
// destructor still finds the timers, the controller link and this host intact.
LobbyScreen::~LobbyScreen() {
    m_state.reset();
}

QString LobbyScreen::titleFor(const GameMode& mode) {
    return QStringLiteral("Партия ") + mode.title;
}

bool LobbyScreen::event(QEvent* e) {
    // A change of parent may bring the screen under a controller scope, so attach() is retried on
    // each such event.
    if (AppControllerScope::mayHaveMoved(e)) {
        attach();
    }
    return Screen::event(e);
}

void LobbyScreen::attach() {
    // Profile changes in the controller also redraw the page.
    m_controller.follow(this, &LobbyScreen::rebuild);
    NearbyTransport* transport = AppControllerScope::nearbyTransport(this);
    // The !m_state guard creates the state only once; later moves just refresh the link and
    // redraw.
    if (!m_state && m_controller && transport) {
        m_state =
            std::make_unique<LobbyScreenState>(m_mode, *transport, *m_controller, m_timers, *this);
        connect(m_state.get(), &LobbyScreenState::changed, this, &LobbyScreen::rebuild);
        // The radio starts after the first frame.
        QTimer::singleShot(0, m_state.get(), [state = m_state.get()] { state->prepare(); });
    }
    rebuild();
}

void LobbyScreen::rebuild() {
    Parts& w = *m_parts;
    const std::optional<PlayerProfile>& profile =
        m_controller ? m_controller->profile() : std::nullopt;
    w.ownName->setText(profile ? profile->name() : QString());
    if (!m_state) {
        return;
    }
    const LobbyScreenState& s = *m_state;
    const bool connected = s.connectedPeer().has_value();
    w.status->setState(s.busy(),
                       connected ? QStringLiteral("bluetooth") : QStringLiteral("bluetooth_search"),
                       connected ? AppTheme::accentGreen() : AppTheme::mutedGrey(), s.status());

    // The terms are editable only while no peer is connected, matching the state's setters, which
    // ignore changes once connected.
    w.terms->setTerms(static_cast<int>(s.colorChoice()), s.rated(), !connected);

    const QString peerName = connected ? s.connectedPeer()->name : QStringLiteral("Друг");
    const auto& invite = s.incomingInvite();
    // Example: no invite, inviting but not yet connected → search stays shown; inviting and
    // connected → outgoing card; an invite present → incoming card, whatever else holds; not
    // inviting and connected → search.
    const bool searching = !invite && (!s.inviting() || !connected);
    w.incoming->setVisible(invite.has_value());
    w.search->setVisible(searching);
    w.outgoing->setVisible(!invite && !searching);
    if (invite) {
        w.incoming->setTexts(peerName + QStringLiteral(" приглашает сыграть"),
                             lobbyTermsLine(s.incomingModeTitle(), invite->rated));
        // The answer buttons go dead while busy, e.g. after Accept until the game starts or an
        // error clears busy.
        w.decline->setEnabled(!s.busy());
        w.accept->setEnabled(!s.busy());
    } else if (searching) {
        w.refresh->setEnabled(!s.busy());
        rebuildResults();
    } else {
        w.outgoing->setTexts(QStringLiteral("Приглашение отправлено ") + peerName,
                             lobbyTermsLine(m_mode.title, s.rated()));
    }
    w.restart->setEnabled(!s.busy());
}

void LobbyScreen::rebuildResults() {
    Parts& w = *m_parts;
    const LobbyScreenState& s = *m_state;
    const QList<NearbyPeer> matching = s.matchingPeers();
    QString shown;
    // A key of what the results show: "privacy:N", a list of peer ids and names, "none" or
    // "mismatch". With 3 peers, typing "a" keeps the key "privacy:3", so keystrokes below two
    // characters rebuild nothing.
    if (s.nickname().trimmed().size() < 2) {
        shown = QStringLiteral("privacy:") + QString::number(s.peers().size());
    } else if (!matching.isEmpty()) {
        for (const NearbyPeer& peer : matching) {
            shown += QStringLiteral("peer:") + peer.id + u'\n' + peer.name + u'\n';
        }
    } else {
        shown = s.peers().isEmpty() ? QStringLiteral("none") : QStringLiteral("mismatch");
    }
    if (shown != w.resultsShown) {
        w.resultsShown = shown;
        // The list is emptied before its cards are deleted, so it never holds dangling pointers.
        w.peerCards.clear();
        while (QLayoutItem* item = w.results->takeAt(0)) {
            // takeAt gives the layout item to the caller, so both the widget and the item are
            // deleted here.
            delete item->widget();
            delete item;
        }
        // Fewer than two characters after trimming: no names are shown, only how many devices are
        // near; matchingPeers() returns nothing in the same case.
        if (s.nickname().trimmed().size() < 2) {
            w.results->addWidget(new LobbyHintCard(
                QStringLiteral("lock"),
                QStringLiteral("Имена посторонних не показываются. Сейчас рядом обнаружено "
                               "устройств Tarvelin: ") +
                    QString::number(s.peers().size()) + u'.'));
        } else if (!matching.isEmpty()) {
            for (const NearbyPeer& peer : matching) {
                auto* card =
                    new LobbyPersonCard(peer.name, QStringLiteral("Точный профиль найден рядом"));
                card->setObjectName(QStringLiteral("peerCard"));
                card->setTrailingIcon(QStringLiteral("send"));
                // The peer is captured by value, so the click invites the peer as it was when the
                // card was built.
                connect(card, &Card::clicked, this, [this, peer] {
                    if (m_state) {
                        m_state->invite(peer);
                    }
                });
                w.peerCards.append(card);
                w.results->addWidget(card);
            }
        } else {
            w.results->addWidget(new LobbyHintCard(
                QStringLiteral("radar"),
                s.peers().isEmpty()
                    ? QStringLiteral("Устройства Tarvelin пока не обнаружены. Проверьте, что "
                                     "Bluetooth включён и разрешён для Tarvelin на обоих "
                                     "устройствах.")
                    : QStringLiteral("Устройство рядом найдено, но точный ник не совпадает. "
                                     "Проверьте регистр и пробелы.")));
        }
    }
    // Runs on every rebuild, even when the cards were kept: peers can be invited only while the
    // state is ready and not busy.
    for (LobbyPersonCard* card : std::as_const(w.peerCards)) {
        card->setEnabled(!s.busy() && s.ready());
    }
}

void LobbyScreen::showNotice(QString text, std::chrono::milliseconds duration) {
    // Without a navigator the notice is dropped.
    if (Navigator* nav = navigator()) {
        nav->showNotice(text, duration);
    }
}

// The task ends only when the navigator's push does; the state awaits it before disconnecting and
// closing the lobby. Without a navigator it ends at once.
QCoro::Task<> LobbyScreen::playGame(GameInputs inputs) {
    if (Navigator* nav = navigator()) {
        co_await nav->push(new GameScreen(std::move(inputs)));
    }
}

void LobbyScreen::closeLobby() {
    closeScreen();
}

// Returns false at once when there is no navigator, so the state then opens no settings.
QCoro::Task<bool> LobbyScreen::showDiagnostics(Json entries) {
    Navigator* nav = navigator();
    if (!nav) {
        co_return false;
    }
    auto* sheet = new DialogContent(QStringLiteral("Диагностика Bluetooth"));
    sheet->setObjectName(QStringLiteral("diagnosticsSheet"));
    sheet->setActionsStacked(true);
    // Entries that are not an object leave the sheet with only its action.
    if (entries.is_object()) {
        for (const auto& [key, value] : entries.items()) {
            sheet->body()->addWidget(
                diagnosticRow(QString::fromStdString(key), diagnosticText(value)));
        }
    }
    Button* open =
        sheet->addAction(QStringLiteral("Открыть настройки Tarvelin"), ButtonKind::Filled, true);
    open->setLeadingIcon(iconPath(QStringLiteral("settings")));
    const QVariant answer = co_await nav->showSheet(sheet);
    // An answer that answerAs<bool> cannot give as a bool counts as false, so only an explicit
    // true makes the state open the system settings.
    co_return answerAs<bool>(answer).value_or(false);
}

} // namespace tarvelin
