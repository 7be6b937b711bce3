#pragma once

#include <QObject>
#include <QSoundEffect>
#include <QUrl>
#include <array>

namespace tarvelin {

// The short sounds and haptics that accompany play: a click after every move, an alert when a
// game ends, a selection haptic and a medium haptic impact. Sounds are our own WAV files played
// through Qt Multimedia; each is loaded the first time it is played. On a machine without an
// audio device playing does nothing (and never blocks). Desktops have no haptics: those calls do
// nothing. Whether feedback is wanted at all (the user's settings) is the caller's decision.
class Feedback : public QObject {
    Q_OBJECT
public:
    enum class Sound { Click, Alert };

    explicit Feedback(QObject* parent = nullptr);

    void play(Sound sound);
    void playClick() { play(Sound::Click); }
    void playAlert() { play(Sound::Alert); }
    void selectionHaptic() {}
    void mediumImpactHaptic() {}

    // The compiled-in WAV file of sound.
    static QUrl sourceOf(Sound sound);
    // Null until the sound is first played; then Loading, Ready or Error.
    QSoundEffect::Status status(Sound sound) const;

private:
    QSoundEffect* effect(Sound sound);

    std::array<QSoundEffect*, 2> m_effects{};
};

} // namespace tarvelin
