// Every screen but the game by keyboard alone: a whole App whose keys arrive through its window.
// Tab and Shift+Tab reach each action in reading order, the focused control shows its ring and
// is in view, Return (or Space, or an arrow on a choice) acts; sheets and dialogs keep the focus
// while open, give it back when they close, and Escape closes them like their cancel does.

#include "app/core/services/app_controller.h"
#include "app/features/history/history_screen.h"
#include "app/features/home/home_screen.h"
#include "app/features/lobby/lobby_screen.h"
#include "app/features/online/online_lobby_screen.h"
#include "app/features/settings/settings_screen.h"
#include "features/history/history_test_support.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/painting.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"
#include "support/fake_nearby_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <functional>
#include <map>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// The game of the history and the review: twelve half-moves against "Боря", won.
const GameRecord& storedGame() {
    // Built once on first call and shared by every test, so each KeyboardApp stores the same
    // record and the review always has twelve half-moves to step through.
    static const GameRecord record = recordOf(playedGame(12), QStringLiteral("keyboard"));
    return record;
}

// A whole App on one of the screens a test drives by keyboard.
class KeyboardApp {
public:
    // The screen name picks both the window size and the setup. A name ending in "narrow" gets
    // 480×900, where the destinations move from the side panel into a bar below the page.
    explicit KeyboardApp(const QString& screen)
        : f(screen.endsWith(QStringLiteral("narrow")) ? QSize(480, 900) : QSize(1280, 860)) {
        // On profile setup no profile is created, so the app stays on the setup screen. A name is
        // typed into the field, and the constructor returns before the steps that need a profile.
        if (screen == u"profile setup") {
            auto* name = f.nav().topScreen()->findChild<TextField*>(QStringLiteral("nameField"));
            typeText(name->lineEdit(), QStringLiteral("Морвика"));
            return;
        }
        // Every other screen gets a profile, no server address so the online lobby sends nothing
        // anywhere, and one stored game for the history list, the review and the enabled
        // clear-history row.
        f.createProfile(QStringLiteral("Морвика"));
        f.forgetServer();
        f.addRecord(storedGame());
        // Destinations are selected directly, so Tab counting starts on the wanted screen. "home"
        // and "home narrow" match no branch and stay on the first destination.
        if (screen == u"history") {
            f.root()->select(RootScreen::History);
        } else if (screen == u"settings") {
            f.root()->select(RootScreen::Settings);
        } else if (screen.startsWith(u"nearby lobby")) {
            f.nav().push(new LobbyScreen(HomeScreen::quickStartMode()));
            // Settles after the push so the lobby is the top screen before meetNearby looks up its
            // nickname field there.
            settle();
            if (screen != u"nearby lobby") {
                meetNearby(screen == u"nearby lobby, invited");
            }
        } else if (screen == u"online lobby") {
            f.nav().push(new OnlineLobbyScreen(HomeScreen::quickStartMode()));
        } else if (screen == u"review") {
            f.nav().push(new GameReviewScreen(storedGame()));
        }
        // A last settle lets every pushed screen finish building before the test presses any key.
        settle();
    }

    // Static because it reads the application-wide focus widget.
    static QWidget* focused() { return QApplication::focusWidget(); }

