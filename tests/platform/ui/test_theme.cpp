/*
 * Checks that a UiTheme attached to a widget reaches every widget below it, and that widgets paint
 * with the palette colours their roles name. The lookup tests build small widget trees, attach and
 * detach themes, and compare UiTheme::find and UiTheme::paletteFor results. The rendering tests
 * grab widgets into images and compare single pixels, or counts of nearly matching pixels, against
 * palette entries with a small per-channel tolerance. A showcase page made of most controls is
 * shown under a Navigator in both neutral palettes, with a dialog, a notice and a sheet drawn over
 * it. With an environment variable set, the images are also written out through keep.
 */
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/slider_row.h"
#include "platform/ui/switch_row.h"
#include "platform/ui/text_field.h"
#include "ui_test_support.h"

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

using namespace tarvelin;
using namespace std::chrono_literals;
using test::deliverPosted;
using test::makeSlot;
using test::record;

namespace {

// Compares only red, green and blue and ignores alpha; each channel may differ by up to tolerance
// inclusive, so (100,100,100) is near (103,97,100) at the default of 3 but not near (104,100,100).
bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Mixes each channel linearly in floating point: opacity 0 gives below, 1 gives above, 0.5 between
// black and white gives about 0.5 in every channel; the result is opaque, which matches an opaque
// background under a translucent scrim.
QColor blend(QColor below, QColor above, qreal opacity) {
    return QColor::fromRgbF(below.redF() * (1 - opacity) + above.redF() * opacity,
                            below.greenF() * (1 - opacity) + above.greenF() * opacity,
                            below.blueF() * (1 - opacity) + above.blueF() * opacity);
}

// How many pixels of image are close to color.
int pixelsNear(const QImage& image, const QColor& color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The tolerance of 24 is far looser than near's default, so anti-aliased pixels of a
            // thin ring still count; every pixel is visited, width times height in all.
            count += near(image.pixelColor(x, y), color, 24) ? 1 : 0;
        }
    }
    return count;
}

QString describe(QColor c) {
    // name() gives the #rrggbb form without alpha, short enough for failure messages.
    return c.name();
}

// With TARVELIN_UI_RENDER_DIR set, the pictures the tests check are also written there as PNG
// files, to be looked at.
void keep(const QImage& image, const QString& name) {
    // An unset or empty variable means nothing is written and the test is unaffected.
    const QByteArray dir = qgetenv("TARVELIN_UI_RENDER_DIR");
    if (dir.isEmpty()) {
        return;
    }
    // mkpath creates the whole directory chain if needed; the result of save is not checked, so a
    // failed write never fails a test.
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
}

// One piece of the showcase and the point of it whose colour a palette role decides.
struct Probe {
    // Builds a fresh, parentless widget for each data row; the test adds it to its own layout.
    std::function<QWidget*()> make;
    // Picks the pixel to sample in the widget's own coordinates, after it has been laid out and
    // shown.
    std::function<QPoint(QWidget*)> point;
    // A pointer to a UiPalette member, read as palette.*role so one row works for both palettes.
    UiColorRole role;
};

