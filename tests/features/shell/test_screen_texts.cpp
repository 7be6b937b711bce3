// Every text a user sees on the shell's screens, compared with the app's wording: nothing
// missing, nothing extra, character for character (dashes, "ё", the bullet and spaces).

#include "app/features/home/home_screen.h"
#include "app/features/profile/profile_setup_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/main.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/segmented_choice.h"
#include "support/fake_nearby_host.h"

#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// The texts shown under root: labels, button captions, segment labels, hints inside empty
// fields and tooltips, of the widgets that are shown. Sorted, duplicates kept.
QStringList userTexts(const QWidget* root) {
    // Works from the window of root so that visibility is judged as on screen, not just relative
    // to root.
    QStringList texts;
    const QWidget* window = root->window();
    const QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        if (!w->isVisibleTo(window)) {
            continue;
        }
        // Only one kind of text is taken per widget (label, button, line edit or segmented choice,
        // in that order); the tooltip is added for every visible widget.
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            texts.append(label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            // A button that shows its caption in a label of its own is counted by the label.
            bool labelled = false;
            // Checks every child label, so a button holding an icon label and a caption label is
            // still counted once.
            for (const QLabel* label : button->findChildren<QLabel*>()) {
                labelled = labelled || label->text() == button->text();
            }
            if (!labelled) {
                texts.append(button->text());
            }
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            // Only the placeholder is taken, not the typed text, so the texts given to the field
            // are not counted.
            texts.append(edit->placeholderText());
        } else if (const auto* choice = qobject_cast<const SegmentedChoice*>(w)) {
            // Every segment label is read, not just the selected one; the board colour row
            // contributes "Классика", "Зелёная" and "Синяя".
            for (int i = 0; i < choice->count(); ++i) {
                texts.append(choice->labelAt(i));
            }
        }
        texts.append(w->toolTip());
    }
    // Widgets with no text or no tooltip add empty strings; dropping them keeps only what a user
    // can read.
    texts.removeAll(QString());
    // Sorting makes the comparison independent of widget creation order. Duplicates stay, so the
    // three "0" counters on the home screen must appear exactly three times.
    texts.sort();
    return texts;
}

// Takes its argument by value and sorts that copy, so the expected lists stay in reading order.
QStringList sorted(QStringList texts) {
    texts.sort();
    return texts;
}

void compareTexts(const QWidget* root, const QStringList& expected) {
    const QStringList actual = userTexts(root);
    const QStringList wanted = sorted(expected);
    // On a mismatch, every text that is on one side but not the other is logged before the
    // comparison fails. The log uses contains(), so a text that appears a different number of
    // times shows up only in QCOMPARE's own report.
    if (actual != wanted) {
        for (const QString& text : actual) {
            if (!wanted.contains(text)) {
                qWarning() << "unexpected:" << text;
            }
        }
        for (const QString& text : wanted) {
            if (!actual.contains(text)) {
                qWarning() << "missing:" << text;
            }
        }
    }
    QCOMPARE(actual, wanted);
}

// Home screen texts in reading order: greeting, rating line, the two play cards, the
// wins/losses/draws counters and each time-control tile as title and subtitle.
const QStringList kHomeTexts{
    u"TARVELIN"_qs,
    u"Привет, Морвика"_qs,
    u"Рейтинг 1500? • 0 партий"_qs,
    u"Играть без интернета"_qs,
    u"Прямое соединение по Bluetooth. Работает даже в авиарежиме, если Bluetooth включён вручную."_qs,
    u"Играть 3+2"_qs,
    u"Играть по нику"_qs,
    u"Серверный режим через интернет"_qs,
    u"0"_qs,
    u"Победы"_qs,
    u"0"_qs,
    u"Поражения"_qs,
    u"0"_qs,
    u"Ничьи"_qs,
    u"Выбрать контроль времени"_qs,
    u"Пуля 1+0"_qs,
    u"Очень быстро"_qs,
    u"Пуля 1+1"_qs,
    u"С секундой за ход"_qs,
    u"Блиц 3+0"_qs,
    u"Классический блиц"_qs,
    u"Блиц 3+2"_qs,
    u"Самый удобный"_qs,
    u"Блиц 5+0"_qs,
    u"Пять минут"_qs,
    u"Блиц 5+3"_qs,
    u"Удобно для игры с другом"_qs,
    u"Рапид 10+0"_qs,
    u"Спокойная партия"_qs,
    u"Рапид 10+5"_qs,
    u"С добавлением времени"_qs,
    u"Рапид 15+10"_qs,
    u"Для вдумчивой игры"_qs,
    u"Классика 30+0"_qs,
    u"Длинная партия"_qs,
    u"Без времени"_qs,
    u"Игра без часов"_qs,
    u"Своё время"_qs,
    u"Минуты и добавление за ход"_qs,
};

