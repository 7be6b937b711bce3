/*
 * Plays two bundled sounds through one QSoundEffect each, created and given its source on first
 * play and owned by the Feedback object as a QObject child; m_effects holds them by indexOf and
 * stays null until first use.
 */
#include "platform/feedback/feedback.h"

namespace tarvelin {

namespace {

// Slot in m_effects: 0 for Click, 1 for Alert.
std::size_t indexOf(Feedback::Sound sound) {
    return sound == Feedback::Sound::Click ? 0 : 1;
}

} // namespace

Feedback::Feedback(QObject* parent)
    : QObject(parent) {}

QUrl Feedback::sourceOf(Sound sound) {
    return QUrl(sound == Sound::Click ? QStringLiteral("qrc:/tarvelin/feedback/click.wav")
                                      : QStringLiteral("qrc:/tarvelin/feedback/alert.wav"));
}

QSoundEffect* Feedback::effect(Sound sound) {
    QSoundEffect*& slot = m_effects[indexOf(sound)];
    if (!slot) {
        slot = new QSoundEffect(this);
        slot->setSource(sourceOf(sound));
    }
    return slot;
}

void Feedback::play(Sound sound) {
    QSoundEffect* e = effect(sound);
    // A sound played again before it ends starts over.
    e->stop();
    e->play();
}

QSoundEffect::Status Feedback::status(Sound sound) const {
    const QSoundEffect* e = m_effects[indexOf(sound)];
    // A sound never played has no effect yet and reports Null.
    return e ? e->status() : QSoundEffect::Null;
}

} // namespace tarvelin