// Returns a page without a parent, which the caller owns; it is used for the saved images and the
// overlay checks, not for per-widget checks.
QWidget* showcase() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(metrics::spaceL, metrics::spaceL, metrics::spaceL, metrics::spaceL);
    column->setSpacing(metrics::spaceM);

    auto* title = new UiLabel(QStringLiteral("Настройки"), &UiTypeScale::headlineMedium);
    title->setBold(true);
    column->addWidget(title);

    auto* board = new Card;
    board->body()->addWidget(new SectionCaption(QStringLiteral("Доска и управление")));
    auto* legal = new SwitchRow(QStringLiteral("Показывать возможные ходы"));
    legal->setChecked(true);
    board->body()->addWidget(legal);
    board->body()->addWidget(new SwitchRow(QStringLiteral("Координаты a–h и 1–8"),
                                           QStringLiteral("Буквы и цифры по краям доски")));
    // Range 80 to 260 in steps of 20, the same as in the slider tests, with 140 as one of its
    // stops.
    auto* speed = new SliderRow(QStringLiteral("Скорость анимации"), 80, 260, 20);
    speed->setValueFormatter([](int v) { return QStringLiteral("%1 мс").arg(v); });
    speed->setValue(140);
    board->body()->addWidget(speed);
    board->body()->addWidget(new SectionCaption(QStringLiteral("Цвет доски")));
    auto* colors = new SegmentedChoice(
        {{u"Классика"_qs, u"brown"_qs}, {u"Зелёная"_qs, u"green"_qs}, {u"Синяя"_qs, u"blue"_qs}});
    // Selects the second of three segments; the second choice below has no check mark.
    colors->setSelectedIndex(1);
    board->body()->addWidget(colors);
    auto* tabs = new SegmentedChoice({{u"Ходы"_qs, 0}, {u"Чат"_qs, 1}});
    tabs->setShowsCheckMark(false);
    tabs->setSelectedIndex(0);
    board->body()->addWidget(tabs);
    column->addWidget(board);

    auto* profile = new Card;
    auto* name = new TextField(QStringLiteral("Ник"));
    name->setMaxLength(20);
    name->setText(QStringLiteral("Морвика"));
    name->setHelperText(QStringLiteral("Виден другу при поиске рядом"));
    profile->body()->addWidget(name);
    auto* bad = new TextField(QStringLiteral("Имя игрока"));
    bad->setHint(QStringLiteral("Например, morvika"));
    bad->setErrorText(QStringLiteral("Имя должно быть длиннее одного символа"));
    profile->body()->addWidget(bad);
    auto* minutes = new TextField(QStringLiteral("Минуты"));
    minutes->setText(QStringLiteral("5"));
    minutes->setSuffix(QStringLiteral("мин"));
    profile->body()->addWidget(minutes);
    column->addWidget(profile);

    auto* notice = new Card;
    // Gives this card another surface role and radius than the default cards.
    notice->setSurfaceRole(&UiPalette::surfaceContainerHighest);
    notice->setRadius(9);
    notice->body()->addWidget(
        new UiLabel(QStringLiteral("Предход сохранён и выполнится автоматически")));
    column->addWidget(notice);

    auto* tile = new Card;
    tile->setClickable(true);
    tile->body()->addWidget(
        new UiLabel(QStringLiteral("Играть по нику"), &UiTypeScale::titleMedium));
    tile->body()->addWidget(new UiLabel(QStringLiteral("Серверный режим через интернет"),
                                        &UiTypeScale::bodyMedium, &UiPalette::onSurfaceVariant));
    column->addWidget(tile);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(metrics::spaceS);
    auto* back = new BackButton;
    buttons->addWidget(back);
    auto* send = new IconButton(QStringLiteral(":/tarvelin/ui/icons/arrow_back.svg"),
                                QStringLiteral("Отправить"));
    send->setFilled(true);
    buttons->addWidget(send);
    auto* resign = new IconButton(QStringLiteral(":/tarvelin/ui/icons/arrow_back.svg"),
                                  QStringLiteral("Сдаться"));
    // A disabled icon button and, further down, a busy disabled button show the inactive looks in
    // the saved images.
    resign->setEnabled(false);
    buttons->addWidget(resign);
    buttons->addStretch(1);
    column->addLayout(buttons);
    buttons = new QHBoxLayout;
    buttons->setSpacing(metrics::spaceS);
    buttons->addWidget(new Button(QStringLiteral("Принять"), ButtonKind::Filled));
    buttons->addWidget(new Button(QStringLiteral("Отклонить"), ButtonKind::Outlined));
    buttons->addWidget(new Button(QStringLiteral("Отмена"), ButtonKind::Text));
    auto* busy = new Button(QStringLiteral("Создать профиль"), ButtonKind::Filled);
    busy->setBusy(true);
    busy->setEnabled(false);
    buttons->addWidget(busy);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return page;
}

// Wraps the showcase in a Screen with zero margins so the page fills whatever the Navigator gives
// its root.
class ShowcaseScreen : public Screen {
public:
    ShowcaseScreen() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(showcase());
    }
};

} // namespace

