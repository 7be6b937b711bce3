#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tarvelin {

// One short notice: a rounded bar in the inverse surface colour with one text, placed by its
// host at the bottom of the window. Clicks on it do nothing and reach nothing below it.
class NoticeBar : public QWidget {
    Q_OBJECT
public:
    NoticeBar(const QString& text, bool animated, QWidget* parent);

    QString text() const { return m_text; }
    bool isLeaving() const { return m_leaving; }
    // Where the bar goes in an area of this size: centred, near the bottom edge. The widget
    // is larger than the bar it draws by a margin that holds the bar's shadow.
    QRect placeIn(const QSize& area) const;
    // The font of the text and where it is drawn, in the bar's own coordinates.
    QFont textFont() const;
    QRectF textRect() const;

    void appear();
    // Fades out (or goes at once when not animated), then deletes itself.
    void leave();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_animated;
    bool m_leaving = false;
    qreal m_opacity = 1.0;
    QVariantAnimation m_fade;
};

} // namespace tarvelin
