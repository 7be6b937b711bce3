/*
 * Drives the home screen through an AppFixture that has a profile and no server, checking the
 * preset tiles, the connection sheet each tile opens, the custom-time dialog and the header
 * counters. init builds a new fixture for every test function and every data row, and cleanup
 * destroys it, so no navigation or modal state carries over between rows. A preset tile opens a
 * sheet whose two buttons push either the nearby lobby or the online lobby with the tile's mode.
 * The quick-play button and the online card skip the sheet and start with the quick-start mode.
 * The custom dialog checks its two fields before it opens the same sheet.
 */
#include "app/core/theme/theme_widgets.h"
#include "app/features/home/home_screen.h"
#include "app/features/lobby/lobby_screen.h"
#include "app/features/online/online_lobby_screen.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"

#include <QTest>
#include <chrono>

using namespace tarvelin;
using namespace tarvelin::test;
using namespace std::chrono_literals;

class TestHomeScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void presetsInOrder_data();
    void presetsInOrder();
    void presetTileOpensTheChosenLobby_data();
    void presetTileOpensTheChosenLobby();
    void dismissedSheetOpensNoLobby_data();
    void dismissedSheetOpensNoLobby();
    void quickStartsSkipDialogAndSheet();
    void customDialogStartsWithFiveAndThree();
    void customDialogInput_data();
    void customDialogInput();
    void customDialogCancelled();
    void headerAndCountersFollowTheController();
    void lobbyReturnsToHome();

private:
    // Read from the root on every call, so the check uses whatever home screen the root holds at
    // that moment.
    HomeScreen* home() const { return m_app->root()->homeScreen(); }
    // Returns the top modal only when it is the connection sheet. The custom-time dialog is also a
    // DialogContent, so while it is open this returns null.
    DialogContent* sheet() const {
        DialogContent* content = m_app->modal<DialogContent>();
        return content && content->objectName() == u"connectionSheet"_qs ? content : nullptr;
    }

    // Rebuilt by init for every test function and data row.
    std::unique_ptr<AppFixture> m_app;
};

void TestHomeScreen::init() {
    m_app = std::make_unique<AppFixture>();
    m_app->createProfile();
    m_app->forgetServer();
}

// The fixture is destroyed before the next init, so the next row starts with none of the previous
// row's widgets.
void TestHomeScreen::cleanup() {
    m_app.reset();
}

void TestHomeScreen::presetsInOrder_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("increment");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("icon");
    // Each row is named by the preset id. The icon name is turned into the path that IconBox
    // reports, so the two can be compared directly.
    const auto row = [](int index, const char* id, const QString& title, int initial, int increment,
                        const QString& subtitle, const char* icon) {
        QTest::newRow(id) << index << QString::fromLatin1(id) << title << initial << increment
                          << subtitle << iconPath(QString::fromLatin1(icon));
    };
    // Initial time is in seconds, so 60 is one minute and 1800 is thirty. The untimed preset has 0
    // and 0 and uses the infinity icon instead of the timer.
    row(0, "bullet_1_0", u"Пуля 1+0"_qs, 60, 0, u"Очень быстро"_qs, "timer");
    row(1, "bullet_1_1", u"Пуля 1+1"_qs, 60, 1, u"С секундой за ход"_qs, "timer");
    row(2, "blitz_3_0", u"Блиц 3+0"_qs, 180, 0, u"Классический блиц"_qs, "timer");
    row(3, "blitz_3_2", u"Блиц 3+2"_qs, 180, 2, u"Самый удобный"_qs, "timer");
    row(4, "blitz_5_0", u"Блиц 5+0"_qs, 300, 0, u"Пять минут"_qs, "timer");
    row(5, "blitz_5_3", u"Блиц 5+3"_qs, 300, 3, u"Удобно для игры с другом"_qs, "timer");
    row(6, "rapid_10_0", u"Рапид 10+0"_qs, 600, 0, u"Спокойная партия"_qs, "timer");
    row(7, "rapid_10_5", u"Рапид 10+5"_qs, 600, 5, u"С добавлением времени"_qs, "timer");
    row(8, "rapid_15_10", u"Рапид 15+10"_qs, 900, 10, u"Для вдумчивой игры"_qs, "timer");
    row(9, "classical_30_0", u"Классика 30+0"_qs, 1800, 0, u"Длинная партия"_qs, "timer");
    row(10, "untimed", u"Без времени"_qs, 0, 0, u"Игра без часов"_qs, "infinity");
}

