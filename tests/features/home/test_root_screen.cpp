/*
 * Checks the root screen's two layouts and its three destinations, building an AppFixture at a
 * chosen width for each case. The breakpoint is 860 pixels: at 859 the bottom bar shows, and at
 * 860 a side panel replaces it and the destination takes the remaining width. Both entry lists
 * stay checked in step with the selected destination, including across resizes. Destinations are
 * kept as the same widgets, so their state survives switching. The profile card shows the name's
 * first character, the name and the rating, with a mark while the rating is provisional.
 */
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/home/home_screen.h"
#include "app/features/settings/settings_screen.h"
#include "features/shell/app_fixture.h"

#include <QScrollBar>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

class TestRootScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void layoutFollowsTheWidth_data();
    void layoutFollowsTheWidth();
    void resizingAcrossTheBreakpointKeepsTheDestination_data();
    void resizingAcrossTheBreakpointKeepsTheDestination();
    void entriesSelectTheirDestination_data();
    void entriesSelectTheirDestination();
    void destinationsKeepTheirState();
    void profileCard_data();
    void profileCard();
    void settledRatingHasNoMark();
    void renameKeepsTheSelection();
};

void TestRootScreen::layoutFollowsTheWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    // The rows straddle the breakpoint: 859 is the last narrow width and 860 the first wide one.
    QTest::newRow("480") << 480 << false;
    QTest::newRow("859") << 859 << false;
    QTest::newRow("860") << 860 << true;
    QTest::newRow("1280") << 1280 << true;
}

void TestRootScreen::layoutFollowsTheWidth() {
    QFETCH(int, width);
    QFETCH(bool, wide);
    // Height is fixed at 800 and only the width varies.
    AppFixture f({width, 800});
    f.createProfile();
    RootScreen* root = f.root();
    QCOMPARE(root->width(), width);
    QCOMPARE(root->isWide(), wide);
    auto* panel = root->findChild<QWidget*>(u"sidePanel"_qs);
    auto* bar = root->findChild<QWidget*>(u"bottomBar"_qs);
    QCOMPARE(panel->isVisible(), wide);
    QCOMPARE(bar->isVisible(), !wide);
    if (wide) {
        // In wide mode the first destination gets the width left beside the panel, e.g. 1280 minus
        // the panel width.
        QCOMPARE(panel->width(), RootScreen::SidePanelWidth);
        QCOMPARE(root->destination(0)->width(), width - RootScreen::SidePanelWidth);
    } else {
        QCOMPARE(root->destination(0)->width(), width);
    }
}

void TestRootScreen::resizingAcrossTheBreakpointKeepsTheDestination_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("index");
    // Each of the three destinations is resized in both directions, and also across the one-pixel
    // edge at the breakpoint.
    for (int index = 0; index < 3; ++index) {
        const QByteArray name = QByteArray::number(index);
        QTest::newRow(("wide to narrow, " + name).constData()) << 1280 << 600 << index;
        QTest::newRow(("narrow to wide, " + name).constData()) << 600 << 1280 << index;
        QTest::newRow(("860 to 859, " + name).constData()) << 860 << 859 << index;
    }
}

void TestRootScreen::resizingAcrossTheBreakpointKeepsTheDestination() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, index);
    AppFixture f({from, 800});
    f.createProfile();
    RootScreen* root = f.root();
    // Clicks whichever entry list is shown at the starting width.
    const QList<QAbstractButton*> entries =
        root->isWide() ? root->sidePanelEntries() : root->bottomBarEntries();
    click(entries.at(index));
    QCOMPARE(root->selectedIndex(), index);
    f.resize({to, 800});
    // After the resize the layout follows the new width, while the selection stays where it was.
    QCOMPARE(root->isWide(), to >= RootScreen::WideFrom);
    QCOMPARE(root->selectedIndex(), index);
    QVERIFY(root->destination(index)->isVisible());
    for (int other = 0; other < 3; ++other) {
        // Both lists are checked even though one is hidden, so they must stay in step. Only the
        // selected entry is checked and only its destination is visible.
        QCOMPARE(root->sidePanelEntries().at(other)->isChecked(), other == index);
        QCOMPARE(root->bottomBarEntries().at(other)->isChecked(), other == index);
        if (other != index) {
            QVERIFY(!root->destination(other)->isVisible());
        }
    }
}

void TestRootScreen::entriesSelectTheirDestination_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    const QStringList labels{u"Играть"_qs, u"История"_qs, u"Настройки"_qs};
    // Wide and narrow widths give six rows, named by width and index.
    for (int width : {1280, 480}) {
        for (int i = 0; i < 3; ++i) {
            QTest::addRow("%d %d", width, i) << width << i << labels.at(i);
        }
    }
}