    // A key press and release through the window, as the keyboard sends them.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Makes sure the app window is active before the key is sent.
        ensureActive(f.app.get());
        // Sent to the window handle rather than to a widget, so the key goes through Qt's own
        // routing. Tab then moves focus along the real chain, and shortcuts and modals see the key
        // as they would from a keyboard.
        QTest::keyClick(f.app->windowHandle(), key, modifiers);
        settle();
    }
    void tab() { press(Qt::Key_Tab); }
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so both are sent together.
    void backTab() { press(Qt::Key_Backtab, Qt::ShiftModifier); }

    // Presses Tab until the control called name has the focus; false when Tab never gets there.
    bool tabTo(const QString& name) {
        // 80 presses is more than any Tab order in this file, the longest being the settings
        // screen's 19 stops. A control that Tab never reaches fails the test instead of looping
        // forever.
        for (int presses = 0; presses < 80; ++presses) {
            tab();
            if (nameOf(focused()) == name) {
                return true;
            }
        }
        return false;
    }

    // What a user tells a control by: its accessible name, its text, or the name of the field
    // or control it belongs to.
    static QString nameOf(const QWidget* w) {
        if (!w) {
            return QStringLiteral("<no focus>");
        }
        if (!w->accessibleName().isEmpty()) {
            return w->accessibleName();
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(w);
            button && !button->text().isEmpty()) {
            return button->text();
        }
        // A TextField's line edit is two levels below the TextField, so its grandparent's
        // objectName names the field, for example "nickField" or "serverField".
        if (const auto* field = qobject_cast<const TextField*>(w->parentWidget()->parentWidget())) {
            return field->objectName();
        }
        // Controls without a name or text, such as a segmented choice, are told by their object
        // name, for example "colorChoice".
        return w->objectName();
    }

    // Empty when w shows the keyboard focus as the user must see it: its ring drawn, the whole
    // control inside the window and not scrolled away; otherwise what is wrong.
    static QString focusProblem(const QWidget* w) {
        if (!w) {
            return QStringLiteral("nothing has the focus");
        }
        if (!painting::showsFocusRing(w)) {
            return nameOf(w) + QStringLiteral(": no focus ring");
        }
        // A visible region smaller than the widget's rect means part of it is clipped by a scroll
        // area or the window edge.
        if (w->visibleRegion() != QRegion(w->rect())) {
            return nameOf(w) + QStringLiteral(": not wholly in view");
        }
        return {};
    }

    // What the App shows for one kind of observation.
    QString observe(const QString& what) const {
        // Each observation is a key string. An unknown key returns a text that matches no expected
        // value, so a misspelt data row fails with a readable message.
        Screen* top = f.nav().topScreen();
        if (what == u"screen") {
            // The meta-object gives the qualified class name, so the namespace prefix is removed.
            // For example "tarvelin::LobbyScreen" becomes "LobbyScreen".
            return QString::fromLatin1(top->metaObject()->className()).remove(u"tarvelin::"_qs);
        }
        if (what == u"modal") {
            const ModalContent* modal = f.modal();
            return modal ? modal->objectName() : QStringLiteral("none");
        }
        if (what == u"destination") {
            // The destination index, as the data rows use it: 0 for play, 1 for history, 2 for
            // settings.
            return QString::number(f.root()->selectedIndex());
        }
        if (what == u"profile") {
            return f.controller().profile() ? f.controller().profile()->name() : u"none"_qs;
        }
        if (what == u"last radio call") {
            // QList::value returns an empty string for an index out of range, so with no calls
            // recorded, index -1 gives "" and not a crash.
            return host.methods().value(host.methods().size() - 1);
        }
        if (what == u"last message") {
            QString type;
            // Walks all recorded calls and keeps the type of the last one that starts with "send
            // ", so the result is the newest message sent or empty if none was.
            for (const QString& call : host.calls) {
                if (call.startsWith(u"send ")) {
                    // The call text after the five-character "send " is JSON whose "payload" field
                    // is itself a JSON string, so it is parsed twice to reach the message type.
                    const Json payload = Json::parse(
                        Json::parse(call.mid(5).toStdString()).at("payload").get<std::string>());
                    type = QString::fromStdString(payload.at("type").get<std::string>());
                }
            }
            return type;
        }
        if (what == u"clipboard") {
            return QGuiApplication::clipboard()->text();
        }
        if (what == u"shown move") {
            return QString::number(qobject_cast<GameReviewScreen*>(top)->shownIndex());
        }
        if (what == u"white at the bottom") {
            return top->findChild<ChessBoardWidget*>()->inputs().whiteAtBottom ? u"yes"_qs
                                                                               : u"no"_qs;
        }
        // The part after the eight-character "setting " prefix names the settings field that
        // setting() looks up.
        if (what.startsWith(u"setting ")) {
            return setting(what.mid(8));
        }
        if (what.startsWith(u"choice ")) {
            // "choice " is seven characters; the rest is the SegmentedChoice's object name, and
            // the selected segment is reported by its label.
            const auto* choice = top->findChild<SegmentedChoice*>(what.mid(7));
            return choice->labelAt(choice->selectedIndex());
        }
        if (what.startsWith(u"switch ")) {
            // The switch is found by the text of the row, for example "switch " followed by the
            // rated-game title.
            const auto* row = buttonWithText(top, what.mid(7));
            return row->isChecked() ? u"on"_qs : u"off"_qs;
        }
        return QStringLiteral("unknown observation ") + what;
    }

    // Everything a dismissed modal must leave as it was.
    QString snapshot() const {
        // Records what a dismissed modal must not change: the top screen, the profile name, the
        // game count, and whether settings equal a default AppSettings. Only a change that flips
        // that equality shows in the settings part.
        return observe(u"screen"_qs) + u" | "_qs + observe(u"profile"_qs) + u" | "_qs +
               QString::number(f.controller().totalGames()) + u" games | "_qs +
               (f.controller().settings() == AppSettings() ? u"default settings"_qs
                                                           : u"changed settings"_qs);
    }

    // Declared before host on purpose: members are initialised in declaration order, and host's
    // initialiser reads f.engine.
    AppFixture f;
    // The fake host records the radio calls and messages the app sends, and emits events into the
    // engine's messenger as if they came from a nearby device.
    FakeNearbyHost host{f.engine->messenger()};

