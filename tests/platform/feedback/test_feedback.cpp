/*
 * Checks the sounds Feedback plays and that playing them is harmless. readWav walks a RIFF file
 * chunk by chunk, takes the format fields from the "fmt " chunk and the 16-bit samples from a
 * "data" chunk after it. The data-driven test holds each resource file to mono 16-bit PCM at 44100
 * Hz, a length window per sound, a loud but unclipped peak and quiet first and last samples. A
 * second test plays sounds and haptics on a fresh Feedback and waits for both effects to finish
 * loading.
 */
#include "platform/feedback/feedback.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

using namespace tarvelin;

// Lets QTest::addColumn and QFETCH carry the Sound enum in the data table.
Q_DECLARE_METATYPE(tarvelin::Feedback::Sound)

namespace {

// The parts of a PCM WAV file the checks look at.
struct Wav {
    int format = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    QList<qint16> samples;
};

// Reads a RIFF/WAVE file with a "fmt " and a "data" chunk; fails the test on anything else.
std::optional<Wav> readWav(const QByteArray& bytes) {
    // The RIFF header is 12 bytes: the tag, a 4-byte size that is not checked, and the form type.
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    Wav wav;
    bool haveFormat = false;
    qsizetype at = 12;
    // Each chunk starts with a 4-byte id and a 4-byte little-endian size; a chunk whose body runs
    // past the end makes the whole file unreadable.
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        if (body + qsizetype(size) > bytes.size()) {
            return std::nullopt;
        }
        if (id == "fmt " && size >= 16) {
            wav.format = qFromLittleEndian<quint16>(bytes.constData() + body);
            wav.channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            wav.rate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            // Offset 14 skips the byte rate and block align fields of the format chunk.
            wav.bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            haveFormat = true;
        } else if (id == "data" && haveFormat && wav.bits == 16) {
            for (quint32 i = 0; i + 1 < size; i += 2) {
                wav.samples.append(qFromLittleEndian<qint16>(bytes.constData() + body + i));
            }
            return wav;
        }
        // A chunk body of odd size is followed by one pad byte, e.g. a 9-byte chunk at 12 puts the
        // next chunk at 12 + 8 + 9 + 1 = 30.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace

class TestFeedback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void soundFilesAreShortCleanPcm_data();
    void soundFilesAreShortCleanPcm();
    void playingWithoutAudioDeviceNeitherBlocksNorFails();
};

void TestFeedback::soundFilesAreShortCleanPcm_data() {
    QTest::addColumn<Feedback::Sound>("sound");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::newRow("click") << Feedback::Sound::Click << 15 << 120;
    QTest::newRow("alert") << Feedback::Sound::Alert << 200 << 800;
}

void TestFeedback::soundFilesAreShortCleanPcm() {
    QFETCH(Feedback::Sound, sound);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    const QUrl url = Feedback::sourceOf(sound);
    // Opening ':' plus the URL's path reads the file from Qt's resource system, so the URL must
    // name a resource.
    QFile file(QLatin1Char(':') + url.path());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(url.toString()));
    const std::optional<Wav> wav = readWav(file.readAll());
    QVERIFY2(wav, "not a PCM WAV file");
    QCOMPARE(wav->format, 1);
    QCOMPARE(wav->channels, 1);
    QCOMPARE(wav->rate, 44100);
    QCOMPARE(wav->bits, 16);

    // The file is mono, so the sample count is the frame count: e.g. 4410 samples at 44100 Hz give
    // 100 ms, inside the click's 15 to 120 window; the division truncates.
    const int ms = int(wav->samples.size() * 1000 / wav->rate);
    QVERIFY2(ms >= minMs && ms <= maxMs, qPrintable(QString::number(ms)));
    int peak = 0;
    for (qint16 s : wav->samples) {
        peak = std::max(peak, std::abs(int(s)));
    }
    // 32767 / 3 is 10922 in integer arithmetic; a sample reaching full scale, of either sign,
    // counts as clipped.
    QVERIFY2(peak > 32767 / 3, "too quiet");
    QVERIFY2(peak < 32767, "clipped");
    // Starting or ending away from zero is heard as a crack.
    QVERIFY(std::abs(int(wav->samples.first())) < 330);
    QVERIFY(std::abs(int(wav->samples.last())) < 330);
}

void TestFeedback::playingWithoutAudioDeviceNeitherBlocksNorFails() {
    Feedback feedback;
    // The test expects nothing to be loaded before the first play call.
    QCOMPARE(feedback.status(Feedback::Sound::Click), QSoundEffect::Null);
    feedback.playClick();
    feedback.playClick();
    feedback.playAlert();
    feedback.selectionHaptic();
    feedback.mediumImpactHaptic();
    // Loading finishes on the event loop; Qt decodes our files whether or not a device exists.
    QVERIFY(QTest::qWaitFor([&] {
        return feedback.status(Feedback::Sound::Click) != QSoundEffect::Loading &&
               feedback.status(Feedback::Sound::Alert) != QSoundEffect::Loading;
    }));
    QCOMPARE(feedback.status(Feedback::Sound::Click), QSoundEffect::Ready);
    QCOMPARE(feedback.status(Feedback::Sound::Alert), QSoundEffect::Ready);
    // Playing once the sounds are ready must also return without blocking or throwing.
    feedback.playClick();
}

// Runs with a GUI application object, unlike the core-only one the other test files use.
QTEST_MAIN(TestFeedback)
#include "test_feedback.moc"