void TestRootScreen::entriesSelectTheirDestination() {
    QFETCH(int, width);
    QFETCH(int, index);
    QFETCH(QString, label);
    AppFixture f({width, 800});
    f.createProfile();
    RootScreen* root = f.root();
    // Play, at index 0, is selected at start.
    QCOMPARE(root->selectedIndex(), 0);
    const QList<QAbstractButton*> entries =
        root->isWide() ? root->sidePanelEntries() : root->bottomBarEntries();
    QCOMPARE(entries.at(index)->text(), label);
    click(entries.at(index));
    QCOMPARE(root->selectedIndex(), index);
    QVERIFY(root->destination(index)->isVisible());
    // Selecting the selected destination again changes nothing.
    click(entries.at(index));
    QCOMPARE(root->selectedIndex(), index);
    QVERIFY(entries.at(index)->isChecked());
}

void TestRootScreen::destinationsKeepTheirState() {
    // A low window, so home's scroll area can hold a scroll value of 300, which the next check
    // confirms.
    AppFixture f({1280, 500});
    f.createProfile();
    RootScreen* root = f.root();
    auto* homeScroll = root->homeScreen()->findChild<QScrollArea*>();
    homeScroll->verticalScrollBar()->setValue(300);
    QCOMPARE(homeScroll->verticalScrollBar()->value(), 300);
    click(root->sidePanelEntries().at(RootScreen::Settings));
    click(root->sidePanelEntries().at(RootScreen::Play));
    QCOMPARE(homeScroll->verticalScrollBar()->value(), 300);
    // The same home widget is still destination 0, which is why its scroll position survives the
    // round trip.
    QCOMPARE(root->homeScreen(), root->destination(0));
}

void TestRootScreen::profileCard_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initial");
    // The initial is the name's first character shown in upper case. A lower-case letter is
    // raised, an emoji is kept whole, a letter keeps its combining acute, and a digit stays as it
    // is.
    QTest::newRow("lower-case letter") << u"морвика"_qs << u"М"_qs;
    QTest::newRow("latin") << u"zed"_qs << u"Z"_qs;
    QTest::newRow("emoji") << u"🦊 Лиса"_qs << u"🦊"_qs;
    QTest::newRow("combining mark") << u"е\u0301ва"_qs << u"Е\u0301"_qs;
    QTest::newRow("digit") << u"42"_qs << u"4"_qs;
}

void TestRootScreen::profileCard() {
    QFETCH(QString, name);
    QFETCH(QString, initial);
    AppFixture f;
    f.createProfile(name);
    auto* card = f.root()->findChild<QWidget*>(u"profileCard"_qs);
    QVERIFY(card->isVisible());
    QCOMPARE(card->findChild<InitialAvatar*>()->initial(), initial);
    // A new profile's card shows the name and the provisional rating "1500?".
    QCOMPARE(visibleTexts(card), (QStringList{name, u"1500?"_qs}));
}

void TestRootScreen::settledRatingHasNoMark() {
    AppFixture f;
    f.createProfile(u"Морвика"_qs);
    // Rated games against equal opponents settle the deviation in time.
    for (int i = 0; i < 100 && f.controller().profile()->isProvisional(); ++i) {
        // i % 2 gives a score of 0.0 on even turns and 1.0 on odd ones.
        await(f.controller().applyRatingResult(1500, true, i % 2 ? 1.0 : 0.0));
    }
    deliverPosted();
    const PlayerProfile& profile = *f.controller().profile();
    QVERIFY(!profile.isProvisional());
    auto* card = f.root()->findChild<QWidget*>(u"profileCard"_qs);
    // Once the rating has settled, the card's last text is the bare rating number with no mark.
    QCOMPARE(visibleTexts(card).last(), QString::number(profile.rating()));
}

void TestRootScreen::renameKeepsTheSelection() {
    AppFixture f;
    f.createProfile();
    RootScreen* root = f.root();
    click(root->sidePanelEntries().at(RootScreen::Settings));
    // The rename and a settings change both go through the controller while Settings is selected.
    await(f.controller().createOrRenameProfile(u"Ян"_qs));
    AppSettings settings = f.controller().settings();
    settings.coordinates = false;
    await(f.controller().updateSettings(settings));
    deliverPosted();
    // The root is the same object after both updates, so the selection is kept rather than reset
    // to Play.
    QCOMPARE(f.root(), root);
    QCOMPARE(root->selectedIndex(), int(RootScreen::Settings));
    auto* card = root->findChild<QWidget*>(u"profileCard"_qs);
    QCOMPARE(visibleTexts(card).first(), u"Ян"_qs);
}

QTEST_MAIN(TestRootScreen)
#include "test_root_screen.moc"