private:
    // "Ладомир" is found nearby and typed into the search; when invited, he has connected and
    // sent an invitation.
    void meetNearby(bool invited) {
        // The same peer object is used for the found and connected events, so the lobby treats
        // them as one player.
        const Json peer{{"id", "B"}, {"name", "Ладомир"}};
        host.emitEvent({{"type", "peerFound"}, {"peer", peer}});
        settle();
        // The nickname field is typed into after the peer is found, on the lobby that is the top
        // screen.
        typeText(f.nav().topScreen()->findChild<TextField*>(u"nicknameField"_qs)->lineEdit(),
                 QStringLiteral("Ладомир"));
        if (invited) {
            // The invitation names the quick-start mode and the inviter's side.
            const Json invitation{{"type", "invite"},
                                  {"mode", HomeScreen::quickStartMode().toJson()},
                                  {"inviterSide", "white"}};
            // The connected event comes before the invitation, so the invitation arrives from a
            // connected peer.
            host.emitEvent({{"type", "connected"}, {"peer", peer}});
            // The invitation is sent as a dumped JSON string in the payload, the same nesting
            // observe unpacks for messages the app sends.
            host.emitEvent({{"type", "message"}, {"payload", json::dump(invitation)}});
        }
        settle();
    }

    // Only the five fields the data rows observe are known; any other name returns a text that
    // will not match and so fails the comparison.
    QString setting(const QString& name) const {
        const AppSettings& s = f.controller().settings();
        // Rebuilt on each call, with each lambda holding a reference to the current settings. The
        // lambdas run before this function returns, so the reference is always live.
        const std::map<QString, std::function<QString()>> fields = {
            {u"showLegalMoves"_qs, [&s] { return s.showLegalMoves ? u"on"_qs : u"off"_qs; }},
            {u"autoQueen"_qs, [&s] { return s.autoQueen ? u"on"_qs : u"off"_qs; }},
            {u"animationSpeedMs"_qs, [&s] { return QString::number(s.animationSpeedMs); }},
            {u"boardTheme"_qs, [&s] { return s.boardTheme; }},
            {u"themeMode"_qs, [&s] { return themeModeName(s.themeMode); }},
        };
        const auto field = fields.find(name);
        return field == fields.end() ? u"unknown setting "_qs + name : field->second();
    }
};

// Turns a key name from a data row into a Qt key; a name not in the table gives Qt::Key_unknown.
Qt::Key keyNamed(const QString& name) {
    static const std::map<QString, Qt::Key> keys = {
        {u"Return"_qs, Qt::Key_Return}, {u"Enter"_qs, Qt::Key_Enter}, {u"Space"_qs, Qt::Key_Space},
        {u"Escape"_qs, Qt::Key_Escape}, {u"Left"_qs, Qt::Key_Left},   {u"Right"_qs, Qt::Key_Right},
        {u"Home"_qs, Qt::Key_Home},     {u"End"_qs, Qt::Key_End},
    };
    const auto key = keys.find(name);
    return key == keys.end() ? Qt::Key_unknown : key->second;
}

} // namespace

class TestKeyboardPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tabOrderFollowsTheLayout_data();
    void tabOrderFollowsTheLayout();
    void actionsByTabAndKey_data();
    void actionsByTabAndKey();
    void modalKeepsTheFocusAndGivesItBack_data();
    void modalKeepsTheFocusAndGivesItBack();
    void reviewStepsWhileAButtonHasTheFocus_data();
    void reviewStepsWhileAButtonHasTheFocus();
    void mousePressHidesTheFocusRing();
};

