/*
 * Tests single controls: the text field's length limit, counter, helper and error text and submit,
 * the segmented choice, switch row, slider row, cross fade, clickable card and buttons. Each test
 * function gets a fresh window from init, which cleanup destroys along with every widget host put
 * in it. Mouse input goes through the window as a real click would, keys go straight to the
 * focused widget, and QSignalSpy records the signals; changes made from code are checked to emit
 * no user signal.
 */
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/cross_fade.h"
#include "platform/ui/label.h"
#include "platform/ui/modal.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/slider_row.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace tarvelin;

namespace {

// Clicks at a point of w the way a real click arrives: through the window, which finds the
// widget under the point.
void clickAt(QWidget* w, QPoint local) {
    // The point is mapped into window coordinates and sent to the QWindow, so Qt picks the widget
    // under it, which may be a child such as a label inside a row.
    QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {},
                      w->mapTo(w->window(), local));
}

void clickAt(QWidget* w) {
    clickAt(w, w->rect().center());
}

// Searches all descendants and keeps labels that are visible and not empty; isVisible needs every
// ancestor shown, so this only says something once the window is up.
QStringList visibleLabelTexts(const QWidget* root) {
    QStringList texts;
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// Returns the first label with exactly this text, visible or not, or null; callers here use the
// result without a null check.
const QLabel* labelWithText(const QWidget* root, const QString& text) {
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buildingOpensNoWindow();
    void init();
    void cleanup();

    void textFieldLimit_data();
    void textFieldLimit();
    void textFieldWithoutCounter();
    void textFieldErrorReplacesHelper();
    void textFieldSubmit();

    void segmentedChoice_data();
    void segmentedChoice();
    void segmentedChoiceFromCodeIsSilent();

    void switchRowToggles_data();
    void switchRowToggles();
    void switchRowFromCodeIsSilent();

    void sliderRowStops();
    void sliderRowMouse();

    void crossFadeWithoutDuration();
    void crossFadeNewChildTakesInputAtOnce();

    void clickableCard_data();
    void clickableCard();
    void buttonKeys_data();
    void buttonKeys();

private:
    // Puts w into a shown window and returns it.
    template <typename W> W* host(W* w) {
        // The layout hands ownership of w to the window.
        m_layout->addWidget(w);
        m_window->show();
        // An inactive window only gives a warning; checks that need focus then fail on their own.
        if (!QTest::qWaitForWindowActive(m_window.get())) {
            qWarning("window not active");
        }
        return w;
    }

    std::unique_ptr<QWidget> m_window;
    QVBoxLayout* m_layout = nullptr;
};

void TestWidgets::init() {
    // Runs before every test function, so no state carries over between rows.
    m_window = std::make_unique<QWidget>();
    m_window->resize(520, 400);
    m_layout = new QVBoxLayout(m_window.get());
}

void TestWidgets::cleanup() {
    m_window.reset();
}

// A child shown or hidden before it has a parent becomes a window of its own for a moment,
// which flashes on a real display and takes the focus from the app.
void TestWidgets::buildingOpensNoWindow() {
    // Counts every widget shown while it is a window of its own.
    struct WindowWatch : QObject {
        // An application-wide filter sees every Show event; a widget shown while it is a window of
        // its own counts.
        int shown = 0;
        bool eventFilter(QObject* object, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(object);
            if (event->type() == QEvent::Show && widget && widget->isWindow())
                ++shown;
            // Returning false lets every event continue as normal.
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    // The field and the dialog are built without parents and are deleted by their unique_ptrs,
    // never shown.
    auto field = std::make_unique<TextField>(QStringLiteral("Имя"));
    field->setSuffix(QStringLiteral("сек"));
    field->setErrorText(QStringLiteral("Ошибка"));
    auto dialog =
        std::make_unique<DialogContent>(QStringLiteral("Заголовок"), QStringLiteral("Текст"));
    qApp->removeEventFilter(&watch);
    QCOMPARE(watch.shown, 0);
}

// "type" types the text key by key, "keys" sends each list entry as the text of one key event, and
// "paste" inserts the whole string at once. The limit counts characters as the user sees them: a
// thumbs-up with a skin tone modifier is two code points and four UTF-16 units but counts as one,
// so the fourth is refused, and with a limit of 2 "a", the emoji and "b" keeps "a" and the emoji.
// The counter reads length/limit.
void TestWidgets::textFieldLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("counter");
    QTest::newRow("typing below the limit")
        << 20 << "type" << QStringList{u"Морвика"_qs} << u"Морвика"_qs << u"7/20"_qs;
    QTest::newRow("typing stops at the limit")
        << 5 << "type" << QStringList{u"абвгдеж"_qs} << u"абвгд"_qs << u"5/5"_qs;
    QTest::newRow("a paste keeps what fits")
        << 5 << "paste" << QStringList{u"1234567890"_qs} << u"12345"_qs << u"5/5"_qs;
    QTest::newRow("an emoji with a skin tone is one character")
        << 3 << "keys"
        << QStringList{u"👍🏽"_qs, u"👍🏽"_qs, u"👍🏽"_qs, u"👍🏽"_qs}
        << u"👍🏽👍🏽👍🏽"_qs << u"3/3"_qs;
    QTest::newRow("a pasted emoji is never split")
        << 2 << "paste" << QStringList{u"a👍🏽b"_qs} << u"a👍🏽"_qs << u"2/2"_qs;
}

void TestWidgets::textFieldLimit() {
    QFETCH(int, limit);
    QFETCH(QString, how);
    QFETCH(QStringList, input);
    QFETCH(QString, expected);
    QFETCH(QString, counter);
    auto* field = host(new TextField(QStringLiteral("Ник")));
    field->setMaxLength(limit);
    field->setFocus();
    QSignalSpy changes(field, &TextField::textChanged);
    if (how == "type") {
        test::typeText(field->lineEdit(), input.join(QString()));
    } else if (how == "keys") {
        for (const QString& key : input) {
            QTest::sendKeyEvent(QTest::Click, field->lineEdit(), Qt::Key_unknown, key,
                                Qt::NoModifier);
        }
    } else {
        field->lineEdit()->insert(input.join(QString()));
    }
    QCOMPARE(field->text(), expected);
    // length counts user-visible characters, the same way characterCount does, not UTF-16 units.
    QCOMPARE(field->length(), TextField::characterCount(expected));
    QCOMPARE(field->counterText(), counter);
    QVERIFY(visibleLabelTexts(field).contains(counter));
    QVERIFY(!changes.isEmpty());
    // The last textChanged carries the final, cut text.
    QCOMPARE(changes.last().first().toString(), expected);
}

void TestWidgets::textFieldWithoutCounter() {
    auto* field = host(new TextField);
    field->setHint(QStringLiteral("Сообщение другу…"));
    // With the second argument false the limit still cuts "привет" to four characters, but no
    // counter is kept or shown.
    field->setMaxLength(4, false);
    field->setFocus();
    test::typeText(field->lineEdit(), QStringLiteral("привет"));
    QCOMPARE(field->text(), QStringLiteral("прив"));
    QCOMPARE(field->counterText(), QString());
    QVERIFY(!visibleLabelTexts(field).contains(QStringLiteral("4/4")));
}

void TestWidgets::textFieldErrorReplacesHelper() {
    auto* field = host(new TextField(QStringLiteral("Имя игрока")));
    const QString helper = QStringLiteral("Для VPS используйте https://ваш-домен");
    const QString error = QStringLiteral("Имя должно быть длиннее одного символа");
    field->setHelperText(helper);
    QVERIFY(visibleLabelTexts(field).contains(helper));

    // Setting an error hides the helper and turns both the error line and the field's title to the
    // palette's error colour.
    field->setErrorText(error);
    QCOMPARE(field->errorText(), error);
    QStringList shown = visibleLabelTexts(field);
    QVERIFY(shown.contains(error));
    QVERIFY(!shown.contains(helper));
    const QColor errorColor = UiTheme::paletteFor(field).error;
    QCOMPARE(labelWithText(field, error)->palette().color(QPalette::WindowText), errorColor);
    QCOMPARE(
        labelWithText(field, QStringLiteral("Имя игрока"))->palette().color(QPalette::WindowText),
        errorColor);

    // An empty error text brings the helper back.
    field->setErrorText({});
    shown = visibleLabelTexts(field);
    QVERIFY(shown.contains(helper));
    QVERIFY(!shown.contains(error));
}

void TestWidgets::textFieldSubmit() {
    auto* field = host(new TextField);
    QSignalSpy submitted(field, &TextField::submitted);
    // A real click is what gives the line edit focus before typing.
    clickAt(field->lineEdit());
    QCOMPARE(QApplication::focusWidget(), field->lineEdit());
    test::typeText(field->lineEdit(), QStringLiteral("ход"));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    QCOMPARE(submitted.size(), 1);
    QCOMPARE(submitted.first().first().toString(), QStringLiteral("ход"));
}

// Columns are the starting index, the action, the index expected afterwards and whether chosen is
// emitted. Clicking the selected segment changes nothing; the arrows stop at either end without
// wrapping; -1 means nothing is selected, and Right then selects the first segment.
void TestWidgets::segmentedChoice_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("emitted");
    QTest::newRow("click another segment") << 0 << "click 2" << 2 << true;
    QTest::newRow("click the selected segment") << 1 << "click 1" << 1 << false;
    QTest::newRow("right arrow") << 0 << "Right" << 1 << true;
    QTest::newRow("left arrow") << 2 << "Left" << 1 << true;
    QTest::newRow("left arrow at the first") << 0 << "Left" << 0 << false;
    QTest::newRow("right arrow at the last") << 2 << "Right" << 2 << false;
    QTest::newRow("end") << 0 << "End" << 2 << true;
    QTest::newRow("home") << 2 << "Home" << 0 << true;
    QTest::newRow("nothing selected yet, right arrow") << -1 << "Right" << 0 << true;
}

void TestWidgets::segmentedChoice() {
    QFETCH(int, start);
    QFETCH(QString, action);
    QFETCH(int, selected);
    QFETCH(bool, emitted);
    auto* choice = host(new SegmentedChoice(
        {{u"Классика"_qs, u"brown"_qs}, {u"Зелёная"_qs, u"green"_qs}, {u"Синяя"_qs, u"blue"_qs}}));
    choice->setSelectedIndex(start);
    QSignalSpy chosen(choice, &SegmentedChoice::chosen);

    if (action.startsWith(u"click ")) {
        // mid(6) drops the "click " prefix and leaves the segment index.
        clickAt(choice, choice->segmentRect(action.mid(6).toInt()).center());
    } else {
        // Keyboard focus is given with the Tab reason before the key is sent.
        choice->setFocus(Qt::TabFocusReason);
        const Qt::Key key = action == "Right"  ? Qt::Key_Right
                            : action == "Left" ? Qt::Key_Left
                            : action == "Home" ? Qt::Key_Home
                                               : Qt::Key_End;
        QTest::keyClick(choice, key);
    }
    QCOMPARE(choice->selectedIndex(), selected);
    QCOMPARE(chosen.size(), emitted ? 1 : 0);
    if (emitted) {
        QCOMPARE(chosen.first().at(0).toInt(), selected);
        // The second argument of chosen is the key of the segment, here one of the strings given
        // to the constructor.
        QCOMPARE(chosen.first().at(1), choice->keyAt(selected));
    }
}

void TestWidgets::segmentedChoiceFromCodeIsSilent() {
    auto* choice = host(new SegmentedChoice({{u"Ходы"_qs, 0}, {u"Чат"_qs, 1}}));
    QSignalSpy chosen(choice, &SegmentedChoice::chosen);
    // setSelectedKey returns true when a segment has the key; the unknown key 7 returns false and
    // keeps the selection.
    QVERIFY(choice->setSelectedKey(1));
    QCOMPARE(choice->selectedIndex(), 1);
    QVERIFY(!choice->setSelectedKey(7));
    QCOMPARE(choice->selectedIndex(), 1);
    // Selection from code never emits chosen.
    QCOMPARE(chosen.size(), 0);
}

void TestWidgets::switchRowToggles_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("click on the title") << u"title"_qs;
    QTest::newRow("click on the subtitle") << u"subtitle"_qs;
    QTest::newRow("click on the switch") << u"switch"_qs;
    QTest::newRow("space") << u"space"_qs;
    QTest::newRow("return") << u"return"_qs;
}