// Each slot named with _data fills rows that QTest feeds to the slot of the same name, which then
// runs once per row.
class TestTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void themeIsFoundThroughAncestors();
    void nearestAttachedThemeWins();
    void piecesPaintWithTheirRole_data();
    void piecesPaintWithTheirRole();
    void themeChangeRestylesLabelsAndPlainWidgets();
    void focusRingShowsAfterKeyboardFocus();
    void focusRingStandsOutOnFilledControls_data();
    void focusRingStandsOutOnFilledControls();
    void treeBuiltOutsideTheWindowTakesItsTheme();
    void overlaysInBothThemes_data();
    void overlaysInBothThemes();
};

void TestTheme::themeIsFoundThroughAncestors() {
    // The theme is declared before the widgets, so it is destroyed after them.
    UiTheme theme;
    QWidget root;
    auto* middle = new QWidget(&root);
    auto* leaf = new Card(middle);
    // Without an attached theme find returns null and paletteFor falls back to the light neutral
    // palette.
    QVERIFY(UiTheme::find(leaf) == nullptr);
    QCOMPARE(UiTheme::paletteFor(leaf).card, UiPalette::neutralLight().card);

    theme.attach(&root);
    // find walks up from the leaf through middle to root, where the theme is attached.
    QCOMPARE(UiTheme::find(leaf), &theme);
    theme.setPalette(UiPalette::neutralDark());
    // A palette set after attaching is what paletteFor returns for widgets already below the root.
    QCOMPARE(UiTheme::paletteFor(leaf).card, UiPalette::neutralDark().card);

    // A widget moved under the root later finds the theme too.
    auto* late = new Card;
    // Reparenting alone is enough; nothing is attached to the new child.
    late->setParent(middle);
    QCOMPARE(UiTheme::find(late), &theme);

    // After detaching, the tree is back to having no theme.
    theme.detach(&root);
    QVERIFY(UiTheme::find(leaf) == nullptr);
}

void TestTheme::nearestAttachedThemeWins() {
    UiTheme outer;
    UiTheme inner(UiPalette::neutralDark());
    QWidget root;
    auto* panel = new QWidget(&root);
    auto* leaf = new QWidget(panel);
    outer.attach(&root);
    inner.attach(panel);
    // Both themes are ancestors of leaf; the one attached closer to it wins.
    QCOMPARE(UiTheme::find(leaf), &inner);
    QCOMPARE(UiTheme::find(&root), &outer);
    {
        UiTheme gone;
        // A second theme on the same widget as inner; while it lives, leaf finds it.
        gone.attach(panel);
        QCOMPARE(UiTheme::find(leaf), &gone);
    }
    // After gone is destroyed, leaf finds outer and not inner, so attaching gone to panel took
    // panel away from inner instead of stacking on it.
    QVERIFY2(UiTheme::find(leaf) == &outer, "a destroyed theme must not be found");
}

void TestTheme::piecesPaintWithTheirRole_data() {
    QTest::addColumn<Probe>("probe");
    QTest::newRow("card") << Probe{[] { return new Card; },
                                   [](QWidget* w) { return w->rect().center(); }, &UiPalette::card};
    // Sampled 8 px from the left edge at half height.
    QTest::newRow("filled button")
        << Probe{[] { return new Button(QStringLiteral("Принять")); },
                 [](QWidget* w) { return QPoint(8, w->height() / 2); }, &UiPalette::primary};
    // The sampled point lies 14 px left of the centre when the switch is on and 14 px right of it
    // when off.
    QTest::newRow("switch on") << Probe{
        [] {
            auto* s = new ToggleSwitch;
            s->setChecked(true);
            return s;
        },
        [](QWidget* w) { return QPoint(w->width() / 2 - 14, w->height() / 2); },
        &UiPalette::primary};
    QTest::newRow("switch off") << Probe{
        [] { return new ToggleSwitch; },
        [](QWidget* w) { return QPoint(w->width() / 2 + 14, w->height() / 2); },
        &UiPalette::surfaceContainerHighest};
    QTest::newRow("selected segment") << Probe{
        [] {
            auto* c = new SegmentedChoice({{u"Ходы"_qs, 0}, {u"Чат"_qs, 1}});
            c->setSelectedIndex(1);
            return c;
        },
        [](QWidget* w) {
            // Sampled at the centre of the selected segment's x range and 5 px from the top.
            return QPoint(static_cast<SegmentedChoice*>(w)->segmentRect(1).center().x(), 5);
        },
        &UiPalette::secondaryContainer};
    QTest::newRow("text field") << Probe{
        [] { return new TextField; },
        [](QWidget* w) { return QPoint(w->width() - 6, w->height() / 2); }, &UiPalette::fieldFill};
    QTest::newRow("navigator background")
        << Probe{[] { return new Navigator; }, [](QWidget* w) { return w->rect().center(); },
                 &UiPalette::background};
}