// Each row gives a screen and the names of its controls in the order Tab must visit them.
void TestKeyboardPaths::tabOrderFollowsTheLayout_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QStringList>("order");
    const QStringList destinations{u"Играть"_qs, u"История"_qs, u"Настройки"_qs};
    const QStringList home{
        u"Играть 3+2"_qs,  u"Играть по нику"_qs, u"Пуля 1+0"_qs,    u"Пуля 1+1"_qs,
        u"Блиц 3+0"_qs,    u"Блиц 3+2"_qs,       u"Блиц 5+0"_qs,    u"Блиц 5+3"_qs,
        u"Рапид 10+0"_qs,  u"Рапид 10+5"_qs,     u"Рапид 15+10"_qs, u"Классика 30+0"_qs,
        u"Без времени"_qs, u"Своё время"_qs,
    };
    // Wide windows have the destinations in a side panel left of the page, narrow ones in a
    // bar below it.
    QTest::newRow("home") << "home" << destinations + home;
    // In the narrow layout the destinations come after the page, because the bar sits below it.
    QTest::newRow("home, narrow") << "home narrow" << home + destinations;
    // The history page has one entry, the stored game, after the destinations.
    QTest::newRow("history") << "history" << destinations + QStringList{u"Победа против Боря"_qs};
    QTest::newRow("settings") << "settings"
                              << destinations + QStringList{
                                                    u"Изменить ник"_qs,
                                                    u"Показывать возможные ходы"_qs,
                                                    u"Подсвечивать последний ход"_qs,
                                                    u"Координаты a–h и 1–8"_qs,
                                                    u"Плавная анимация фигур"_qs,
                                                    u"Скорость анимации"_qs,
                                                    u"Автоматически превращать в ферзя"_qs,
                                                    u"Цвет доски"_qs,
                                                    u"Набор фигур"_qs,
                                                    u"Подтверждать сдачу"_qs,
                                                    u"Предупреждать при выходе"_qs,
                                                    u"Оформление"_qs,
                                                    u"Звуки партии"_qs,
                                                    u"Вибрация"_qs,
                                                    u"Адрес сервера Tarvelin"_qs,
                                                    u"Очистить историю"_qs,
                                                };
    // The profile setup screen has no destinations, as the root screen does not exist yet.
    QTest::newRow("profile setup")
        << "profile setup" << QStringList{u"nameField"_qs, u"Создать профиль"_qs};
    QTest::newRow("nearby lobby") << "nearby lobby" << QStringList{u"Назад"_qs,
                                                                   u"colorChoice"_qs,
                                                                   u"Рейтинговая партия"_qs,
                                                                   u"Обновить поиск"_qs,
                                                                   u"nicknameField"_qs,
                                                                   u"Перезапустить связь"_qs,
                                                                   u"Диагностика"_qs};
    QTest::newRow("online lobby") << "online lobby"
                                  << QStringList{u"Назад"_qs,         u"Повторить"_qs,
                                                 u"colorChoice"_qs,   u"Рейтинговая партия"_qs,
                                                 u"nicknameField"_qs, u"Найти"_qs};
    // At the start position only the steps forward are on.
    QTest::newRow("review") << "review"
                            << QStringList{u"Назад"_qs,
                                           u"Перевернуть доску"_qs,
                                           u"Скопировать позицию (FEN)"_qs,
                                           u"Скопировать партию (PGN)"_qs,
                                           u"Сохранить партию в файл (PGN)"_qs,
                                           u"Следующий ход"_qs,
                                           u"К концу партии"_qs};
}