// Every way, a click on either label, a click on the switch, Space or Return, toggles the row
// once; acting twice turns it back off, and clicked carries the new checked state each time.
void TestWidgets::switchRowToggles() {
    QFETCH(QString, way);
    auto* row = host(new SwitchRow(QStringLiteral("Показывать возможные ходы"),
                                   QStringLiteral("Точки на клетках, куда можно пойти")));
    QSignalSpy clicked(row, &QAbstractButton::clicked);
    const auto act = [&] {
        if (way == "space" || way == "return") {
            row->setFocus(Qt::TabFocusReason);
            QTest::keyClick(row, way == "space" ? Qt::Key_Space : Qt::Key_Return);
        } else if (way == "switch") {
            clickAt(row->findChild<ToggleSwitch*>());
        } else {
            const QString text = way == "title" ? row->title() : row->subtitle();
            const QLabel* label = labelWithText(row, text);
            // const_cast is needed only because labelWithText returns a const pointer.
            clickAt(const_cast<QLabel*>(label));
        }
    };
    act();
    QVERIFY(row->isChecked());
    QVERIFY(row->findChild<ToggleSwitch*>()->isChecked());
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.last().first().toBool(), true);
    act();
    QVERIFY(!row->isChecked());
    QCOMPARE(clicked.size(), 2);
    QCOMPARE(clicked.last().first().toBool(), false);
}

