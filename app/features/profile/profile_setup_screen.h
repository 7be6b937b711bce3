#pragma once

#include "platform/ui/navigator.h"

#include <QCoro/QCoroTask>

namespace tarvelin {

class Button;
class TextField;

// The first-run screen: creates the local player's profile from a name. It does not navigate:
// once the controller holds a profile, the app frame replaces it with the root screen.
class ProfileSetupScreen : public Screen {
    Q_OBJECT
public:
    explicit ProfileSetupScreen(QWidget* parent = nullptr);

    TextField* nameField() const { return m_name; }
    Button* createButton() const { return m_create; }
    bool isSaving() const { return m_saving; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    // Creates the profile from the field's text; a refused name shows the refusal under the
    // field. Every save clears the saving flag when it ends.
    QCoro::Task<> save();
    void startSave();
    void setSaving(bool saving);

    TextField* m_name;
    Button* m_create;
    bool m_saving = false;
    bool m_focusedOnce = false;
};

} // namespace tarvelin