// Tab visits the screen's controls once each in reading order and comes round to the first;
// Shift+Tab goes the other way. Every control it reaches shows its ring and is in view.
void TestKeyboardPaths::tabOrderFollowsTheLayout() {
    // Tabs to the first control, then Tab once per control. The last press must come back round to
    // the first control, so nothing extra is in the chain.
    QFETCH(QString, screen);
    QFETCH(QStringList, order);
    KeyboardApp k(screen);
    // On failure the message names where the focus was left when Tab gave up.
    QVERIFY2(k.tabTo(order.first()), qPrintable(KeyboardApp::nameOf(KeyboardApp::focused())));
    QStringList forward{order.first()};
    // Example with order A, B, C: after reaching A, three presses give B, C, A, so forward reads
    // A, B, C, A.
    for (qsizetype i = 1; i <= order.size(); ++i) {
        k.tab();
        const QString problem = KeyboardApp::focusProblem(KeyboardApp::focused());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        forward.append(KeyboardApp::nameOf(KeyboardApp::focused()));
    }
    QCOMPARE(forward, order + QStringList{order.first()});

    QStringList backward;
    // Shift+Tab from A gives C, B, A. Prepending each name rebuilds A, B, C, which must equal the
    // order.
    for (qsizetype i = 0; i < order.size(); ++i) {
        k.backTab();
        const QString problem = KeyboardApp::focusProblem(KeyboardApp::focused());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        backward.prepend(KeyboardApp::nameOf(KeyboardApp::focused()));
    }
    QCOMPARE(backward, order);
}

// Each row gives a screen, a control to reach by Tab, a key to press, an observation and its value
// before and after the key.
void TestKeyboardPaths::actionsByTabAndKey_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("observed");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    const auto row = [](const char* tag, const char* screen, const QString& control,
                        const char* key, const char* observed, const QString& before,
                        const QString& after) {
        QTest::newRow(tag) << QString::fromLatin1(screen) << control << QString::fromLatin1(key)
                           << QString::fromUtf8(observed) << before << after;
    };
    // The standard starting position in FEN; the review opens at move 0, so copying the position
    // must put this text on the clipboard.
    const QString initialFen = u"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"_qs;

    row("profile: create", "profile setup", u"Создать профиль"_qs, "Return", "profile", u"none"_qs,
        u"Морвика"_qs);
    row("side panel: history", "home", u"История"_qs, "Return", "destination", u"0"_qs, u"1"_qs);
    row("side panel: settings by space", "home", u"Настройки"_qs, "Space", "destination", u"0"_qs,
        u"2"_qs);
    row("bottom bar: history", "home narrow", u"История"_qs, "Return", "destination", u"0"_qs,
        u"1"_qs);
    row("home: quick play", "home", u"Играть 3+2"_qs, "Return", "screen", u"RootScreen"_qs,
        u"LobbyScreen"_qs);
    row("home: quick play by space", "home", u"Играть 3+2"_qs, "Space", "screen", u"RootScreen"_qs,
        u"LobbyScreen"_qs);
    row("home: online card", "home", u"Играть по нику"_qs, "Return", "screen", u"RootScreen"_qs,
        u"OnlineLobbyScreen"_qs);
    row("home: time control", "home narrow", u"Рапид 10+5"_qs, "Return", "modal", u"none"_qs,
        u"connectionSheet"_qs);
    row("home: time control by enter", "home", u"Пуля 1+0"_qs, "Enter", "modal", u"none"_qs,
        u"connectionSheet"_qs);
    row("home: custom time", "home", u"Своё время"_qs, "Space", "modal", u"none"_qs,
        u"customModeDialog"_qs);
    row("history: a game", "history", u"Победа против Боря"_qs, "Return", "screen",
        u"RootScreen"_qs, u"GameReviewScreen"_qs);
    row("settings: rename", "settings", u"Изменить ник"_qs, "Return", "modal", u"none"_qs,
        u"renameDialog"_qs);
    // The legal-moves switch starts on, and Return turns it off.
    row("settings: switch by return", "settings", u"Показывать возможные ходы"_qs, "Return",
        "setting showLegalMoves", u"on"_qs, u"off"_qs);
    row("settings: switch by space", "settings", u"Автоматически превращать в ферзя"_qs, "Space",
        "setting autoQueen", u"off"_qs, u"on"_qs);
    // One Right press moves the speed slider one step, from 140 to 160.
    row("settings: slider", "settings", u"Скорость анимации"_qs, "Right",
        "setting animationSpeedMs", u"140"_qs, u"160"_qs);
    row("settings: board colour", "settings", u"Цвет доски"_qs, "Right", "setting boardTheme",
        u"brown"_qs, u"green"_qs);
    // Home jumps the appearance choice to its first segment, the system theme, from the dark mode
    // it starts in.
    row("settings: appearance", "settings", u"Оформление"_qs, "Home", "setting themeMode",
        u"dark"_qs, u"system"_qs);
    row("settings: server address", "settings", u"Адрес сервера Tarvelin"_qs, "Return", "modal",
        u"none"_qs, u"serverDialog"_qs);
    row("settings: clear history", "settings", u"Очистить историю"_qs, "Return", "modal",
        u"none"_qs, u"clearDialog"_qs);
    row("nearby lobby: back", "nearby lobby", u"Назад"_qs, "Return", "screen", u"LobbyScreen"_qs,
        u"RootScreen"_qs);
    row("nearby lobby: colour", "nearby lobby", u"colorChoice"_qs, "Right", "choice colorChoice",
        u"Случайно"_qs, u"Белые"_qs);
    row("nearby lobby: rated", "nearby lobby", u"Рейтинговая партия"_qs, "Space",
        "switch Рейтинговая партия", u"on"_qs, u"off"_qs);
    row("nearby lobby: diagnostics", "nearby lobby", u"Диагностика"_qs, "Return", "modal",
        u"none"_qs, u"diagnosticsSheet"_qs);
    // The lobby's last radio call before the key is the nearby search. Return on the found player
    // must make the next call a connect.
    row("nearby lobby: the found player", "nearby lobby, found", u"Ладомир"_qs, "Return",
        "last radio call", u"startNearby"_qs, u"connect"_qs);
    row("nearby lobby: decline", "nearby lobby, invited", u"Отклонить"_qs, "Return", "last message",
        u"hello"_qs, u"invite_decline"_qs);
    row("nearby lobby: accept by space", "nearby lobby, invited", u"Принять"_qs, "Space", "screen",
        u"LobbyScreen"_qs, u"GameScreen"_qs);
    row("online lobby: back", "online lobby", u"Назад"_qs, "Return", "screen",
        u"OnlineLobbyScreen"_qs, u"RootScreen"_qs);
    row("online lobby: rated", "online lobby", u"Рейтинговая партия"_qs, "Return",
        "switch Рейтинговая партия", u"on"_qs, u"off"_qs);
    row("review: back", "review", u"Назад"_qs, "Return", "screen", u"GameReviewScreen"_qs,
        u"RootScreen"_qs);
    row("review: flip", "review", u"Перевернуть доску"_qs, "Return", "white at the bottom",
        u"yes"_qs, u"no"_qs);
    // The clipboard starts empty because the test clears it before building the app.
    row("review: copy the position", "review", u"Скопировать позицию (FEN)"_qs, "Return",
        "clipboard", u""_qs, initialFen);
    row("review: next move", "review", u"Следующий ход"_qs, "Return", "shown move", u"0"_qs,
        u"1"_qs);
    row("review: to the end by space", "review", u"К концу партии"_qs, "Space", "shown move",
        u"0"_qs, u"12"_qs);
}