void TestHomeScreen::presetsInOrder() {
    QFETCH(int, index);
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(int, initial);
    QFETCH(int, increment);
    QFETCH(QString, subtitle);
    QFETCH(QString, icon);
    // The count is checked in every row, so adding or removing a preset fails even when the preset
    // at this index still matches.
    QCOMPARE(HomeScreen::presetModes().size(), 11);
    const GameMode expected{id, title, initial, increment, subtitle};
    QCOMPARE(HomeScreen::presetModes().at(index), expected);

    // Tiles follow the order of presetModes, so one index addresses both the tile and its mode.
    Card* tile = home()->modeTiles().at(index);
    const QStringList texts = visibleTexts(tile);
    QCOMPARE(texts, (QStringList{title, subtitle}));
    const QList<IconBox*> icons = tile->findChildren<IconBox*>();
    // The test expects the first IconBox in the tile to be the preset's icon and the last one to
    // be the trailing chevron.
    QCOMPARE(icons.first()->iconPath(), icon);
    QCOMPARE(icons.last()->iconPath(), iconPath(u"chevron_right"_qs));
}

void TestHomeScreen::presetTileOpensTheChosenLobby_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("choice");
    // Each preset gets two rows, one for each choice, named by the preset id plus the choice. With
    // 11 presets that makes 22 rows.
    for (int i = 0; i < HomeScreen::presetModes().size(); ++i) {
        const QByteArray id = HomeScreen::presetModes().at(i).id.toLatin1();
        QTest::newRow((id + " nearby").constData()) << i << u"nearbyChoice"_qs;
        QTest::newRow((id + " online").constData()) << i << u"onlineChoice"_qs;
    }
}

void TestHomeScreen::presetTileOpensTheChosenLobby() {
    QFETCH(int, index);
    QFETCH(QString, choice);
    const GameMode mode = HomeScreen::presetModes().at(index);
    click(home()->modeTiles().at(index));
    DialogContent* content = sheet();
    QVERIFY(content);
    // The connection choice must open as a Sheet modal, while custom time opens as a Dialog.
    QCOMPARE(m_app->nav().modals().last()->kind(), ModalKind::Sheet);
    // The question embeds the tile's title, e.g. "Как играть Пуля 1+0?" for the first preset.
    QVERIFY(visibleTexts(content).contains(u"Как играть "_qs + mode.title + u'?'));
    auto* nearby = content->findChild<Button*>(u"nearbyChoice"_qs);
    auto* online = content->findChild<Button*>(u"onlineChoice"_qs);
    QCOMPARE(nearby->text(), u"Bluetooth — без интернета"_qs);
    QCOMPARE(nearby->kind(), ButtonKind::Filled);
    QCOMPARE(online->text(), u"По точному нику через интернет"_qs);
    QCOMPARE(online->kind(), ButtonKind::Outlined);

    click(content->findChild<Button*>(choice));
    // Choosing closes the sheet and pushes exactly one screen above home, which gives a depth of
    // 2.
    QVERIFY(m_app->nav().modals().isEmpty());
    QCOMPARE(m_app->nav().depth(), 2);
    // The type of lobby depends on the button pressed. Either lobby must carry the tile's mode
    // unchanged.
    if (choice == u"nearbyChoice"_qs) {
        auto* lobby = qobject_cast<LobbyScreen*>(m_app->nav().topScreen());
        QVERIFY(lobby);
        QCOMPARE(lobby->mode(), mode);
    } else {
        auto* lobby = qobject_cast<OnlineLobbyScreen*>(m_app->nav().topScreen());
        QVERIFY(lobby);
        QCOMPARE(lobby->mode(), mode);
    }
}

