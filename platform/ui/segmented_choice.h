#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

namespace tarvelin {

// N segments side by side, exactly one selected (once a selection is set). The user picks a
// segment with the mouse, or with Left/Right (also Home/End) while the control has keyboard focus;
// chosen(index, key) then reports the newly selected segment. Picking the selected segment
// again, and setting the selection from code, emit nothing.
class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QString label;
        QVariant key;
    };

    explicit SegmentedChoice(const QList<Option>& options = {}, QWidget* parent = nullptr);

    void setOptions(const QList<Option>& options);
    int count() const { return static_cast<int>(m_options.size()); }
    QString labelAt(int index) const;
    QVariant keyAt(int index) const;

    // -1 when nothing is selected yet.
    int selectedIndex() const { return m_selected; }
    QVariant selectedKey() const;
    void setSelectedIndex(int index);
    // Selects the segment with this key; returns false (selection unchanged) when there is none.
    bool setSelectedKey(const QVariant& key);

    // A check mark in front of the selected segment's label (shown by default).
    void setShowsCheckMark(bool shows);

    // The rectangle of segment index, in widget coordinates.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void chosen(int index, const QVariant& key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* e) override;

private:
    int segmentAt(const QPoint& pos) const;
    void choose(int index);

    QList<Option> m_options;
    int m_selected = -1;
    int m_hovered = -1;
    int m_pressed = -1;
    bool m_checkMark = true;
};

} // namespace tarvelin
