/*
 * Builds a labelled one-line input from a column: a label, a drawn box holding the line edit and a
 * suffix, and a bottom row with a support line and a counter. Every edit passes through
 * onTextChanged, which cuts the text to the grapheme limit, refreshes the counter and re-emits the
 * result. Helper and error changes, and the line edit's focus changes caught by an event filter,
 * all go through updateSupportLine. That method recolours the label and support line and hands the
 * focus and error state to the box. applyTheme copies the theme's colours and font into the line
 * edit.
 */
#include "platform/ui/text_field.h"

#include "platform/ui/label.h"
#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace tarvelin {

namespace {

constexpr int kFieldHeight = 48;
constexpr int kFieldIcon = 20;

// The first count user-perceived characters of text.
QString firstCharacters(const QString& text, int count) {
    // Walks grapheme boundaries and keeps the UTF-16 end of the last one reached. For example,
    // 'h', 'e', a combining accent and 'llo' with count 2 reach boundaries 1 and 3, and three code
    // units are kept.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // A negative result means the text has run out, so a count larger than the text keeps all
        // of it.
        if (next < 0) {
            break;
        }
        end = static_cast<int>(next);
    }
    return text.left(end);
}

} // namespace

// The filled, rounded box around the line edit: its border shows focus and errors.
class FieldBox : public QWidget {
public:
    explicit FieldBox(QWidget* parent)
        : QWidget(parent) {}

    void setState(bool focused, bool error) {
        m_focused = focused;
        m_error = error;
        update();
    }
    void setIcon(const QString& path) {
        m_icon = path;
        update();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // A click on the box's padding or icon area still moves focus into the line edit, which is
        // a child of the box.
        if (auto* edit = findChild<QLineEdit*>()) {
            edit->setFocus(Qt::MouseFocusReason);
        }
        QWidget::mousePressEvent(e);
    }

    void paintEvent(QPaintEvent*) override {
        const UiPalette& c = UiTheme::paletteFor(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Focus or an error thickens the border, and insetting by half the pen width keeps the
        // stroke inside the widget.
        const qreal width = m_focused || m_error ? 1.5 : 1.0;
        // The error colour wins over the focus colour.
        const QColor border = m_error ? c.error : (m_focused ? c.primary : c.fieldBorder);
        const qreal inset = width / 2;
        p.setPen(QPen(border, width));
        p.setBrush(isEnabled() ? c.fieldFill : painting::withOpacity(c.onSurface, 0.04));
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                          metrics::radiusControl, metrics::radiusControl);
        if (!m_icon.isEmpty()) {
            const QColor tint = m_error ? c.error : c.onSurfaceVariant;
            // The icon sits spaceM from the left edge, inside the margin that setLeadingIcon
            // reserves for it.
            p.drawPixmap(QPoint(metrics::spaceM, (height() - kFieldIcon) / 2),
                         painting::tintedSvg(m_icon, kFieldIcon, tint, devicePixelRatioF()));
        }
    }

private:
    QString m_icon;
    bool m_focused = false;
    bool m_error = false;
};

// The line edit and the suffix are parented to the box, which lets FieldBox::mousePressEvent find
// the edit with findChild.
TextField::TextField(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_label(new UiLabel(label, &UiTypeScale::bodySmall, &UiPalette::onSurfaceVariant, this))
    , m_box(new FieldBox(this))
    , m_edit(new QLineEdit(m_box))
    , m_suffix(new UiLabel({}, &UiTypeScale::bodyLarge, &UiPalette::onSurfaceVariant, m_box))
    , m_support(new UiLabel({}, &UiTypeScale::bodySmall, &UiPalette::onSurfaceVariant, this))
    , m_counter(new UiLabel({}, &UiTypeScale::bodySmall, &UiPalette::onSurfaceVariant, this)) {
    m_label->setVisible(!label.isEmpty());
    m_edit->setFrame(false);
    // Lets eventFilter see the line edit gain and lose focus; the label and border colours follow
    // those changes.
    m_edit->installEventFilter(this);
    m_box->setFixedHeight(kFieldHeight);
    m_box->setCursor(Qt::IBeamCursor);
    m_suffix->hide();
    m_support->setWordWrap(true);
    m_support->hide();
    m_counter->hide();
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    setFocusProxy(m_edit);
    setFocusPolicy(m_edit->focusPolicy());

    auto* inner = new QHBoxLayout(m_box);
    inner->setContentsMargins(metrics::spaceL, 0, metrics::spaceL, 0);
    inner->setSpacing(metrics::spaceS);
    inner->addWidget(m_edit, 1);
    inner->addWidget(m_suffix);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(metrics::spaceL, 0, metrics::spaceL, 0);
    bottom->setSpacing(metrics::spaceL);
    bottom->addWidget(m_support, 1);
    bottom->addWidget(m_counter, 0, Qt::AlignRight | Qt::AlignTop);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(metrics::spaceXs);
    column->addWidget(m_label);
    column->addWidget(m_box);
    column->addLayout(bottom);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_edit, &QLineEdit::textChanged, this, &TextField::onTextChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { Q_EMIT submitted(m_edit->text()); });
    // Runs last, after every label exists, because it ends in updateSupportLine.
    applyTheme();
}