// The "•" bullet, the "–" in "a–h" and "1–8", and "ё" in "Зелёная" and "Тёмная" must match the
// app's characters exactly.
const QStringList kSettingsTexts{
    u"Настройки"_qs,
    u"Профиль"_qs,
    u"Морвика"_qs,
    u"1500? • 0 партий"_qs,
    u"Изменить ник"_qs,
    u"Доска и управление"_qs,
    u"Показывать возможные ходы"_qs,
    u"Подсвечивать последний ход"_qs,
    u"Координаты a–h и 1–8"_qs,
    u"Плавная анимация фигур"_qs,
    u"Скорость анимации"_qs,
    u"140 мс"_qs,
    u"Автоматически превращать в ферзя"_qs,
    u"Цвет доски"_qs,
    u"Классика"_qs,
    u"Зелёная"_qs,
    u"Синяя"_qs,
    u"Набор фигур"_qs,
    u"Классический"_qs,
    u"Контурный"_qs,
    u"Подтверждения"_qs,
    u"Подтверждать сдачу"_qs,
    u"Предупреждать при выходе"_qs,
    u"Приложение"_qs,
    u"Оформление"_qs,
    u"Система"_qs,
    u"Светлая"_qs,
    u"Тёмная"_qs,
    u"Звуки партии"_qs,
    u"Вибрация"_qs,
    u"Сеть и игра по нику"_qs,
    u"Адрес сервера Tarvelin"_qs,
    u"https://play.tarvelin.app"_qs,
    u"Для игры по нику сервер должен быть запущен. Запустите tarvelin-server и укажите адрес, "
    u"который он показывает при запуске."_qs,
    u"Данные"_qs,
    u"Приватность"_qs,
    u"Поиск только по точному нику; статус онлайн не показывается"_qs,
    u"Очистить историю"_qs,
    u"0 сохранённых партий"_qs,
    u"Tarvelin 3.0"_qs,
};

// Side panel texts, compared together with the home screen because both sit under the root screen.
const QStringList kSidePanelTexts{
    u"Tarvelin"_qs, u"Играть"_qs, u"История"_qs, u"Настройки"_qs, u"Морвика"_qs, u"1500?"_qs,
};

} // namespace

class TestScreenTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void profileSetup();
    void profileSetupWithError();
    void homeAndSidePanel();
    void bottomBar();
    void settings();
    void customModeDialogAndNotice();
    void connectionSheet();
    void settingsDialogs();
    void lobbies();
    void startupError_data();
    void startupError();
};

void TestScreenTexts::profileSetup() {
    // A fresh fixture has no profile yet, so the top screen is profile setup, with an empty name
    // counter of "0/20".
    AppFixture f;
    compareTexts(f.nav().topScreen(),
                 {u"Твои шахматы.\nТолько для своих."_qs,
                  u"Имя будет видно другу при поиске рядом. Аккаунт хранится на устройстве и не "
                  u"требует интернета."_qs,
                  u"Имя игрока"_qs, u"Например, morvika"_qs, u"0/20"_qs, u"Создать профиль"_qs});
}

void TestScreenTexts::profileSetupWithError() {
    AppFixture f;
    auto* screen = qobject_cast<ProfileSetupScreen*>(f.nav().topScreen());
    // A single letter is typed and submitted; the test waits until saving ends before reading the
    // screen. The counter becomes "1/20" and the length error is added.
    typeText(screen->nameField()->lineEdit(), u"ж"_qs);
    click(screen->createButton());
    QVERIFY(QTest::qWaitFor([&] { return !screen->isSaving(); }));
    compareTexts(screen, {u"Твои шахматы.\nТолько для своих."_qs,
                          u"Имя будет видно другу при поиске рядом. Аккаунт хранится на "
                          u"устройстве и не требует интернета."_qs,
                          u"Имя игрока"_qs, u"Например, morvika"_qs, u"1/20"_qs,
                          u"Имя должно быть длиннее одного символа"_qs, u"Создать профиль"_qs});
}

void TestScreenTexts::homeAndSidePanel() {
    AppFixture f;
    f.createProfile();
    compareTexts(f.root(), kSidePanelTexts + kHomeTexts);
}

