/*
 * Drives the settings screen of a whole app the way a user does, through the shell's AppFixture.
 * Each test function and each data row gets a new fixture that has a created profile and has
 * reached the settings destination by a side panel click. A test clicks, types or presses a key,
 * then waits for the controller's settings or profile to change. It checks the widget, the
 * in-memory value and what storage loads back. Dialogs are found as the topmost modal by object
 * name, answered by a button or Escape, and must be closed afterwards. Notice timeouts run on the
 * fixture's manual timers, so the test moves time itself.
 */
#include "app/core/theme/theme_widgets.h"
#include "app/features/home/home_screen.h"
#include "app/features/settings/settings_screen.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/slider_row.h"
#include "platform/ui/switch_row.h"

#include <QTest>
#include <chrono>

using namespace tarvelin;
using namespace tarvelin::test;
using namespace std::chrono_literals;

using BoolField = bool AppSettings::*;
// Registers the pointer-to-member type with Qt's meta-type system, which QTest::addColumn needs
// before a data column can hold it.
Q_DECLARE_METATYPE(BoolField)

class TestSettingsScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before every test function and before every data row, so no row sees
    // another row's clicks or stored values.
    void init();
    // Destroys the fixture after every row. The fixture's destructor closes the window before the
    // engine goes.
    void cleanup();

    void everySwitchChangesItsSetting_data();
    void everySwitchChangesItsSetting();
    void speedRowFollowsAnimation();
    void sliderStoresItsTenValues();
    void segmentsStoreTheirValues_data();
    void segmentsStoreTheirValues();
    void storedValuesAreShown();
    void profileRow();
    void rename_data();
    void rename();
    void serverAddress_data();
    void serverAddress();
    void serverDialogCancelled();
    void clearHistory_data();
    void clearHistory();
    void clearRowDisabledWithoutGames();

private:
    // Goes through the root screen each time, so it is valid only between init and cleanup.
    SettingsScreen* screen() const { return m_app->root()->settingsScreen(); }
    // Returns null both when no modal is open and when a modal with another object name is on top,
    // so one QVERIFY catches a wrong dialog as well as a missing one.
    DialogContent* dialog(const QString& name) const {
        DialogContent* content = m_app->modal<DialogContent>();
        return content && content->objectName() == name ? content : nullptr;
    }

    // Owned here and rebuilt by init, so the app, its temporary folder and its manual clock live
    // for exactly one row.
    std::unique_ptr<AppFixture> m_app;
};

void TestSettingsScreen::init() {
    m_app = std::make_unique<AppFixture>();
    // The profile is created before the screen opens; the rename and profile tests rely on the
    // fixture's default nickname being the current one.
    m_app->createProfile();
    // The settings screen is reached through the side panel entry, as a user reaches it, rather
    // than by selecting the destination directly.
    click(m_app->root()->sidePanelEntries().at(RootScreen::Settings));
    QVERIFY(screen()->isVisible());
}

void TestSettingsScreen::cleanup() {
    m_app.reset();
}

// Each row pairs the visible title of a switch with the AppSettings bool that switch must own.
void TestSettingsScreen::everySwitchChangesItsSetting_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<BoolField>("field");
    QTest::newRow("legal moves") << u"Показывать возможные ходы"_qs << &AppSettings::showLegalMoves;
    QTest::newRow("last move") << u"Подсвечивать последний ход"_qs << &AppSettings::showLastMove;
    QTest::newRow("coordinates") << u"Координаты a–h и 1–8"_qs << &AppSettings::coordinates;
    QTest::newRow("animation") << u"Плавная анимация фигур"_qs << &AppSettings::animatePieces;
    QTest::newRow("auto queen") << u"Автоматически превращать в ферзя"_qs
                                << &AppSettings::autoQueen;
    QTest::newRow("confirm resign") << u"Подтверждать сдачу"_qs << &AppSettings::confirmResign;
    QTest::newRow("confirm exit") << u"Предупреждать при выходе"_qs << &AppSettings::confirmExit;
    QTest::newRow("sound") << u"Звуки партии"_qs << &AppSettings::soundEnabled;
    QTest::newRow("vibration") << u"Вибрация"_qs << &AppSettings::vibrationEnabled;
}

