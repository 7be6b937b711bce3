/*
 * Shows one text on a rounded bar in the inverse surface colour, with a shadow, and fades it in
 * and out with a single animation. The host sizes the widget with placeIn and then calls appear.
 * leave runs the same animation from the current opacity down to zero. The animation's finished
 * handler deletes the widget only after leave has set m_leaving. The widget rectangle reaches
 * kShadow past the bar on every side, so placeIn, textRect and paintEvent all work with that
 * inset.
 */
#include "platform/ui/notice.h"

#include "platform/ui/metrics.h"
#include "platform/ui/painting.h"
#include "platform/ui/ui_theme.h"

#include <QPainter>
#include <cmath>

namespace tarvelin {

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 14;
constexpr int kMinWidth = 240;
// Room kept on every side of the drawn bar for its shadow.
constexpr int kShadow = 8;

} // namespace

NoticeBar::NoticeBar(const QString& text, bool animated, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_animated(animated) {
    setAccessibleName(text);
    m_fade.setDuration(metrics::durationShort);
    // paintEvent applies the stored value as painter opacity, so the bar, its shadow and its text
    // fade together.
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        update();
    });
    // finished also fires after the fade-in, and m_leaving keeps the widget alive in that case.
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_leaving) {
            deleteLater();
        }
    });
    hide();
}

QRect NoticeBar::placeIn(const QSize& area) const {
    // Measured in real advances, rounded up: an integer width can be a fraction short of the
    // text and make a one-line text wrap its last word.
    const QFontMetricsF fm(textFont());
    const int maxWidth =
        std::max(0, std::min(metrics::noticeMaxWidth, area.width() - 2 * metrics::noticeMargin));
    // Example: an advance of 180.3 gives 182, and 182 + 32 = 214 is widened to kMinWidth (240),
    // unless the area is narrower than that.
    const int textWidth = int(std::ceil(fm.horizontalAdvance(m_text))) + 1;
    const int width = std::min(maxWidth, std::max(kMinWidth, textWidth + 2 * kPadX));
    // A very tall box, so the wrapped height is measured without clipping. The width is the same
    // inset that textRect uses when drawing.
    const QRectF textBox = fm.boundingRect(QRectF(0, 0, std::max(1, width - 2 * kPadX), 10000),
                                           Qt::TextWordWrap, m_text);
    const int height = int(std::ceil(textBox.height())) + 2 * kPadY;
    // Centred horizontally, with its bottom noticeMargin above the bottom of the area.
    const QRect bar((area.width() - width) / 2, area.height() - metrics::noticeMargin - height,
                    width, height);
    return bar.adjusted(-kShadow, -kShadow, kShadow, kShadow);
}

QFont NoticeBar::textFont() const {
    return UiTheme::fontFor(this, &UiTypeScale::bodyMedium);
}

QRectF NoticeBar::textRect() const {
    return QRectF(rect()).adjusted(kShadow + kPadX, kShadow + kPadY, -kShadow - kPadX,
                                   -kShadow - kPadY);
}

void NoticeBar::appear() {
    raise();
    show();
    if (m_animated) {
        m_fade.setStartValue(0.0);
        m_fade.setEndValue(1.0);
        m_fade.start();
    }
}

void NoticeBar::leave() {
    if (m_leaving) {
        return;
    }
    m_leaving = true;
    // Once leaving starts, clicks pass through to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A bar that is not animated or was never shown is removed at once, because there is nothing
    // to fade.
    if (!m_animated || !isVisible()) {
        hide();
        deleteLater();
        return;
    }
    // Stops a fade-in that may still be running, so the fade-out starts from the opacity already
    // on screen and does not jump.
    m_fade.stop();
    m_fade.setStartValue(m_opacity);
    m_fade.setEndValue(0.0);
    m_fade.start();
}

void NoticeBar::paintEvent(QPaintEvent*) {
    const UiPalette& c = UiTheme::paletteFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QRectF box = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    painting::paintShadow(p, box, metrics::radiusSmall, c);
    p.setPen(Qt::NoPen);
    p.setBrush(c.inverseSurface);
    p.drawRoundedRect(box, metrics::radiusSmall, metrics::radiusSmall);
    p.setFont(textFont());
    p.setPen(c.inverseOnSurface);
    p.drawText(textRect(), Qt::AlignVCenter | Qt::TextWordWrap, m_text);
}

} // namespace tarvelin