// Shows each piece in a 300 by 120 window, then grabs it in each palette and checks the sampled
// pixel against that palette's role.
void TestTheme::piecesPaintWithTheirRole() {
    QFETCH(Probe, probe);
    UiTheme theme;
    QWidget root;
    theme.attach(&root);
    auto* layout = new QVBoxLayout(&root);
    QWidget* piece = probe.make();
    layout->addWidget(piece);
    root.resize(300, 120);
    root.show();
    // Waiting for exposure ensures the window is mapped and laid out before the first grab.
    QVERIFY(QTest::qWaitForWindowExposed(&root));

    for (const UiPalette& palette : {UiPalette::neutralLight(), UiPalette::neutralDark()}) {
        // Switching the palette on the attached theme is enough; the next grab paints with the new
        // colours.
        theme.setPalette(palette);
        const QImage image = piece->grab().toImage();
        const QColor seen = image.pixelColor(probe.point(piece));
        const QColor expected = palette.*probe.role;
        // The message names the data row, the palette and both colours in #rrggbb form.
        QVERIFY2(near(seen, expected),
                 qPrintable(QStringLiteral("%1 in the %2 palette: saw %3, expected %4")
                                .arg(QString::fromLatin1(QTest::currentDataTag()),
                                     palette.dark ? u"dark"_qs : u"light"_qs, describe(seen),
                                     describe(expected))));
    }
}

// Checks that a theme restyles both the project's labels and plain Qt widgets through their
// QPalette, and that it updates them again when the palette and type scale change.
void TestTheme::themeChangeRestylesLabelsAndPlainWidgets() {
    UiTheme theme;
    QWidget root;
    auto* caption = new SectionCaption(QStringLiteral("Подтверждения"), &root);
    auto* plain = new QLabel(QStringLiteral("Tarvelin 3.0"), &root);
    // Attached after the children exist, so styling must reach widgets that were already in the
    // tree.
    theme.attach(&root);
    QCOMPARE(caption->palette().color(QPalette::WindowText),
             UiPalette::neutralLight().onSurfaceVariant);
    // A plain QLabel takes onSurface, while the caption takes onSurfaceVariant.
    QCOMPARE(plain->palette().color(QPalette::WindowText), UiPalette::neutralLight().onSurface);

    UiTypeScale bigger;
    // Only labelMedium changes; the caption's font follows it, so the caption is sized from that
    // entry.
    bigger.labelMedium.pixelSize = 20;
    theme.setTypeScale(bigger);
    theme.setPalette(UiPalette::neutralDark());
    QCOMPARE(caption->palette().color(QPalette::WindowText),
             UiPalette::neutralDark().onSurfaceVariant);
    QCOMPARE(plain->palette().color(QPalette::WindowText), UiPalette::neutralDark().onSurface);
    QCOMPARE(caption->font().pixelSize(), 20);
    // The bold weight survives the change of type scale.
    QVERIFY(caption->font().weight() >= QFont::Bold);
}

// A text button shows a primary-coloured ring at its top edge only after focus arrives from the
// keyboard.
void TestTheme::focusRingShowsAfterKeyboardFocus() {
    UiTheme theme;
    QWidget root;
    theme.attach(&root);
    auto* layout = new QHBoxLayout(&root);
    auto* first = new Button(QStringLiteral("Отмена"), ButtonKind::Text);
    auto* second = new Button(QStringLiteral("Удалить"), ButtonKind::Text);
    layout->addWidget(first);
    layout->addWidget(second);
    root.show();
    // Keyboard focus and Tab handling need an active window, not just an exposed one.
    QVERIFY(QTest::qWaitForWindowActive(&root));
    // One pixel below the top edge at the middle, where the ring is drawn.
    const QPoint edge(second->width() / 2, 1);
    const QColor before = second->grab().toImage().pixelColor(edge);

    // Focus set from code, with a reason other than Tab, so the Tab below is what moves focus to
    // second.
    first->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), second);
    const QImage focused = second->grab().toImage();
    keep(focused, QStringLiteral("focus_ring"));
    QVERIFY(!near(before, theme.palette().primary));
    // A tolerance of 40 allows for anti-aliasing along the ring.
    QVERIFY(near(focused.pixelColor(edge), theme.palette().primary, 40));
}

