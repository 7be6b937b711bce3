#pragma once

#include "platform/ui/button.h"

#include <QPointer>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace tarvelin {

class Navigator;
class PendingAnswer;
class UiLabel;

// What a dialog or a bottom sheet shows. The content ends its modal with answer(value) (any
// non-null value) or dismiss() (no answer); the Navigator call that showed it then returns that
// value, or a null QVariant. Only the first of these calls counts.
class ModalContent : public QWidget {
    Q_OBJECT
public:
    explicit ModalContent(QWidget* parent = nullptr);

    void answer(const QVariant& value);
    void dismiss();

    // The widget that gets keyboard focus when the modal opens (a text field); without one the
    // first control Tab reaches in the content gets it (the panel, when there is none).
    void setInitialFocus(QWidget* widget);
    QWidget* initialFocus() const { return m_initialFocus; }

private:
    QPointer<QWidget> m_initialFocus;
};

// The usual content of a dialog or sheet: a title, an optional message, a body for extra
// widgets (text fields, tiles) and a row of action buttons at the bottom (right-aligned), or a
// column of full-width buttons when stacked (the usual form in a sheet).
class DialogContent : public ModalContent {
    Q_OBJECT
public:
    explicit DialogContent(const QString& title, const QString& message = {},
                           QWidget* parent = nullptr);

    QVBoxLayout* body() const { return m_body; }

    // A button that answers the modal with value when clicked.
    Button* addAction(const QString& text, ButtonKind kind, const QVariant& value);
    // A button that does nothing by itself: the caller connects it (to validate before answering).
    Button* addButton(const QString& text, ButtonKind kind);
    // A button that dismisses the modal (no answer): "Отмена".
    Button* addDismissButton(const QString& text, ButtonKind kind = ButtonKind::Text);

    void setActionsStacked(bool stacked);

private:
    UiLabel* m_title;
    UiLabel* m_message;
    QVBoxLayout* m_body;
    QWidget* m_actions;
    bool m_stacked = false;
};

enum class ModalKind { Dialog, Sheet };

struct ModalOptions {
    // Escape and a click on the scrim dismiss the modal. Closing the window always does.
    bool dismissible = true;
};

// The strongly typed value of an answer: nullopt for no answer or an answer of another type.
template <typename T> std::optional<T> answerAs(const QVariant& answer) {
    if (!answer.isValid() || answer.metaType() != QMetaType::fromType<T>()) {
        return std::nullopt;
    }
    return answer.value<T>();
}

// The layer a Navigator puts over its window for one modal: the scrim over everything below
// and the panel holding the content (a centred card, or a sheet along the bottom edge). Owned by
// the Navigator; it removes itself after it closes.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    ModalOverlay(Navigator* navigator, ModalContent* content, ModalKind kind, ModalOptions options,
                 bool animated);
    ~ModalOverlay() override;

    ModalContent* content() const { return m_content; }
    ModalKind kind() const { return m_kind; }
    bool isDismissible() const { return m_options.dismissible; }
    bool isClosing() const { return m_closing; }
    std::shared_ptr<PendingAnswer> pendingAnswer() const { return m_answer; }
    // The rectangle of the panel, in overlay coordinates.
    QRect panelGeometry() const;

    void open();
    // Ends the modal with value (null for none): the answer arrives after this returns.
    void finish(const QVariant& value);

Q_SIGNALS:
    // The overlay is no longer shown and is about to be deleted.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Panel;

    // The next (or previous) widget after from in the focus chain that Tab may focus inside
    // this overlay; nullptr when there is none.
    QWidget* tabStopAfter(QWidget* from, bool next) const;
    void layoutPanel();
    void setProgress(qreal progress);
    void completeClose();

    ModalContent* m_content;
    ModalKind m_kind;
    ModalOptions m_options;
    bool m_animated;
    Panel* m_panel;
    std::shared_ptr<PendingAnswer> m_answer;
    QPointer<QWidget> m_previousFocus;
    QVariantAnimation m_motion;
    qreal m_progress = 0;
    bool m_closing = false;
    bool m_pressOnScrim = false;
};

} // namespace tarvelin
