#pragma once

#include <QAbstractSlider>
#include <QWidget>
#include <functional>

namespace tarvelin {

class UiLabel;

// A horizontal slider that stops only on minimum + k * singleStep, with a tick on every stop.
// Mouse: press or drag moves the thumb to the nearest stop; keyboard: arrows, Page Up/Down,
// Home and End. valueChanged(int) reports every stop reached, also while dragging.
class DiscreteSlider : public QAbstractSlider {
    Q_OBJECT
public:
    explicit DiscreteSlider(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The stop nearest to x (widget coordinates).
    int valueAt(qreal x) const;
    // Where the thumb's centre is for value.
    qreal positionOf(int value) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal trackLeft() const;
    qreal trackRight() const;
};

// A row with a title, the current value as text at its end and a discrete slider below.
class SliderRow : public QWidget {
    Q_OBJECT
public:
    // Stops at minimum, minimum + step, ... up to maximum.
    SliderRow(const QString& title, int minimum, int maximum, int step, QWidget* parent = nullptr);

    int value() const;
    void setValue(int value);
    // How the value is written at the end of the row ("140 мс"); the plain number by default.
    void setValueFormatter(std::function<QString(int)> formatter);
    QString valueText() const;
    DiscreteSlider* slider() const { return m_slider; }

Q_SIGNALS:
    void valueChanged(int value);

private:
    void showValue(int value);

    UiLabel* m_title;
    UiLabel* m_value;
    DiscreteSlider* m_slider;
    std::function<QString(int)> m_formatter;
};

} // namespace tarvelin