// Four rows: each palette with a filled text button and with a filled icon button.
void TestTheme::focusRingStandsOutOnFilledControls_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("iconButton");
    QTest::newRow("button, light") << false << false;
    QTest::newRow("button, dark") << true << false;
    QTest::newRow("icon button, light") << false << true;
    QTest::newRow("icon button, dark") << true << true;
}

// On a filled control the ring is drawn in onPrimary all round the edge, so the number of
// onPrimary pixels must grow by about the perimeter when keyboard focus arrives.
void TestTheme::focusRingStandsOutOnFilledControls() {
    QFETCH(bool, dark);
    QFETCH(bool, iconButton);
    UiTheme theme(dark ? UiPalette::neutralDark() : UiPalette::neutralLight());
    QWidget root;
    theme.attach(&root);
    auto* layout = new QHBoxLayout(&root);
    auto* first = new Button(QStringLiteral("Отмена"), ButtonKind::Text);
    QAbstractButton* filled = nullptr;
    if (iconButton) {
        auto* icon = new IconButton(QStringLiteral(":/tarvelin/ui/icons/arrow_back.svg"),
                                    QStringLiteral("Назад"));
        icon->setFilled(true);
        filled = icon;
    } else {
        filled = new Button(QStringLiteral("Сохранить"), ButtonKind::Filled);
    }
    layout->addWidget(first);
    layout->addWidget(filled);
    root.show();
    QVERIFY(QTest::qWaitForWindowActive(&root));
    first->setFocus(Qt::OtherFocusReason);
    const QColor ring = theme.palette().onPrimary;
    // Counted before Tab, with first holding the focus; the label or icon already drawn in
    // onPrimary is part of this baseline.
    const int before = pixelsNear(filled->grab().toImage(), ring);

    QTest::keyClick(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), filled);
    const QImage focused = filled->grab().toImage();
    keep(focused, QStringLiteral("focus_ring_filled_") + QTest::currentDataTag());
    // The ring runs all round, in the fill's content colour, which stands out from the fill.
    const int after = pixelsNear(focused, ring);
    // The growth must exceed the perimeter minus 40; for a 100 by 40 control that is 2 × 140 − 40
    // = 240 more pixels.
    QVERIFY2(after - before > 2 * (filled->width() + filled->height()) - 40,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
}

// Widgets styled before they have a parent, and a dialog built away from the window, must take the
// dark palette once they are in the navigator's tree.
void TestTheme::treeBuiltOutsideTheWindowTakesItsTheme() {
    const UiPalette dark = UiPalette::neutralDark();
    UiTheme theme(dark);
    Navigator nav;
    theme.attach(&nav);
    // Without animation the dialog is in place as soon as showDialog returns.
    nav.setAnimated(false);
    nav.resize(480, 480);
    auto* screen = new Screen;
    auto* column = new QVBoxLayout(screen);
    nav.setRoot(screen);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));

    // Qt styles a widget when it is first made visible, even before it has a parent.
    auto* dialog = new DialogContent(QStringLiteral("Выйти из партии?"));
    auto* late = new UiLabel(QStringLiteral("Сообщений пока нет"));
    // Made visible while still parentless, so it has already been styled once with no theme in
    // reach.
    late->setVisible(true);
    auto* field = new TextField(QStringLiteral("Ник"));
    field->setVisible(true);
    column->addWidget(late);
    column->addWidget(field);
    record(nav.showDialog(dialog), makeSlot<QVariant>());
    // The grab renders the whole tree before any palette is compared.
    nav.grab();

    // findChild returns the first UiLabel found; the text check confirms that it is the title.
    const auto* title = dialog->findChild<UiLabel*>();
    QCOMPARE(title->text(), QStringLiteral("Выйти из партии?"));
    QCOMPARE(title->palette().color(QPalette::WindowText), dark.onSurface);
    QCOMPARE(late->palette().color(QPalette::WindowText), dark.onSurface);
    // The field's inner QLineEdit is checked through its Text role rather than WindowText.
    QCOMPARE(field->lineEdit()->palette().color(QPalette::Text), dark.onSurface);
    // Closes the dialog and delivers posted events before the navigator is destroyed at the end of
    // the scope.
    nav.dismissModals();
    deliverPosted();
}