QString TextField::text() const {
    return m_edit->text();
}

void TextField::setText(const QString& text) {
    m_edit->setText(text);
}

void TextField::setLabel(const QString& label) {
    m_label->setText(label);
    m_label->setVisible(!label.isEmpty());
}

void TextField::setHint(const QString& hint) {
    m_edit->setPlaceholderText(hint);
}

void TextField::setHelperText(const QString& helper) {
    m_helper = helper;
    updateSupportLine();
}

void TextField::setErrorText(const QString& error) {
    m_error = error;
    updateSupportLine();
}

void TextField::setSuffix(const QString& suffix) {
    m_suffix->setText(suffix);
    m_suffix->setVisible(!suffix.isEmpty());
}

void TextField::setLeadingIcon(const QString& svgPath) {
    m_box->setIcon(svgPath);
    const int left =
        svgPath.isEmpty() ? metrics::spaceL : metrics::spaceM + kFieldIcon + metrics::spaceM;
    m_box->layout()->setContentsMargins(left, 0, metrics::spaceL, 0);
}

void TextField::setMaxLength(int characters, bool showCounter) {
    // A negative limit becomes 0, which means no limit, and a counter is shown only when there is
    // a limit.
    m_maxLength = std::max(0, characters);
    m_showCounter = showCounter && m_maxLength > 0;
    // Applies the new limit to the current text at once, cutting it if needed.
    onTextChanged(m_edit->text());
}

int TextField::length() const {
    return characterCount(m_edit->text());
}

QString TextField::counterText() const {
    if (!m_showCounter) {
        return {};
    }
    return QStringLiteral("%1/%2").arg(length()).arg(m_maxLength);
}

int TextField::characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        ++count;
    }
    return count;
}

void TextField::onTextChanged(const QString& text) {
    // setText below emits textChanged synchronously. This flag makes that nested call return, so
    // only the outer call refreshes the counter and emits, once, with the cut text.
    if (m_truncating) {
        return;
    }
    if (m_maxLength > 0 && characterCount(text) > m_maxLength) {
        const QString kept = firstCharacters(text, m_maxLength);
        // The cursor stays where it was, or moves to the end of the kept text if it lay beyond it.
        // Both positions are in UTF-16 units.
        const int cursor = std::min(m_edit->cursorPosition(), static_cast<int>(kept.size()));
        m_truncating = true;
        m_edit->setText(kept);
        m_edit->setCursorPosition(cursor);
        m_truncating = false;
    }
    m_counter->setText(counterText());
    m_counter->setVisible(m_showCounter);
    // Emits the line edit's current text, which differs from the argument after a cut.
    Q_EMIT textChanged(m_edit->text());
}

void TextField::updateSupportLine() {
    // A non-empty error replaces the helper text and turns both the support line and the label
    // error-coloured.
    const bool error = !m_error.isEmpty();
    m_support->setText(error ? m_error : m_helper);
    m_support->setColorRole(error ? &UiPalette::error : &UiPalette::onSurfaceVariant);
    m_support->setVisible(!m_support->text().isEmpty());
    m_label->setColorRole(
        error ? &UiPalette::error
              : (m_edit->hasFocus() ? &UiPalette::primary : &UiPalette::onSurfaceVariant));
    m_box->setState(m_edit->hasFocus(), error);
}

bool TextField::event(QEvent* e) {
    // Polish, reparenting and theme changes make the field re-read its theme; the event still goes
    // on to QWidget.
    if (UiTheme::isRestyleEvent(e)) {
        applyTheme();
    }
    return QWidget::event(e);
}

void TextField::paintEvent(QPaintEvent* e) {
    // Styled before it joined its themed window: catch up before the line edit is drawn.
    if (m_edit->palette().color(QPalette::Active, QPalette::Text) !=
            UiTheme::paletteFor(this).onSurface ||
        m_edit->font() != UiTheme::fontFor(this, &UiTypeScale::bodyLarge)) {
        applyTheme();
    }
    QWidget::paintEvent(e);
}

bool TextField::eventFilter(QObject* watched, QEvent* e) {
    // Only the line edit's focus changes matter here, and the event is never consumed.
    if (watched == m_edit && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        updateSupportLine();
    }
    return QWidget::eventFilter(watched, e);
}

void TextField::applyTheme() {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPalette p = m_edit->palette();
    // A transparent base lets the box's fill show through the line edit.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::Disabled, QPalette::Text, painting::withOpacity(c.onSurface, 0.38));
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    m_edit->setPalette(p);
    m_edit->setFont(UiTheme::fontFor(this, &UiTypeScale::bodyLarge));
    updateSupportLine();
}

} // namespace tarvelin