// Flips the switch, then flips it back. The first change must alter exactly one field, show in the
// switch and reach storage, and the second must restore the settings as they were.
void TestSettingsScreen::everySwitchChangesItsSetting() {
    QFETCH(QString, title);
    QFETCH(BoolField, field);
    SwitchRow* row = screen()->switchRow(title);
    QVERIFY(row);
    const AppSettings before = m_app->controller().settings();
    // The switch must start in step with the stored value, or a flip could not be told from a
    // switch that only repaints.
    QCOMPARE(row->isChecked(), before.*field);

    click(row);
    // The change goes through the controller and may arrive later, so the test waits for the field
    // to differ instead of reading it at once.
    QVERIFY(
        QTest::qWaitFor([&] { return m_app->controller().settings().*field != before.*field; }));
    AppSettings expected = before;
    expected.*field = !(before.*field);
    // Compares the whole struct, so a switch that also writes a neighbouring field fails here and
    // not only one bound to the wrong field.
    QCOMPARE(m_app->controller().settings(), expected);
    QCOMPARE(row->isChecked(), expected.*field);
    // Saved, not only held: a new start reads the same.
    QCOMPARE(await(m_app->engine->storage().loadSettings()), expected);

    // The second click proves the switch works in both directions. Equality with the whole
    // starting struct shows nothing else moved on the way back.
    click(row);
    QVERIFY(QTest::qWaitFor([&] { return m_app->controller().settings() == before; }));
    QCOMPARE(row->isChecked(), before.*field);
}

// The speed row follows the animation switch: it hides while animatePieces is off and shows again
// when it is on. 140 ms is the value it starts with.
void TestSettingsScreen::speedRowFollowsAnimation() {
    SliderRow* speed = screen()->animationSpeed();
    QVERIFY(speed->isVisible());
    QCOMPARE(speed->valueText(), u"140 мс"_qs);
    click(screen()->switchRow(u"Плавная анимация фигур"_qs));
    QVERIFY(QTest::qWaitFor([&] { return !m_app->controller().settings().animatePieces; }));
    QVERIFY(!speed->isVisible());
    click(screen()->switchRow(u"Плавная анимация фигур"_qs));
    QVERIFY(QTest::qWaitFor([&] { return m_app->controller().settings().animatePieces; }));
    QVERIFY(speed->isVisible());
    // After a hide and a show the slider still holds 140, so hiding the row does not reset the
    // value.
    QCOMPARE(speed->value(), 140);
}

// Home takes the slider to its lowest step, which stores 80. Twelve Right presses are more than
// the nine steps up to 260, so the last presses stay at the top and must not add new values.
void TestSettingsScreen::sliderStoresItsTenValues() {
    DiscreteSlider* slider = screen()->animationSpeed()->slider();
    // Gives the slider keyboard focus before key clicks are sent to it.
    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_Home);
    QVERIFY(QTest::qWaitFor([&] { return m_app->controller().settings().animationSpeedMs == 80; }));
    QList<int> stored{80};
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(slider, Qt::Key_Right);
        // Reads the slider's own value after each press, so the test checks that storage follows
        // the slider rather than assuming a step size.
        const int shown = slider->value();
        QVERIFY(QTest::qWaitFor(
            [&] { return m_app->controller().settings().animationSpeedMs == shown; }));
        // Keeps each value only once. For example, presses ten to twelve all leave 260, and the
        // list stays at ten entries, which proves the slider stops at its top.
        if (stored.last() != shown) {
            stored.append(shown);
        }
        // The label must follow every step, for example 160 becomes "160 мс".
        QCOMPARE(screen()->animationSpeed()->valueText(), QString::number(shown) + u" мс"_qs);
    }
    QCOMPARE(stored, (QList<int>{80, 100, 120, 140, 160, 180, 200, 220, 240, 260}));
    // Only the last step is checked in storage: the value the slider came to rest on is the one
    // kept.
    QCOMPARE(await(m_app->engine->storage().loadSettings()).animationSpeedMs, 260);
}

