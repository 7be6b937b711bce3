/*
 * Wraps a one-line text field that collects a typed move. open() shows it with the focus at the
 * end of the given text, and Return passes the text on through moveEntered so the caller can
 * answer with showProblem. Any edit clears the shown problem. Escape, caught on the inner line
 * edit, empties and hides the field and emits closed.
 */
#include "app/features/game/typed_move_field.h"

#include "app/features/game/typed_move.h"
#include "platform/ui/text_field.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tarvelin {

TypedMoveField::TypedMoveField(QWidget* parent)
    : QWidget(parent)
    , m_field(new TextField) {
    setObjectName(QStringLiteral("typedMove"));
    m_field->setObjectName(QStringLiteral("typedMoveField"));
    m_field->setHint(QStringLiteral("Ход: e2e4, Nf3, O-O, e8=Q · Esc — закрыть"));
    // Caps the line at TypedMoveMaxLength, the longest text readTypedMove reads as a move.
    m_field->setMaxLength(static_cast<int>(TypedMoveMaxLength), false);
    // The filter sits on the inner line edit because that widget holds the keyboard focus, so
    // Escape arrives there first.
    m_field->lineEdit()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    connect(m_field, &TextField::textChanged, this, [this] { m_field->setErrorText({}); });
    connect(m_field, &TextField::submitted, this, &TypedMoveField::moveEntered);
    hide();
}

bool TypedMoveField::startsMove(const QString& keyText) {
    return keyText.size() == 1 && QStringLiteral("abcdefghKQRBNkqrnOo0").contains(keyText.front());
}

void TypedMoveField::open(const QString& text) {
    show();
    m_field->setText(text);
    m_field->setErrorText({});
    m_field->lineEdit()->setFocus(Qt::ShortcutFocusReason);
    m_field->lineEdit()->end(false);
}

void TypedMoveField::close() {
    m_field->setText({});
    m_field->setErrorText({});
    hide();
    Q_EMIT closed();
}

void TypedMoveField::showProblem(const QString& problem) {
    m_field->setErrorText(problem);
}

bool TypedMoveField::eventFilter(QObject* watched, QEvent* e) {
    if ((e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        if (e->type() == QEvent::ShortcutOverride) {
            // Accepting the override claims Escape for the field, so no shortcut of the window
            // fires; the key press then follows and closes the field.
            e->accept();
        } else {
            close();
        }
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace tarvelin
