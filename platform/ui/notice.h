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
    // The bar's size for an area of the given width.
    QSize sizeFor(int areaWidth) const;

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