// Each row names a SegmentedChoice by object name, a segment index, the label shown there and the
// string that segment stores.
void TestSettingsScreen::segmentsStoreTheirValues_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("stored");
    QTest::newRow("board classic") << "boardTheme" << 0 << u"Классика"_qs << "brown";
    QTest::newRow("board green") << "boardTheme" << 1 << u"Зелёная"_qs << "green";
    QTest::newRow("board blue") << "boardTheme" << 2 << u"Синяя"_qs << "blue";
    QTest::newRow("pieces classic") << "pieceSet" << 0 << u"Классический"_qs << "classic";
    QTest::newRow("pieces outline") << "pieceSet" << 1 << u"Контурный"_qs << "outline";
    QTest::newRow("theme system") << "themeMode" << 0 << u"Система"_qs << "system";
    QTest::newRow("theme light") << "themeMode" << 1 << u"Светлая"_qs << "light";
    QTest::newRow("theme dark") << "themeMode" << 2 << u"Тёмная"_qs << "dark";
}

void TestSettingsScreen::segmentsStoreTheirValues() {
    QFETCH(QString, control);
    QFETCH(int, index);
    QFETCH(QString, label);
    QFETCH(QString, stored);
    auto* choice = screen()->findChild<SegmentedChoice*>(control);
    QVERIFY(choice);
    QCOMPARE(choice->labelAt(index), label);
    // Reads the settings field that belongs to the control under test. Theme mode is an enum, so
    // it is turned into its name to compare with the string column.
    const auto value = [&] {
        const AppSettings& s = m_app->controller().settings();
        if (control == u"boardTheme"_qs) {
            return s.boardTheme;
        }
        if (control == u"pieceSet"_qs) {
            return s.pieceSet;
        }
        return themeModeName(s.themeMode);
    };
    // Start from another value so that every segment is a change.
    const int other = index == 0 ? 1 : 0;
    // Clicks the other segment first and then the wanted one. For example, index 0 clicks segment
    // 1 then 0, and index 2 clicks 0 then 2.
    for (int pick : {other, index}) {
        click(choice, choice->segmentRect(pick).center());
    }
    QVERIFY(QTest::qWaitFor([&] { return value() == stored; }));
    QCOMPARE(choice->selectedIndex(), index);
    // Checks that the whole reloaded settings struct matches the controller, not only the field
    // the segment owns.
    QVERIFY(await(m_app->engine->storage().loadSettings()) == m_app->controller().settings());
}

// Values are written through the controller, not through the controls, to check that the screen
// shows stored settings it did not set itself.
void TestSettingsScreen::storedValuesAreShown() {
    AppSettings s = m_app->controller().settings();
    s.boardTheme = u"blue"_qs;
    s.pieceSet = u"outline"_qs;
    s.themeMode = ThemeMode::light;
    s.animationSpeedMs = 220;
    s.autoQueen = true;
    s.serverUrl = u"https://example.org/tarvelin/"_qs;
    await(m_app->controller().updateSettings(s));
    // Lets queued updates reach the screen before its controls are read.
    deliverPosted();
    QCOMPARE(screen()->boardTheme()->selectedKey().toString(), u"blue"_qs);
    QCOMPARE(screen()->pieceSet()->selectedKey().toString(), u"outline"_qs);
    // Light is segment 1 of the theme choice, matching the order in the segments data.
    QCOMPARE(screen()->themeMode()->selectedIndex(), 1);
    // 220 is one of the slider's ten steps, so it is shown exactly and not rounded to a neighbour.
    QCOMPARE(screen()->animationSpeed()->value(), 220);
    QCOMPARE(screen()->animationSpeed()->valueText(), u"220 мс"_qs);
    QVERIFY(screen()->switchRow(u"Автоматически превращать в ферзя"_qs)->isChecked());
    QVERIFY(visibleTexts(screen()->serverRow()).contains(u"https://example.org/tarvelin/"_qs));
    // Showing the values changed nothing.
    QCOMPARE(m_app->controller().settings(), s);
}