// Tab reaches the control, which then shows its ring in view; the key acts on it.
void TestKeyboardPaths::actionsByTabAndKey() {
    QFETCH(QString, screen);
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, observed);
    QFETCH(QString, before);
    QFETCH(QString, after);
    // Cleared before the app exists, so the "clipboard" observation starts from a known empty
    // value.
    QGuiApplication::clipboard()->clear();
    KeyboardApp k(screen);
    // Tab must reach the control, and it must show its ring in view, before the key is pressed.
    QVERIFY2(k.tabTo(control), qPrintable(control + u" is not reached by Tab"_qs));
    const QString problem = KeyboardApp::focusProblem(KeyboardApp::focused());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Checking the value before the key proves the change after it comes from the key and not from
    // the setup.
    QCOMPARE(k.observe(observed), before);
    k.press(keyNamed(key));
    QCOMPARE(k.observe(observed), after);
}

// Stops are the modal's controls in Tab order, and the first is where the focus lands when it
// opens. closeBy is "Escape" or the label of the button that dismisses it.
void TestKeyboardPaths::modalKeepsTheFocusAndGivesItBack_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("modal");
    QTest::addColumn<QStringList>("stops");
    QTest::addColumn<QString>("closeBy");
    const auto row = [](const char* tag, const char* screen, const QString& opener,
                        const char* modal, const QStringList& stops, const QString& closeBy) {
        QTest::newRow(tag) << QString::fromLatin1(screen) << opener << QString::fromLatin1(modal)
                           << stops << closeBy;
    };
    const QStringList connection{u"Bluetooth — без интернета"_qs,
                                 u"По точному нику через интернет"_qs};
    const QStringList custom{u"minutesField"_qs, u"incrementField"_qs, u"Отмена"_qs,
                             u"Продолжить"_qs};
    const QStringList rename{u"nickField"_qs, u"Отмена"_qs, u"Сохранить"_qs};
    const QStringList server{u"serverField"_qs, u"Отмена"_qs, u"Сохранить"_qs};
    const QStringList clear{u"Отмена"_qs, u"Удалить"_qs};
    const QStringList diagnostics{u"Открыть настройки Tarvelin"_qs};
    row("connection sheet, escape", "home", u"Блиц 3+2"_qs, "connectionSheet", connection,
        u"Escape"_qs);
    row("custom dialog, escape", "home", u"Своё время"_qs, "customModeDialog", custom,
        u"Escape"_qs);
    row("custom dialog, cancel", "home", u"Своё время"_qs, "customModeDialog", custom,
        u"Отмена"_qs);
    row("rename dialog, escape", "settings", u"Изменить ник"_qs, "renameDialog", rename,
        u"Escape"_qs);
    row("server dialog, cancel", "settings", u"Адрес сервера Tarvelin"_qs, "serverDialog", server,
        u"Отмена"_qs);
    row("clear dialog, escape", "settings", u"Очистить историю"_qs, "clearDialog", clear,
        u"Escape"_qs);
    row("clear dialog, cancel", "settings", u"Очистить историю"_qs, "clearDialog", clear,
        u"Отмена"_qs);
    row("diagnostics sheet, escape", "nearby lobby", u"Диагностика"_qs, "diagnosticsSheet",
        diagnostics, u"Escape"_qs);
}