void TestWidgets::switchRowFromCodeIsSilent() {
    auto* row = host(new SwitchRow(QStringLiteral("Вибрация")));
    QSignalSpy clicked(row, &QAbstractButton::clicked);
    QSignalSpy toggled(row, &QAbstractButton::toggled);
    // Checking from code emits toggled but not clicked, and the inner ToggleSwitch follows.
    row->setChecked(true);
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(clicked.size(), 0);
    QVERIFY(row->findChild<ToggleSwitch*>()->isChecked());
}

void TestWidgets::sliderRowStops() {
    auto* row = host(new SliderRow(QStringLiteral("Скорость анимации"), 80, 260, 20));
    row->setValueFormatter([](int v) { return QStringLiteral("%1 мс").arg(v); });
    row->setValue(140);
    QCOMPARE(row->valueText(), QStringLiteral("140 мс"));
    QSignalSpy changed(row, &SliderRow::valueChanged);
    row->slider()->setFocus(Qt::TabFocusReason);

    // Home moves from 140 to 80, the first reported change.
    QTest::keyClick(row->slider(), Qt::Key_Home);
    QList<int> stops{row->value()};
    // Twelve presses: nine reach 260 and the last three do nothing, which the dedupe of stops
    // hides.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(row->slider(), Qt::Key_Right);
        if (row->value() != stops.last()) {
            stops.append(row->value());
        }
    }
    QCOMPARE(stops, (QList<int>{80, 100, 120, 140, 160, 180, 200, 220, 240, 260}));
    QCOMPARE(row->valueText(), QStringLiteral("260 мс"));
    // One change for Home plus nine for Right gives 10; the spy was made after setValue(140).
    QCOMPARE(changed.size(), 10);
    QTest::keyClick(row->slider(), Qt::Key_Left);
    QCOMPARE(row->value(), 240);
}