// The profile row shows the nickname and a line with the rating and the number of games. Adding
// one finished game must update that count on the open screen.
void TestSettingsScreen::profileRow() {
    QStringList texts = visibleTexts(screen());
    QVERIFY(texts.contains(u"Морвика"_qs));
    QVERIFY(texts.contains(u"1500? • 0 партий"_qs));
    QCOMPARE(screen()->renameButton()->toolTip(), u"Изменить ник"_qs);
    // The id, result and finish time are only sample values; one record should raise the count
    // from 0 to 1.
    m_app->addRecord(sampleRecord(u"a"_qs, u"win"_qs, 1'700'000'100'000));
    QVERIFY(visibleTexts(screen()).contains(u"1500? • 1 партий"_qs));
}

// Each row gives the text typed, the button pressed and the name expected afterwards. Surrounding
// spaces are trimmed, a one-letter or blank name keeps the old name, and cancel keeps it too.
void TestSettingsScreen::rename_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::newRow("saved") << u"Ян"_qs << u"Сохранить"_qs << u"Ян"_qs;
    QTest::newRow("saved trimmed") << u"  Лиса  "_qs << u"Сохранить"_qs << u"Лиса"_qs;
    QTest::newRow("unchanged name") << u"Морвика"_qs << u"Сохранить"_qs << u"Морвика"_qs;
    QTest::newRow("refused") << u"я"_qs << u"Сохранить"_qs << u"Морвика"_qs;
    QTest::newRow("refused blank") << u"   "_qs << u"Сохранить"_qs << u"Морвика"_qs;
    QTest::newRow("cancelled") << u"Ян"_qs << u"Отмена"_qs << u"Морвика"_qs;
}

// Opens the rename dialog, checks its title, field label, limit, counter and focus, retypes the
// name and answers. The profile may then differ from before only in its name.
void TestSettingsScreen::rename() {
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(QString, expected);
    const PlayerProfile before = *m_app->controller().profile();
    click(screen()->renameButton());
    DialogContent* d = dialog(u"renameDialog"_qs);
    QVERIFY(d);
    QVERIFY(visibleTexts(d).contains(u"Изменить ник"_qs));
    auto* field = d->findChild<TextField*>(u"nickField"_qs);
    QVERIFY(visibleTexts(d).contains(u"Ник"_qs));
    QCOMPARE(field->text(), u"Морвика"_qs);
    QCOMPARE(field->maxLength(), 20);
    // The counter reads "7/20" because the fixture's default nickname has seven letters and the
    // limit is 20.
    QCOMPARE(field->counterText(), u"7/20"_qs);
    // Focus starts in the edit, so the user can type without clicking first.
    QVERIFY(field->lineEdit()->hasFocus());
    retype(field, typed);
    click(buttonWithText(d, button));
    // The dialog closes on every answer, including a refused name.
    QVERIFY(m_app->nav().modals().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return visibleTexts(screen()).contains(expected); }));
    const PlayerProfile after = *m_app->controller().profile();
    // withName with the expected name leaves rating and game count as they were. For refused and
    // cancelled rows it yields the starting profile, so nothing may change.
    QCOMPARE(after, before.withName(expected));
    // The profile is read back from storage too, so a rename held only in memory fails.
    QCOMPARE(await(m_app->engine->storage().loadProfile()).value(), after);
    // Unlike a refused server address, a refused name shows no notice.
    QVERIFY(m_app->nav().currentNotice().isEmpty());
}