void TestHomeScreen::dismissedSheetOpensNoLobby_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("escape") << true;
    QTest::newRow("click on the scrim") << false;
}

void TestHomeScreen::dismissedSheetOpensNoLobby() {
    QFETCH(bool, escape);
    // Opens the first preset's sheet, then closes it without choosing either button.
    click(home()->modeTiles().at(0));
    QVERIFY(sheet());
    if (escape) {
        pressKey(*m_app, Qt::Key_Escape);
    } else {
        // The click lands at window point (10, 10), outside the sheet's content.
        QTest::mouseClick(m_app->app->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    }
    // Posted events are delivered before the checks, so the dismissal has taken effect when the
    // modal stack is read.
    deliverPosted();
    QVERIFY(m_app->nav().modals().isEmpty());
    // Only home remains, which shows that no lobby was pushed.
    QCOMPARE(m_app->nav().depth(), 1);
}

void TestHomeScreen::quickStartsSkipDialogAndSheet() {
    // Quick play opens the nearby lobby at once with the quick-start mode, whose id is the Блиц
    // 3+2 preset's id.
    click(home()->quickPlayButton());
    QVERIFY(m_app->nav().modals().isEmpty());
    auto* nearby = qobject_cast<LobbyScreen*>(m_app->nav().topScreen());
    QVERIFY(nearby);
    QCOMPARE(nearby->mode().id, u"blitz_3_2"_qs);
    QCOMPARE(nearby->mode(), HomeScreen::quickStartMode());

    // Escape pops the lobby back to home before the online card is tried.
    pressKey(*m_app, Qt::Key_Escape);
    QCOMPARE(m_app->nav().depth(), 1);

    click(home()->onlineCard());
    QVERIFY(m_app->nav().modals().isEmpty());
    auto* online = qobject_cast<OnlineLobbyScreen*>(m_app->nav().topScreen());
    QVERIFY(online);
    QCOMPARE(online->mode(), HomeScreen::quickStartMode());
}

void TestHomeScreen::customDialogStartsWithFiveAndThree() {
    click(home()->customTile());
    auto* dialog = m_app->modal<DialogContent>();
    QVERIFY(dialog);
    QCOMPARE(m_app->nav().modals().last()->kind(), ModalKind::Dialog);
    auto* minutes = dialog->findChild<TextField*>(u"minutesField"_qs);
    auto* increment = dialog->findChild<TextField*>(u"incrementField"_qs);
    // The dialog opens prefilled with 5 minutes and a 3-second increment.
    QCOMPARE(minutes->text(), u"5"_qs);
    QCOMPARE(increment->text(), u"3"_qs);
    const QStringList texts = visibleTexts(dialog);
    for (const QString& text :
         {u"Своё время"_qs, u"Минуты"_qs, u"мин"_qs, u"Добавление"_qs, u"сек"_qs}) {
        QVERIFY2(texts.contains(text), qPrintable(text));
    }
    QVERIFY(buttonWithText(dialog, u"Отмена"_qs));
    QVERIFY(buttonWithText(dialog, u"Продолжить"_qs));
}

void TestHomeScreen::customDialogInput_data() {
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("increment");
    QTest::addColumn<QString>("id"); // empty: refused
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("seconds");
    // An accepted row gives the id custom_<minutes>_<increment>, the title "Своё m+i" and minutes
    // times 60 as seconds, e.g. 180 minutes gives 10800. Surrounding spaces, a leading zero and a
    // plus sign are all accepted.
    QTest::newRow("prefilled") << "5"
                               << "3"
                               << "custom_5_3" << u"Своё 5+3"_qs << 300;
    QTest::newRow("highest") << "180"
                             << "60"
                             << "custom_180_60" << u"Своё 180+60"_qs << 10800;
    QTest::newRow("lowest") << "1"
                            << "0"
                            << "custom_1_0" << u"Своё 1+0"_qs << 60;
    QTest::newRow("leading zero") << "05"
                                  << "3"
                                  << "custom_5_3" << u"Своё 5+3"_qs << 300;
    QTest::newRow("spaces around") << "  7 "
                                   << " 2  "
                                   << "custom_7_2" << u"Своё 7+2"_qs << 420;
    QTest::newRow("plus sign") << "+10"
                               << "+0"
                               << "custom_10_0" << u"Своё 10+0"_qs << 600;
    // Refused rows cover each value just outside 1–180 minutes and 0–60 seconds, negative signs,
    // empty fields, letters, a fraction, an inner space and a number too large for an int.
    QTest::newRow("zero minutes") << "0"
                                  << "3"
                                  << ""
                                  << "" << 0;
    QTest::newRow("181 minutes") << "181"
                                 << "3"
                                 << ""
                                 << "" << 0;
    QTest::newRow("negative minutes") << "-5"
                                      << "3"
                                      << ""
                                      << "" << 0;
    QTest::newRow("increment 61") << "5"
                                  << "61"
                                  << ""
                                  << "" << 0;
    QTest::newRow("negative increment") << "5"
                                        << "-1"
                                        << ""
                                        << "" << 0;
    QTest::newRow("empty minutes") << ""
                                   << "3"
                                   << ""
                                   << "" << 0;
    QTest::newRow("empty increment") << "5"
                                     << ""
                                     << ""
                                     << "" << 0;
    QTest::newRow("letters") << "пять"
                             << "3"
                             << ""
                             << "" << 0;
    QTest::newRow("fraction") << "5.5"
                              << "3"
                              << ""
                              << "" << 0;
    QTest::newRow("space inside") << "1 0"
                                  << "3"
                                  << ""
                                  << "" << 0;
    QTest::newRow("huge number") << "99999999999999999999"
                                 << "3"
                                 << ""
                                 << "" << 0;
}

void TestHomeScreen::customDialogInput() {
    QFETCH(QString, minutes);
    QFETCH(QString, increment);
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(int, seconds);
    click(home()->customTile());
    auto* dialog = m_app->modal<DialogContent>();
    auto* minutesField = dialog->findChild<TextField*>(u"minutesField"_qs);
    auto* incrementField = dialog->findChild<TextField*>(u"incrementField"_qs);
    // Both fields are replaced with the row's text before Продолжить is pressed.
    retype(minutesField, minutes);
    retype(incrementField, increment);
    click(buttonWithText(dialog, u"Продолжить"_qs));

    // On refusal the range notice appears and the same dialog stays open with the typed text
    // untouched. The notice lasts exactly 4000 ms: it is still there at 3999 ms and gone one
    // millisecond later.
    if (id.isEmpty()) {
        QCOMPARE(m_app->nav().currentNotice(), u"Минуты: 1–180, добавление: 0–60 секунд"_qs);
        QCOMPARE(m_app->modal<DialogContent>(), dialog);
        QCOMPARE(minutesField->text(), minutes);
        QCOMPARE(incrementField->text(), increment);
        m_app->timers.advance(3999ms);
        QVERIFY(!m_app->nav().currentNotice().isEmpty());
        m_app->timers.advance(1ms);
        QVERIFY(m_app->nav().currentNotice().isEmpty());
        return;
    }
    // An accepted value shows no notice and opens the connection sheet, whose question embeds the
    // custom title.
    QVERIFY(m_app->nav().currentNotice().isEmpty());
    DialogContent* content = sheet();
    QVERIFY(content);
    QVERIFY(visibleTexts(content).contains(u"Как играть "_qs + title + u'?'));
    click(content->findChild<Button*>(u"nearbyChoice"_qs));
    auto* lobby = qobject_cast<LobbyScreen*>(m_app->nav().topScreen());
    QVERIFY(lobby);
    // The expected increment comes from the row's text, trimmed and passed to toInt, so " 2  "
    // gives 2 and "+0" gives 0.
    const GameMode expected{id, title, seconds, increment.trimmed().toInt(),
                            u"Пользовательский контроль"_qs};
    QCOMPARE(lobby->mode(), expected);
}

void TestHomeScreen::customDialogCancelled() {
    click(home()->customTile());
    auto* dialog = m_app->modal<DialogContent>();
    // A typed change is discarded by Отмена, leaving home with no modal open.
    retype(dialog->findChild<TextField*>(u"minutesField"_qs), u"7"_qs);
    click(buttonWithText(dialog, u"Отмена"_qs));
    QVERIFY(m_app->nav().modals().isEmpty());
    QCOMPARE(m_app->nav().depth(), 1);

    click(home()->customTile());
    // Escape closes the freshly opened dialog the same way.
    pressKey(*m_app, Qt::Key_Escape);
    QVERIFY(m_app->nav().modals().isEmpty());
    QCOMPARE(m_app->nav().depth(), 1);
}

void TestHomeScreen::headerAndCountersFollowTheController() {
    HomeScreen* screen = home();
    QStringList texts = visibleTexts(screen);
    QVERIFY(texts.contains(u"TARVELIN"_qs));
    QVERIFY(texts.contains(u"Привет, Морвика"_qs));
    // A new profile shows 1500 with a question mark, which settledRatingHasNoMark shows
    // disappearing once the rating settles.
    QVERIFY(texts.contains(u"Рейтинг 1500? • 0 партий"_qs));
    // The three counters start at 0, so exactly three texts read "0".
    const int zeros = static_cast<int>(texts.count(u"0"_qs));
    QCOMPARE(zeros, 3);

    // The screen is not rebuilt, so the same pointer is read again after each record is added.
    m_app->addRecord(sampleRecord(u"a"_qs, u"win"_qs, 1'700'000'100'000));
    texts = visibleTexts(screen);
    QVERIFY(texts.contains(u"Рейтинг 1500? • 1 партий"_qs));
    m_app->addRecord(sampleRecord(u"b"_qs, u"loss"_qs, 1'700'000'200'000));
    m_app->addRecord(sampleRecord(u"c"_qs, u"draw"_qs, 1'700'000'300'000));
    m_app->addRecord(sampleRecord(u"d"_qs, u"win"_qs, 1'700'000'400'000));
    texts = visibleTexts(screen);
    QVERIFY(texts.contains(u"Рейтинг 1500? • 4 партий"_qs));
    // Each counter's number is the text just before its label, so label index minus one holds it.
    // After win, loss, draw, win that gives 2, 1 and 1.
    const int winsAt = static_cast<int>(texts.indexOf(u"Победы"_qs));
    const int lossesAt = static_cast<int>(texts.indexOf(u"Поражения"_qs));
    const int drawsAt = static_cast<int>(texts.indexOf(u"Ничьи"_qs));
    QCOMPARE(texts.at(winsAt - 1), u"2"_qs);
    QCOMPARE(texts.at(lossesAt - 1), u"1"_qs);
    QCOMPARE(texts.at(drawsAt - 1), u"1"_qs);

    // The rename goes through the controller. Posted events are delivered before the new greeting
    // is looked for.
    await(m_app->controller().createOrRenameProfile(u"Ян"_qs));
    deliverPosted();
    QVERIFY(visibleTexts(screen).contains(u"Привет, Ян"_qs));
}

void TestHomeScreen::lobbyReturnsToHome() {
    // Index 2 is Блиц 3+0, which the online lobby shows as "По нику • Блиц 3+0".
    click(home()->modeTiles().at(2));
    click(sheet()->findChild<Button*>(u"onlineChoice"_qs));
    auto* lobby = qobject_cast<OnlineLobbyScreen*>(m_app->nav().topScreen());
    QVERIFY(lobby);
    QVERIFY(visibleTexts(lobby).contains(u"По нику • Блиц 3+0"_qs));
    click(lobby->findChild<BackButton*>());
    QCOMPARE(m_app->nav().depth(), 1);
    // Back returns to depth 1 with Play still selected and home visible.
    QCOMPARE(m_app->root()->selectedIndex(), int(RootScreen::Play));
    QVERIFY(home()->isVisible());
}

QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"