// Opened by Return, the modal focuses its first control; Tab and Shift+Tab go round its own
// controls only; Escape or its cancel closes it with nothing changed, and the focus (with its
// ring) is back on the control that opened it.
void TestKeyboardPaths::modalKeepsTheFocusAndGivesItBack() {
    QFETCH(QString, screen);
    QFETCH(QString, opener);
    QFETCH(QString, modal);
    QFETCH(QStringList, stops);
    QFETCH(QString, closeBy);
    KeyboardApp k(screen);
    QVERIFY(k.tabTo(opener));
    // The opener is kept as a widget pointer, so the test can tell focus returning to the same
    // control from focus landing on another control of the same name.
    QWidget* openedBy = KeyboardApp::focused();
    // Taken before opening, so the snapshot after closing shows whether dismissing changed
    // anything.
    const QString unchanged = k.snapshot();
    k.press(Qt::Key_Return);
    QCOMPARE(k.observe(u"modal"_qs), modal);
    QCOMPARE(KeyboardApp::nameOf(KeyboardApp::focused()), stops.first());

    // The topmost overlay must contain the focused widget after every key; focus on anything
    // behind it fails.
    const auto focusInside = [&k] {
        const QWidget* w = KeyboardApp::focused();
        return w && k.f.nav().modals().last()->isAncestorOf(w);
    };
    QStringList visited;
    // Two rounds of Tab show that the focus wraps inside the modal without ever leaving it.
    for (qsizetype i = 0; i < 2 * stops.size(); ++i) {
        k.tab();
        QVERIFY2(focusInside(), "Tab left the modal");
        QVERIFY(KeyboardApp::focusProblem(KeyboardApp::focused()).isEmpty());
        visited.append(KeyboardApp::nameOf(KeyboardApp::focused()));
    }
    // Example with stops X, Y, Z: six presses from X give Y, Z, X, Y, Z, X, which is stops.mid(1)
    // + stops + stops.first(1). With one stop D the list is D, D.
    QCOMPARE(visited, (stops.mid(1) + stops + stops.first(1)).mid(0, 2 * stops.size()));
    // After two full rounds the focus is on the first stop again. One round of Shift+Tab must end
    // there too, which the next check confirms.
    for (qsizetype i = 0; i < stops.size(); ++i) {
        k.backTab();
        QVERIFY2(focusInside(), "Shift+Tab left the modal");
    }
    QCOMPARE(KeyboardApp::nameOf(KeyboardApp::focused()), stops.first());

    if (closeBy == u"Escape") {
        k.press(Qt::Key_Escape);
    } else {
        // Tab is pressed inside the modal until its cancel button has the focus, and Return
        // presses it.
        QVERIFY(k.tabTo(closeBy));
        k.press(Qt::Key_Return);
    }
    QCOMPARE(k.observe(u"modal"_qs), u"none"_qs);
    QCOMPARE(k.snapshot(), unchanged);
    // The focus must return to the exact widget that opened the modal, with its ring still shown
    // and in view.
    QCOMPARE(KeyboardApp::focused(), openedBy);
    const QString problem = KeyboardApp::focusProblem(openedBy);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Each row gives the control to focus, the keys pressed, the half-move shown afterwards and the
// control that must hold the focus at the end.
void TestKeyboardPaths::reviewStepsWhileAButtonHasTheFocus_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("focusAfter");
    const QString flip = u"Перевернуть доску"_qs;
    const QString first = u"К началу партии"_qs;
    const QString previous = u"Предыдущий ход"_qs;
    const QString next = u"Следующий ход"_qs;
    const QString last = u"К концу партии"_qs;
    QTest::newRow("back button: right, end")
        << u"Назад"_qs << QStringList{"Right", "End"} << 12 << u"Назад"_qs;
    QTest::newRow("flip: right, right, left")
        << flip << QStringList{"Right", "Right", "Left"} << 1 << flip;
    QTest::newRow("flip: end, home") << flip << QStringList{"End", "Home"} << 0 << flip;
    QTest::newRow("next: return twice, left")
        << next << QStringList{"Return", "Return", "Left"} << 1 << next;
    QTest::newRow("next: right, right, home")
        << next << QStringList{"Right", "Right", "Home"} << 0 << next;
    // A step button that goes off hands the focus to the nearest one still on.
    QTest::newRow("last: return") << last << QStringList{"Return"} << 12 << previous;
    QTest::newRow("last: return, home") << last << QStringList{"Return", "Home"} << 0 << next;
    // End shows move 12 and the focus moves from the next-move button to the previous-move button.
    // Left then steps to 11 and the focus stays on previous.
    QTest::newRow("next: end, left") << next << QStringList{"End", "Left"} << 11 << previous;
    // The first-move button is focused at move 1. Return goes to move 0, where that button goes
    // off and the focus moves to next.
    QTest::newRow("first after right: return") << first << QStringList{"Return"} << 0 << next;
}