void TestSettingsScreen::serverAddress_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("the hint") << "http://192.168.1.10:8787"
                              << "http://192.168.1.10:8787";
    QTest::newRow("https with path") << "https://chess.example.org/api"
                                     << "https://chess.example.org/api";
    QTest::newRow("scheme in capitals") << "HTTP://192.168.1.10:8787"
                                        << "HTTP://192.168.1.10:8787";
    QTest::newRow("trailing slash kept") << "http://192.168.1.10:8787/"
                                         << "http://192.168.1.10:8787/";
    QTest::newRow("spaces around are removed") << "   https://a.example  "
                                               << "https://a.example";
    QTest::newRow("no scheme") << "192.168.1.10:8787"
                               << "";
    QTest::newRow("host and port") << "localhost:8787"
                                   << "";
    QTest::newRow("scheme without //") << "http:example.org"
                                       << "";
    QTest::newRow("other scheme") << "ftp://example.org"
                                  << "";
    QTest::newRow("websocket") << "ws://example.org"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank") << "    "
                           << "";
    QTest::newRow("bad port") << "http://example.org:port"
                              << "";
    QTest::newRow("space in host") << "http://exa mple.org"
                                   << "";
}

// Opens the server dialog, which must show the current address, the placeholder and its hints,
// then saves the typed text. Refused rows must show a timed notice and keep the settings; accepted
// rows must store the address.
void TestSettingsScreen::serverAddress() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    const AppSettings before = m_app->controller().settings();
    click(screen()->serverRow());
    DialogContent* d = dialog(u"serverDialog"_qs);
    QVERIFY(d);
    auto* field = d->findChild<TextField*>(u"serverField"_qs);
    QCOMPARE(field->text(), before.serverUrl);
    QCOMPARE(field->lineEdit()->placeholderText(), u"http://192.168.1.10:8787"_qs);
    QVERIFY(visibleTexts(d).contains(u"Адрес сервера"_qs));
    QVERIFY(visibleTexts(d).contains(u"Для VPS используйте https://ваш-домен"_qs));
    retype(field, typed);
    click(buttonWithText(d, u"Сохранить"_qs));
    // The dialog closes on save whether or not the address is accepted; refusal is reported by a
    // notice instead.
    QVERIFY(m_app->nav().modals().isEmpty());

    // An empty stored column marks a refused address.
    if (stored.isEmpty()) {
        QCOMPARE(m_app->nav().currentNotice(),
                 u"Введите полный адрес, начиная с http:// или https://"_qs);
        // The notice lasts exactly 4000 ms: it is still up after 3999 ms and gone after one more.
        // The manual timers move only here.
        m_app->timers.advance(3999ms);
        QVERIFY(!m_app->nav().currentNotice().isEmpty());
        m_app->timers.advance(1ms);
        QVERIFY(m_app->nav().currentNotice().isEmpty());
        QCOMPARE(m_app->controller().settings(), before);
        return;
    }
    // An accepted address raises no notice, and the row on the screen shows the stored text.
    QVERIFY(m_app->nav().currentNotice().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return visibleTexts(screen()->serverRow()).contains(stored); }));
    AppSettings expected = before;
    expected.serverUrl = stored;
    QCOMPARE(m_app->controller().settings(), expected);
    // Only serverUrl is compared after reload; the whole-struct comparison before it already
    // proves nothing else changed.
    QCOMPARE(await(m_app->engine->storage().loadSettings()).serverUrl, stored);
}