// One row per neutral palette; the overlay test runs once for each.
void TestTheme::overlaysInBothThemes_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestTheme::overlaysInBothThemes() {
    QFETCH(bool, dark);
    const UiPalette palette = dark ? UiPalette::neutralDark() : UiPalette::neutralLight();
    UiTheme theme(palette);
    // Manual timers keep time still, so nothing the navigator schedules through them, such as the
    // notice's 4 s timeout, can run out between the grabs.
    ManualUiTimers timers;
    Navigator nav;
    theme.attach(&nav);
    nav.setAnimated(false);
    nav.setTimers(&timers);
    nav.resize(720, 1000);
    nav.setRoot(new ShowcaseScreen);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    const QString suffix = dark ? u"_dark"_qs : u"_light"_qs;

    const QImage page = nav.grab().toImage();
    keep(page, u"showcase"_qs + suffix);
    // The top-left corner shows the page background while no overlay is up.
    QVERIFY(near(page.pixelColor(2, 2), palette.background));

    auto* dialog = new DialogContent(QStringLiteral("Удалить историю?"),
                                     QStringLiteral("Позиции и результаты всех партий будут "
                                                    "удалены с этого устройства."));
    dialog->addDismissButton(QStringLiteral("Отмена"));
    dialog->addAction(QStringLiteral("Удалить"), ButtonKind::Text, true);
    record(nav.showDialog(dialog), makeSlot<QVariant>());
    nav.showNotice(QStringLiteral("Введите полный адрес, начиная с http:// или https://"), 4s);
    const QImage withDialog = nav.grab().toImage();
    keep(withDialog, u"dialog"_qs + suffix);
    // With the dialog up, the same corner shows the scrim laid over the background at
    // metrics::scrimOpacity, computed with blend.
    QVERIFY(near(withDialog.pixelColor(2, 2),
                 blend(palette.background, palette.scrim, metrics::scrimOpacity)));
    // The panel is sampled 8 px below its top edge at its centre.
    const QRect panel = nav.modals().first()->panelGeometry();
    QVERIFY(near(withDialog.pixelColor(panel.center().x(), panel.top() + 8),
                 palette.surfaceContainerHigh));
    const QRect notice = nav.noticeBar()->geometry();
    // The notice bar is sampled 12 px in from its left edge, at half height.
    QVERIFY(near(withDialog.pixelColor(notice.left() + 12, notice.center().y()),
                 palette.inverseSurface));
    // Both overlays are removed and posted events delivered before the sheet, so modals().first()
    // below is the sheet.
    nav.dismissModals();
    nav.hideNotice();
    deliverPosted();

    auto* sheet = new DialogContent(QStringLiteral("Как играть Блиц 3+2?"));
    sheet->addAction(QStringLiteral("Bluetooth — без интернета"), ButtonKind::Filled, u"nearby"_qs);
    sheet->addAction(QStringLiteral("По точному нику через интернет"), ButtonKind::Outlined,
                     u"online"_qs);
    // Stacks the two keyed actions instead of laying them side by side.
    sheet->setActionsStacked(true);
    record(nav.showSheet(sheet), makeSlot<QVariant>());
    const QImage withSheet = nav.grab().toImage();
    keep(withSheet, u"sheet"_qs + suffix);
    const QRect sheetPanel = nav.modals().first()->panelGeometry();
    // Sampled 4 px in from the left and 2 px above the bottom of the panel, inside the sheet's own
    // surface.
    QVERIFY(near(withSheet.pixelColor(sheetPanel.left() + 4, sheetPanel.bottom() - 2),
                 palette.surfaceContainerLow));
    // A sheet darkens the page behind it with the same scrim as a dialog.
    QVERIFY(near(withSheet.pixelColor(2, 2),
                 blend(palette.background, palette.scrim, metrics::scrimOpacity)));
    nav.dismissModals();
    deliverPosted();
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
