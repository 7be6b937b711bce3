#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace tarvelin {

class UiLabel;

// An on/off switch painted from the theme. Checkable button: click or Space toggles it;
// toggled(bool) reports every change, clicked(bool) only the user's.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void animateTo(bool checked);

    QVariantAnimation m_thumb; // 0 = off position, 1 = on position
};

// A row with a title, an optional subtitle and a switch at its end. The whole row is one
// checkable button: a click anywhere on it, Space, Return or Enter toggles it. toggled(bool)
// reports every change, clicked(bool) only the user's.
class SwitchRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchRow(const QString& title, const QString& subtitle = {},
                       QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QString title() const;
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    UiLabel* m_title;
    UiLabel* m_subtitle;
    ToggleSwitch* m_switch;
};

} // namespace tarvelin