void TestWidgets::sliderRowMouse() {
    auto* row = host(new SliderRow(QStringLiteral("Скорость анимации"), 80, 260, 20));
    row->setValue(80);
    DiscreteSlider* slider = row->slider();
    QSignalSpy changed(row, &SliderRow::valueChanged);
    const int y = slider->height() / 2;

    // positionOf gives the x of a value's stop, so the click lands on 200 exactly.
    clickAt(slider, QPoint(qRound(slider->positionOf(200)), y));
    QCOMPARE(row->value(), 200);

    // Between two stops the nearest one wins.
    const qreal between = (slider->positionOf(120) * 3 + slider->positionOf(140)) / 4;
    clickAt(slider, QPoint(qRound(between), y));
    QCOMPARE(row->value(), 120);

    // Dragging reports the stops it passes before the button is released.
    QWindow* window = slider->window()->windowHandle();
    const auto at = [&](int value) {
        return slider->mapTo(slider->window(), QPoint(qRound(slider->positionOf(value)), y));
    };
    changed.clear();
    // The press lands on 120, the current value, so it changes nothing.
    QTest::mousePress(window, Qt::LeftButton, {}, at(120));
    QTest::mouseMove(window, at(180));
    QCOMPARE(row->value(), 180);
    // Moving to 180 with the button held sets 180 and emits once, before the release.
    QCOMPARE(changed.size(), 1);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(180));
    QCOMPARE(row->value(), 180);
    // No formatter is set on this row, so the value shows as a bare number.
    QCOMPARE(row->valueText(), QStringLiteral("180"));
}

