#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QStackedLayout;

namespace tarvelin {

// Shows one of its child widgets at a time. Switching shows the new child at once (it takes
// input immediately) while a picture of the old one fades out above it over duration(); with a
// duration of 0 the switch is instant.
class CrossFadeSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit CrossFadeSwitcher(QWidget* parent = nullptr);

    // Takes ownership; returns the child's index. The first child added becomes current.
    int addWidget(QWidget* child);
    int count() const;
    QWidget* widget(int index) const;

    int currentIndex() const;
    QWidget* currentWidget() const;
    void setCurrentIndex(int index);
    void setCurrentWidget(QWidget* child);

    int duration() const { return m_duration; }
    void setDuration(int milliseconds);
    bool isFading() const { return m_fade.state() == QAbstractAnimation::Running; }

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class FadeCover;

    void finishFade();

    QStackedLayout* m_stack;
    FadeCover* m_cover;
    QVariantAnimation m_fade;
    int m_duration;
};

} // namespace tarvelin
