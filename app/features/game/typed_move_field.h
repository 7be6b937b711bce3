#pragma once

#include <QWidget>

namespace tarvelin {

class TextField;

// The field of a typed move: hidden until opened, one line whose hint shows the notations, and
// below it the problem of the last entered text until the text is edited. Return hands the
// text on (moveEntered); Escape closes the field, so it never reaches the screen's own Escape
// (leaving the game).
class TypedMoveField : public QWidget {
    Q_OBJECT
public:
    explicit TypedMoveField(QWidget* parent = nullptr);

    // Whether a typed key's text can start a move: a file letter, a piece letter, or O or 0 of
    // castling.
    static bool startsMove(const QString& keyText);

    // Shows the field holding text, with the keyboard focus at its end.
    void open(const QString& text);
    // Empties and hides the field; closed() follows.
    void close();
    // Shown below the line until the text changes.
    void showProblem(const QString& problem);

    TextField* field() const { return m_field; }

Q_SIGNALS:
    void moveEntered(const QString& text);
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TextField* m_field;
};

} // namespace tarvelin