void TestWidgets::crossFadeWithoutDuration() {
    auto* fade = host(new CrossFadeSwitcher);
    // A zero duration switches at once without fading.
    fade->setDuration(0);
    auto* moves = new UiLabel(QStringLiteral("Белые начинают"));
    auto* chat = new UiLabel(QStringLiteral("Сообщений пока нет"));
    fade->addWidget(moves);
    fade->addWidget(chat);
    // The first widget added becomes current.
    QCOMPARE(fade->currentWidget(), moves);
    QSignalSpy changed(fade, &CrossFadeSwitcher::currentChanged);
    fade->setCurrentIndex(1);
    QCOMPARE(fade->currentWidget(), chat);
    QVERIFY(!fade->isFading());
    QVERIFY(chat->isVisible());
    QVERIFY(!moves->isVisible());
    QCOMPARE(changed.size(), 1);
}

void TestWidgets::crossFadeNewChildTakesInputAtOnce() {
    auto* fade = host(new CrossFadeSwitcher);
    // A 10 s fade is still running during the click.
    fade->setDuration(10'000);
    fade->addWidget(new UiLabel(QStringLiteral("Белые начинают")));
    auto* page = new QWidget;
    auto* button = new Button(QStringLiteral("Отправить"));
    (new QVBoxLayout(page))->addWidget(button);
    fade->addWidget(page);
    fade->setCurrentWidget(page);
    QVERIFY(fade->isFading());
    QCOMPARE(fade->currentWidget(), page);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    clickAt(button);
    // The button on the incoming page takes the click while the fade runs.
    QCOMPARE(clicked.size(), 1);
}

void TestWidgets::clickableCard_data() {
    QTest::addColumn<bool>("clickable");
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("clicks");
    // Two rows per input: a clickable card gives one click, a plain card none.
    for (const char* way : {"mouse", "space", "enter"}) {
        QTest::addRow("clickable, %s", way) << true << QString::fromLatin1(way) << 1;
        QTest::addRow("plain, %s", way) << false << QString::fromLatin1(way) << 0;
    }
}

void TestWidgets::clickableCard() {
    QFETCH(bool, clickable);
    QFETCH(QString, way);
    QFETCH(int, clicks);
    auto* card = host(new Card);
    auto* title = new UiLabel(QStringLiteral("Играть по нику"));
    card->body()->addWidget(title);
    card->setClickable(clickable);
    QSignalSpy clicked(card, &Card::clicked);
    if (way == "mouse") {
        // The click lands on the title label, so a click on a child must still reach the card.
        clickAt(title);
    } else {
        card->setFocus(Qt::TabFocusReason);
        // Key_Enter is the keypad Enter, not Return.
        QTest::keyClick(card, way == "space" ? Qt::Key_Space : Qt::Key_Enter);
    }
    QCOMPARE(clicked.size(), clicks);
}

void TestWidgets::buttonKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("clicks");
    QTest::newRow("space") << int(Qt::Key_Space) << true << 1;
    QTest::newRow("return") << int(Qt::Key_Return) << true << 1;
    QTest::newRow("enter") << int(Qt::Key_Enter) << true << 1;
    QTest::newRow("other key") << int(Qt::Key_A) << true << 0;
    QTest::newRow("disabled") << int(Qt::Key_Return) << false << 0;
}

void TestWidgets::buttonKeys() {
    QFETCH(int, key);
    QFETCH(bool, enabled);
    QFETCH(int, clicks);
    auto* button = host(new Button(QStringLiteral("Создать профиль")));
    // Both buttons go into the same window; each is checked in turn with its own spy.
    auto* icon = host(new IconButton(QStringLiteral(":/tarvelin/ui/icons/arrow_back.svg"),
                                     QStringLiteral("Назад")));
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(button), static_cast<QAbstractButton*>(icon)}) {
        // Disabled buttons must give no click for any key; enabled ones click on Space, Return and
        // Enter only.
        b->setEnabled(enabled);
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key(key));
        QCOMPARE(clicked.size(), clicks);
    }
}

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