void TestScreenTexts::bottomBar() {
    // A 480-wide window; the bar is looked up by its object name and only its three captions are
    // expected.
    AppFixture f({480, 900});
    f.createProfile();
    compareTexts(f.root()->findChild<QWidget*>(u"bottomBar"_qs),
                 {u"Играть"_qs, u"История"_qs, u"Настройки"_qs});
}

void TestScreenTexts::settings() {
    AppFixture f;
    f.createProfile();
    // The side panel entries are indexed by the RootScreen value, so at(RootScreen::Settings) is
    // the settings entry.
    click(f.root()->sidePanelEntries().at(RootScreen::Settings));
    compareTexts(f.root()->settingsScreen(), kSettingsTexts);
}

void TestScreenTexts::customModeDialogAndNotice() {
    AppFixture f;
    f.createProfile();
    click(f.root()->homeScreen()->customTile());
    auto* dialog = f.modal<DialogContent>();
    compareTexts(dialog, {u"Своё время"_qs, u"Минуты"_qs, u"мин"_qs, u"Добавление"_qs, u"сек"_qs,
                          u"Отмена"_qs, u"Продолжить"_qs});
    // Zero minutes is below the range, so Continue shows a notice instead of starting. Both ranges
    // in it use the en dash.
    retype(dialog->findChild<TextField*>(u"minutesField"_qs), u"0"_qs);
    click(buttonWithText(dialog, u"Продолжить"_qs));
    QCOMPARE(f.nav().currentNotice(), u"Минуты: 1–180, добавление: 0–60 секунд"_qs);
}

void TestScreenTexts::connectionSheet() {
    AppFixture f;
    f.createProfile();
    // Index 3 is the fourth tile in the home screen's order (Пуля 1+0, Пуля 1+1, Блиц 3+0, Блиц
    // 3+2), which matches the dialog's heading "Как играть Блиц 3+2?".
    click(f.root()->homeScreen()->modeTiles().at(3));
    compareTexts(f.modal<DialogContent>(),
                 {u"Как играть Блиц 3+2?"_qs, u"Bluetooth — без интернета"_qs,
                  u"По точному нику через интернет"_qs});
}

void TestScreenTexts::settingsDialogs() {
    AppFixture f;
    f.createProfile();
    f.addRecord(sampleRecord(u"a"_qs, u"win"_qs, 1'700'000'100'000));
    click(f.root()->sidePanelEntries().at(RootScreen::Settings));
    SettingsScreen* settings = f.root()->settingsScreen();

    click(settings->renameButton());
    // The counter reads "7/20" because the profile's nickname "Морвика" has seven letters.
    compareTexts(f.modal<DialogContent>(),
                 {u"Изменить ник"_qs, u"Ник"_qs, u"7/20"_qs, u"Отмена"_qs, u"Сохранить"_qs});
    // Posted events are delivered after dismissing so the next f.modal() does not find the closing
    // dialog.
    f.nav().dismissModals();
    deliverPosted();

    click(settings->serverRow());
    compareTexts(f.modal<DialogContent>(),
                 {u"Адрес сервера"_qs, u"http://192.168.1.10:8787"_qs,
                  u"Для VPS используйте https://ваш-домен"_qs, u"Отмена"_qs, u"Сохранить"_qs});
    retype(f.modal<DialogContent>()->findChild<TextField*>(), u"example.org"_qs);
    click(buttonWithText(f.modal<DialogContent>(), u"Сохранить"_qs));
    QCOMPARE(f.nav().currentNotice(), u"Введите полный адрес, начиная с http:// или https://"_qs);

    click(settings->clearHistoryRow());
    compareTexts(f.modal<DialogContent>(),
                 {u"Удалить историю?"_qs,
                  u"Позиции и результаты всех партий будут удалены с этого устройства."_qs,
                  u"Отмена"_qs, u"Удалить"_qs});
}

