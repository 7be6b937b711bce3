#pragma once

#include <QWidget>

class QLineEdit;

namespace tarvelin {

class UiLabel;
class FieldBox;

// A one-line text input with a label above it, a hint inside it while empty, optional leading
// icon and suffix, and below it either a helper line or, when set, an error text. A length
// limit counts user-perceived characters (an emoji is one); typing or pasting beyond it keeps
// only the characters that fit. The counter "n/limit" is shown unless hidden.
// The widget forwards keyboard focus to its line edit.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& label = {}, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setLabel(const QString& label);
    void setHint(const QString& hint);
    void setHelperText(const QString& helper);
    // An empty text clears the error.
    void setErrorText(const QString& error);
    QString errorText() const { return m_error; }
    void setSuffix(const QString& suffix);
    void setLeadingIcon(const QString& svgPath);

    // 0 means no limit.
    void setMaxLength(int characters, bool showCounter = true);
    int maxLength() const { return m_maxLength; }
    // Length in user-perceived characters.
    int length() const;
    // "n/limit", or empty when there is no counter.
    QString counterText() const;

    QLineEdit* lineEdit() const { return m_edit; }

    // Number of user-perceived characters (grapheme clusters) of text.
    static int characterCount(const QString& text);

Q_SIGNALS:
    void textChanged(const QString& text);
    // Return or Enter in the field.
    void submitted(const QString& text);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void onTextChanged(const QString& text);
    void updateSupportLine();
    void applyTheme();

    UiLabel* m_label;
    FieldBox* m_box;
    QLineEdit* m_edit;
    UiLabel* m_suffix;
    UiLabel* m_support;
    UiLabel* m_counter;
    QString m_helper;
    QString m_error;
    int m_maxLength = 0;
    bool m_showCounter = false;
    bool m_truncating = false;
};

} // namespace tarvelin
