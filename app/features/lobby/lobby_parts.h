#pragma once

#include "app/core/theme/theme_widgets.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/segmented_choice.h"

#include <QColor>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class QStackedWidget;

namespace tarvelin {

class InitialAvatar;
class Spinner;
class SwitchRow;
class TextField;

// Views both lobbies are made of. They show what they are given; the lobby screens decide what
// that is and when it changes.

// The status card: a spinner while busy, otherwise an icon on a tinted disc; the status line
// beside it; an optional retry button at its end.
class LobbyStatusCard : public Card {
    Q_OBJECT
public:
    LobbyStatusCard();

    // Shows the spinner while busy, else the icon `iconName` in `color`.
    void setState(bool busy, const QString& iconName, const QColor& color, const QString& text);
    void setRetryVisible(bool visible);

    bool isBusy() const { return m_busy; }
    QString iconName() const { return m_iconName; }
    QString text() const;
    IconButton* retryButton() const { return m_retry; }

private:
    QStackedWidget* m_lead;
    Spinner* m_spinner;
    IconBox* m_icon;
    AppLabel* m_text;
    IconButton* m_retry;
    QString m_iconName;
    bool m_busy = true;
};

// A quiet card with an icon and a wrapped grey text: hints, privacy notes, empty results.
class LobbyHintCard : public Card {
    Q_OBJECT
public:
    explicit LobbyHintCard(const QString& iconName, const QString& text = {});

    void setContent(const QString& iconName, const QString& text);
    QString iconName() const;
    QString text() const;

private:
    IconBox* m_icon;
    AppLabel* m_text;
};

// A card about one invitation: an icon, a bold title over a grey line, and the answer buttons
// in a row below (at the end).
class LobbyInvitationCard : public Card {
    Q_OBJECT
public:
    explicit LobbyInvitationCard(const QString& iconName);

    void setTexts(const QString& title, const QString& subtitle);
    // A caption above the title ("Новое приглашение"); empty hides it.
    void setCaption(const QString& caption);
    Button* addButton(const QString& text, ButtonKind kind, const QString& iconName = {});

    QString title() const;
    QString subtitle() const;

private:
    AppLabel* m_caption;
    AppLabel* m_title;
    AppLabel* m_subtitle;
    QHBoxLayout* m_buttons;
};

// One person: the initial on a round badge, the name in bold over a grey line, and an action at
// the end of the row (a send icon on a clickable card, or a button).
class LobbyPersonCard : public Card {
    Q_OBJECT
public:
    LobbyPersonCard(const QString& name, const QString& subtitle);

    // The card itself is the action: clickable, with a trailing icon.
    void setTrailingIcon(const QString& iconName);
    // A button at the end of the row is the action.
    Button* addButton(const QString& text, ButtonKind kind);

    QString name() const;
    QString subtitle() const;

private:
    QHBoxLayout* m_row;
    AppLabel* m_name;
    AppLabel* m_subtitle;
};

// The terms of an invitation: the heading "Настройки приглашения", the side an inviter wishes for
// ("Случайно", "Белые", "Чёрные": indices 0, 1, 2) and the rated switch with its subtitle for
// either position.
class LobbyTerms : public QWidget {
    Q_OBJECT
public:
    LobbyTerms(QString ratedSubtitle, QString friendlySubtitle);

    SegmentedChoice* colorChoice() const { return m_colorChoice; }
    SwitchRow* ratedSwitch() const { return m_rated; }
    // Shows the terms; they can be changed only while `editable`.
    void setTerms(int colorChoice, bool rated, bool editable);

private:
    SegmentedChoice* m_colorChoice;
    SwitchRow* m_rated;
    QString m_ratedSubtitle;
    QString m_friendlySubtitle;
};

// "<mode title> • рейтинговая" or "… • дружеская": the line under an invitation.
QString lobbyTermsLine(const QString& modeTitle, bool rated);

// Buttons side by side in equal shares while the row is wide enough for all of them, one under
// the other when it is not: a narrow window never has to grow for them.
class LobbyButtonRow : public QWidget {
    Q_OBJECT
public:
    explicit LobbyButtonRow(QWidget* parent = nullptr);

    void addButton(Button* button);
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    int sideBySideWidth() const;

    QBoxLayout* m_layout;
    QList<Button*> m_buttons;
};

// A heading above a group of controls.
AppLabel* lobbyHeading(const QString& text);

// The friend's exact nickname: the hint "Введите ник полностью", a person-search icon, no
// suggestions.
TextField* lobbyNicknameField();

// A lobby's page on `screen`: the top bar with `title` over one scrolling column, returned.
QVBoxLayout* lobbyPage(QWidget* screen, const QString& title);

} // namespace tarvelin