void TestScreenTexts::lobbies() {
    AppFixture f;
    FakeNearbyHost radio(f.engine->messenger());
    f.createProfile();
    f.forgetServer();
    // Invitation settings and the friend-nickname field appear in both lobbies, so they are listed
    // once and added to each.
    const QStringList terms{u"Настройки приглашения"_qs,
                            u"Случайно"_qs,
                            u"Белые"_qs,
                            u"Чёрные"_qs,
                            u"Рейтинговая партия"_qs,
                            u"Точный ник друга"_qs,
                            u"Введите ник полностью"_qs};
    click(f.root()->homeScreen()->quickPlayButton());
    settle();
    compareTexts(
        f.nav().topScreen(),
        terms +
            QStringList{
                u"Партия Блиц 3+2"_qs, u"Назад"_qs, u"Bluetooth включён. Ищем Tarvelin рядом."_qs,
                u"Работает напрямую по Bluetooth Low Energy. Можно включить авиарежим, оставить "
                u"Wi‑Fi выключенным и вручную включить только Bluetooth."_qs,
                u"Ваш ник"_qs, u"Морвика"_qs, u"Рейтинг изменится после игры"_qs,
                u"Обновить поиск"_qs,
                u"Имена посторонних не показываются. Сейчас рядом обнаружено устройств "
                u"Tarvelin: 0."_qs,
                u"Перезапустить связь"_qs, u"Диагностика"_qs,
                u"Для офлайн-проверки включите авиарежим, затем вручную включите Bluetooth. "
                u"Wi‑Fi, мобильная сеть, домен и сервер не используются."_qs});
    // Escape leaves the nearby lobby and returns to the home screen before the online card is
    // clicked.
    pressKey(f, Qt::Key_Escape);
    click(f.root()->homeScreen()->onlineCard());
    // The server was forgotten earlier, so the online lobby asks for a server address and offers a
    // retry instead of searching.
    compareTexts(f.nav().topScreen(),
                 terms + QStringList{u"По нику • Блиц 3+2"_qs, u"Назад"_qs,
                                     u"Укажите адрес сервера в настройках."_qs, u"Повторить"_qs,
                                     u"Сервер"_qs, u"Рейтинг изменится после партии"_qs,
                                     u"Найти"_qs,
                                     u"Показывается только точное совпадение ника. Статус онлайн "
                                     u"и список чужих пользователей скрыты."_qs});
}

void TestScreenTexts::startupError_data() {
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("texts");
    // The reason and file are passed to the screen and also expected back verbatim among its
    // texts.
    const QString dbReason = u"Не удалось прочитать профиль и историю партий. Подробности: "
                             u"SQLITE_NOTADB: file is not a database"_qs;
    const QString dbFile = u"/data/databases/tarvelin.sqlite3"_qs;
    QTest::newRow("database")
        << int(InitializeError::Part::Database) << dbReason << dbFile
        << QStringList{u"Не удалось загрузить данные"_qs,
                       u"Профиль и история партий хранятся в файле на этом устройстве, и "
                       u"прочитать его не получилось. Tarvelin ничего не изменил в файле и не "
                       u"будет его перезаписывать."_qs,
                       u"Причина"_qs,
                       dbReason,
                       u"Файл"_qs,
                       dbFile,
                       u"Закройте приложение, проверьте файл или восстановите его из резервной "
                       u"копии и запустите Tarvelin снова. Или отложите файл: Tarvelin "
                       u"переименует его, добавив к имени дату, оставит в той же папке и начнёт "
                       u"с новым профилем и пустой историей."_qs,
                       u"Закрыть"_qs,
                       u"Отложить файл и начать заново"_qs};
    // Only the database row expects a second button to set the file aside; the settings row offers
    // just "Закрыть".
    const QString settingsReason = u"Не удалось записать новый адрес сервера в настройки. "
                                   u"Подробности: Не удалось сохранить настройки: "
                                   u"/config/preferences.ini"_qs;
    const QString settingsFile = u"/config/preferences.ini"_qs;
    QTest::newRow("settings")
        << int(InitializeError::Part::Settings) << settingsReason << settingsFile
        << QStringList{u"Не удалось сохранить настройки"_qs,
                       u"Настройки хранятся в отдельном файле на этом устройстве. При запуске "
                       u"Tarvelin заменяет в них устаревший адрес сервера, но записать файл не "
                       u"получилось. Профиль и история партий не затронуты."_qs,
                       u"Причина"_qs,
                       settingsReason,
                       u"Файл"_qs,
                       settingsFile,
                       u"Освободите место на диске или проверьте, что файл доступен для записи, "
                       u"и запустите Tarvelin снова."_qs,
                       u"Закрыть"_qs};
}

void TestScreenTexts::startupError() {
    QFETCH(int, part);
    QFETCH(QString, reason);
    QFETCH(QString, file);
    QFETCH(QStringList, texts);
    // The error screen is built on its own, without AppFixture, then sized and shown before its
    // texts are read.
    StartupErrorScreen screen({InitializeError::Part(part), reason, file});
    screen.resize(900, 700);
    screen.show();
    compareTexts(&screen, texts);
}

QTEST_MAIN(TestScreenTexts)
#include "test_screen_texts.moc"
