/*
 * Implements CrossFadeSwitcher on top of a QStackedLayout. The layout shows the current child,
 * while a FadeCover sibling above it shows a snapshot of the previous view whose opacity a
 * QVariantAnimation lowers from 1 to 0. setCurrentIndex grabs the snapshot, ends any fade still
 * running, switches the stack and then starts a new fade. Both the animation's finished signal and
 * an interrupted switch end in finishFade, which hides the cover and drops the picture.
 */
#include "platform/ui/cross_fade.h"

#include "platform/ui/metrics.h"

#include <QPainter>
#include <QStackedLayout>

namespace tarvelin {

// The picture of the outgoing child, drawn over the incoming one with falling opacity. It lets
// every mouse event through to the new child.
class CrossFadeSwitcher::FadeCover : public QWidget {
public:
    explicit FadeCover(QWidget* parent)
        : QWidget(parent) {
        // The cover is only a picture, so clicks during a fade reach the new child below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void start(const QPixmap& picture) {
        m_picture = picture;
        m_opacity = 1.0;
        // The cover is a child of the switcher like the stacked children, so it must be raised to
        // be drawn above them.
        raise();
        show();
    }
    void setOpacity(qreal opacity) {
        m_opacity = opacity;
        update();
    }
    void stop() {
        hide();
        // Dropping the pixmap frees the snapshot between fades.
        m_picture = QPixmap();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    qreal m_opacity = 1.0;
};

CrossFadeSwitcher::CrossFadeSwitcher(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
    , m_cover(new FadeCover(this))
    , m_duration(metrics::durationMedium) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_fade.setStartValue(1.0);
    m_fade.setEndValue(0.0);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_cover->setOpacity(v.toDouble()); });
    connect(&m_fade, &QVariantAnimation::finished, this, &CrossFadeSwitcher::finishFade);
    connect(m_stack, &QStackedLayout::currentChanged, this, &CrossFadeSwitcher::currentChanged);
}

int CrossFadeSwitcher::addWidget(QWidget* child) {
    return m_stack->addWidget(child);
}

int CrossFadeSwitcher::count() const {
    return m_stack->count();
}

QWidget* CrossFadeSwitcher::widget(int index) const {
    return m_stack->widget(index);
}

int CrossFadeSwitcher::currentIndex() const {
    return m_stack->currentIndex();
}

QWidget* CrossFadeSwitcher::currentWidget() const {
    return m_stack->currentWidget();
}

void CrossFadeSwitcher::setCurrentWidget(QWidget* child) {
    setCurrentIndex(m_stack->indexOf(child));
}

void CrossFadeSwitcher::setDuration(int milliseconds) {
    m_duration = std::max(0, milliseconds);
}

void CrossFadeSwitcher::setCurrentIndex(int index) {
    // Out-of-range and unchanged indexes do nothing. setCurrentWidget with a widget not in the
    // stack passes -1 and is ignored here.
    if (index < 0 || index >= count() || index == currentIndex()) {
        return;
    }
    QWidget* outgoing = currentWidget();
    // No snapshot is taken when the switcher is hidden, has no current child or has duration 0;
    // the switch is then instant.
    const bool fade = m_duration > 0 && outgoing && isVisible();
    // The snapshot is grabbed before the stack switches, so it pictures the outgoing child.
    const QPixmap picture = fade ? grab() : QPixmap();
    // QAbstractAnimation::stop does not emit finished, so finishFade is called directly to hide a
    // cover left by an interrupted fade.
    m_fade.stop();
    finishFade();
    m_stack->setCurrentIndex(index);
    if (fade) {
        m_cover->setGeometry(rect());
        m_cover->start(picture);
        m_fade.setDuration(m_duration);
        m_fade.start();
    }
}

void CrossFadeSwitcher::finishFade() {
    m_cover->stop();
}

void CrossFadeSwitcher::resizeEvent(QResizeEvent* e) {
    // Keeps the cover over the whole switcher if it is resized mid-fade.
    m_cover->setGeometry(rect());
    QWidget::resizeEvent(e);
}

} // namespace tarvelin