// Left, Right, Home and End step through the game wherever the focus is on the review, and
// the focus stays on the review's controls.
void TestKeyboardPaths::reviewStepsWhileAButtonHasTheFocus() {
    QFETCH(QString, focus);
    QFETCH(QStringList, keys);
    QFETCH(int, shown);
    QFETCH(QString, focusAfter);
    KeyboardApp k(u"review"_qs);
    // Only the to-the-start button needs a step first; the other rows reach their button from move
    // 0.
    if (focus == u"К началу партии") {
        // It is off at the start position.
        k.press(Qt::Key_Right);
    }
    QVERIFY(k.tabTo(focus));
    for (const QString& key : keys) {
        k.press(keyNamed(key));
    }
    QCOMPARE(k.observe(u"shown move"_qs), QString::number(shown));
    QCOMPARE(KeyboardApp::nameOf(KeyboardApp::focused()), focusAfter);
    const QString problem = KeyboardApp::focusProblem(KeyboardApp::focused());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The ring marks where the keyboard is: a click hands over to the mouse and the ring goes,
// and it is back with the next Tab.
void TestKeyboardPaths::mousePressHidesTheFocusRing() {
    // Focuses the vibration switch by Tab, so its ring shows, then clicks the sounds switch. The
    // focus moves there without a ring.
    KeyboardApp k(u"settings"_qs);
    QVERIFY(k.tabTo(u"Вибрация"_qs));
    QWidget* vibration = KeyboardApp::focused();
    QVERIFY(painting::showsFocusRing(vibration));
    SwitchRow* sounds = k.f.root()->settingsScreen()->switchRow(u"Звуки партии"_qs);
    click(sounds);
    QCOMPARE(KeyboardApp::focused(), sounds);
    QVERIFY(!painting::showsFocusRing(sounds));
    // Sounds comes just before vibration in the settings Tab order, so one Tab from the clicked
    // switch returns to vibration with its ring drawn again.
    k.tab();
    QCOMPARE(KeyboardApp::focused(), vibration);
    QVERIFY(painting::showsFocusRing(vibration));
}

// QTEST_MAIN provides main and the application, and the moc include serves the Q_OBJECT class
// declared in this .cpp file.
QTEST_MAIN(TestKeyboardPaths)
#include "test_keyboard_paths.moc"