// Cancel discards the typed address without a notice, even though that address would have been
// accepted on save.
void TestSettingsScreen::serverDialogCancelled() {
    const AppSettings before = m_app->controller().settings();
    click(screen()->serverRow());
    DialogContent* d = dialog(u"serverDialog"_qs);
    retype(d->findChild<TextField*>(u"serverField"_qs), u"https://new.example"_qs);
    click(buttonWithText(d, u"Отмена"_qs));
    QVERIFY(m_app->nav().modals().isEmpty());
    QVERIFY(m_app->nav().currentNotice().isEmpty());
    QCOMPARE(m_app->controller().settings(), before);
}

// An empty answer stands for pressing Escape instead of clicking a button.
void TestSettingsScreen::clearHistory_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("delete") << u"Удалить"_qs << true;
    QTest::newRow("cancel") << u"Отмена"_qs << false;
    QTest::newRow("escape") << QString() << false;
}

// Adds two games so the row is enabled and shows its count, then answers the confirmation. Only
// Delete may empty the history in the controller, in storage and on the other screens.
void TestSettingsScreen::clearHistory() {
    QFETCH(QString, answer);
    QFETCH(bool, cleared);
    m_app->addRecord(sampleRecord(u"a"_qs, u"win"_qs, 1'700'000'100'000));
    m_app->addRecord(sampleRecord(u"b"_qs, u"draw"_qs, 1'700'000'200'000));
    Card* row = screen()->clearHistoryRow();
    QVERIFY(row->isEnabled());
    QVERIFY(visibleTexts(row).contains(u"2 сохранённых партий"_qs));

    click(row);
    DialogContent* d = dialog(u"clearDialog"_qs);
    QVERIFY(d);
    QVERIFY(visibleTexts(d).contains(u"Удалить историю?"_qs));
    QVERIFY(visibleTexts(d).contains(
        u"Позиции и результаты всех партий будут удалены с этого устройства."_qs));
    // Escape goes to the focused widget in the app window, as a key from the keyboard would.
    if (answer.isEmpty()) {
        pressKey(*m_app, Qt::Key_Escape);
    } else {
        click(buttonWithText(d, answer));
    }
    // Every answer, Escape included, closes the dialog.
    QVERIFY(m_app->nav().modals().isEmpty());
    if (!cleared) {
        QCOMPARE(m_app->controller().totalGames(), 2);
        return;
    }
    // The row disabling itself is the sign on screen that the history is gone.
    QVERIFY(QTest::qWaitFor([&] { return !row->isEnabled(); }));
    QCOMPARE(m_app->controller().totalGames(), 0);
    QVERIFY(visibleTexts(row).contains(u"0 сохранённых партий"_qs));
    QVERIFY(await(m_app->engine->storage().loadHistory()).isEmpty());

    // The history tab shows the empty history at once, and so do the home counters.
    click(m_app->root()->sidePanelEntries().at(RootScreen::History));
    QWidget* history = m_app->root()->destination(RootScreen::History);
    const QStringList texts = visibleTexts(history);
    // On failure the message lists every visible label, so the test shows what the history tab
    // shows instead.
    QVERIFY2(texts.contains(u"Пока нет партий"_qs), qPrintable(texts.join(u" | ")));
    QVERIFY(texts.contains(u"0 партий • 0 побед • 0 ничьих • 0 поражений"_qs));
    click(m_app->root()->sidePanelEntries().at(RootScreen::Play));
    QVERIFY(visibleTexts(m_app->root()->homeScreen()).contains(u"Рейтинг 1500? • 0 партий"_qs));
}

// A fresh fixture has no games, so the row starts disabled and a click on it opens no dialog.
void TestSettingsScreen::clearRowDisabledWithoutGames() {
    Card* row = screen()->clearHistoryRow();
    QVERIFY(!row->isEnabled());
    QVERIFY(visibleTexts(row).contains(u"0 сохранённых партий"_qs));
    click(row);
    QVERIFY(m_app->nav().modals().isEmpty());
}

// QTEST_MAIN provides main and creates the application that the widgets need. The moc include is
// needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
