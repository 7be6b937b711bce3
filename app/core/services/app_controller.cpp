/*
 * Holds the profile, settings and history in memory and keeps them in step with StorageService.
 * Each coroutine replaces the in-memory value, awaits the save, then emits changed(). initialize
 * must run first to fill the state from the store; until then the profile is empty and the
 * settings and history are defaults. isOldLocalTarvelinServer, built on hostOf, lets initialize
 * swap a saved private-network server address for the public default. After every await, a
 * QPointer check stops the coroutine if the controller was deleted meanwhile.
 */
#include "app/core/services/app_controller.h"

#include "app/core/services/rating.h"
#include "platform/base/clock.h"
#include "platform/base/uuid.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace tarvelin {

namespace {

// The host part of a URI as written: the authority after "//" without user info and port.
// Text without an authority (such as "localhost:8080", read as a scheme and a path) has none.
QString hostOf(const QString& uri) {
    // An optional scheme, then "//", then everything up to the first "/", "?" or "#". The pattern
    // is case-sensitive; its only caller passes lowercased text.
    static const QRegularExpression authority(
        QStringLiteral("^(?:[a-z][a-z0-9+.\\-]*:)?//([^/?#]*)"));
    const QRegularExpressionMatch match = authority.match(uri);
    if (!match.hasMatch())
        return {};
    QString host = match.captured(1);
    // Drops the user info. lastIndexOf gives -1 when there is no "@", so mid(0) keeps the whole
    // authority.
    host = host.mid(host.lastIndexOf(QLatin1Char('@')) + 1);
    // An IPv6 literal keeps its brackets and loses only the port, e.g. "[::1]:80" gives "[::1]".
    if (host.startsWith(QLatin1Char('[')))
        return host.left(host.indexOf(QLatin1Char(']')) + 1);
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    return colon < 0 ? host : host.left(colon);
}

} // namespace

bool isOldLocalTarvelinServer(const QString& address) {
    const QString text = address.trimmed().toLower();
    // Empty or whitespace-only text counts as old, so a blank setting is replaced too.
    if (text.isEmpty())
        return true;
    // Text without "//", such as "localhost:8080", gives an empty host, which then fails every
    // check below and gives false.
    const QString host = hostOf(text);
    if (host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1") ||
        host == QStringLiteral("0.0.0.0"))
        return true;
    if (host.startsWith(QStringLiteral("192.168.")) || host.startsWith(QStringLiteral("10.")))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() == 4 && parts[0] == QStringLiteral("172")) {
        bool ok = false;
        const int second = parts[1].toInt(&ok);
        return ok && second >= 16 && second <= 31;
    }
    return false;
}

AppController::AppController(StorageService& storage, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_clock(clock) {}

QCoro::Task<> AppController::initialize() {
    using Part = InitializeError::Part;
    // Cleared if the controller is destroyed while a co_await is suspended; each resumption checks
    // it before touching members.
    QPointer self(this);
    try {
        // Read failures of the profile and the history are rewrapped as Database errors;
        // loadSettings is awaited without a wrapper, so its exceptions reach the caller as thrown.
        m_profile = co_await m_storage.loadProfile();
    } catch (const std::exception& e) {
        throw InitializeError(Part::Database, e.what());
    }
    if (!self)
        co_return;
    m_settings = co_await m_storage.loadSettings();
    if (!self)
        co_return;
    if (isOldLocalTarvelinServer(m_settings.serverUrl)) {
        // Saved at once so the next start reads the new address; a failed save is reported as a
        // Settings error, with the new address already in memory.
        m_settings.serverUrl = defaultServerUrl();
        try {
            co_await m_storage.saveSettings(m_settings);
        } catch (const std::exception& e) {
            throw InitializeError(Part::Settings, e.what());
        }
        if (!self)
            co_return;
    }
    QList<GameRecord> history;
    try {
        history = co_await m_storage.loadHistory();
    } catch (const std::exception& e) {
        throw InitializeError(Part::Database, e.what());
    }
    if (!self)
        co_return;
    // Newest finishedAt first; stable_sort keeps the stored order among records that finished at
    // the same time.
    std::stable_sort(history.begin(), history.end(), [](const GameRecord& a, const GameRecord& b) {
        return a.finishedAt > b.finishedAt;
    });
    m_history = std::move(history);
    // Emitted once, only after the profile, settings and history are all in place.
    Q_EMIT changed();
}

QCoro::Task<> AppController::createOrRenameProfile(QString name) {
    const QString trimmed = name.trimmed();
    // Counted in UTF-16 code units after trimming, so " a " fails and "ab" passes.
    if (trimmed.size() < 2)
        throw InvalidArgumentError("Имя должно быть длиннее одного символа");
    if (m_profile)
        m_profile = m_profile->withName(trimmed);
    else
        m_profile = PlayerProfile(newUuidV4(), trimmed, m_clock.now());
    QPointer self(this);
    // The profile in memory is already replaced; a failing save propagates out and changed() is
    // not emitted, but the new value stays.
    co_await m_storage.saveProfile(*m_profile);
    if (!self)
        co_return;
    Q_EMIT changed();
}

QCoro::Task<> AppController::updateSettings(AppSettings settings) {
    m_settings = std::move(settings);
    QPointer self(this);
    co_await m_storage.saveSettings(m_settings);
    if (!self)
        co_return;
    Q_EMIT changed();
}

QCoro::Task<> AppController::addRecord(GameRecord record) {
    QList<GameRecord> history;
    history.reserve(m_history.size() + 1);
    // The new record goes in front, which keeps the newest-first order without sorting again.
    history.append(std::move(record));
    history.append(m_history);
    m_history = std::move(history);
    QPointer self(this);
    // The whole history is written each time, not just the new record.
    co_await m_storage.saveHistory(m_history);
    if (!self)
        co_return;
    Q_EMIT changed();
}

QCoro::Task<> AppController::clearHistory() {
    m_history = QList<GameRecord>();
    QPointer self(this);
    co_await m_storage.saveHistory(m_history);
    if (!self)
        co_return;
    Q_EMIT changed();
}

QCoro::Task<RatingChange> AppController::applyRatingResult(int opponentRating, bool rated,
                                                           double score) {
    Q_ASSERT(m_profile);
    // Q_ASSERT stops debug builds; builds without it throw StateError instead.
    if (!m_profile)
        throw StateError("no profile to rate");
    if (!rated) {
        const int r = m_profile->rating();
        // An unrated game reports the current rating as both before and after, with delta 0, and
        // saves nothing.
        co_return RatingChange{r, r, 0};
    }
    RatedProfile result = rateGame(*m_profile, opponentRating, score);
    // Replaced before the save. If the controller is gone once the save returns, the change is
    // still returned but nothing is announced.
    m_profile = result.profile;
    QPointer self(this);
    co_await m_storage.saveProfile(*m_profile);
    if (!self)
        co_return result.change;
    Q_EMIT changed();
    co_return result.change;
}

QCoro::Task<std::vector<Json>> AppController::loadPositions(GameRecord record) {
    // A record built by a game already carries its positions and is answered without the store, as
    // a copy of the vector.
    if (record.positionsLoaded())
        co_return *record.positions;
    co_return co_await m_storage.loadPositions(record.id);
}

int AppController::countResult(const QString& result) const {
    // Compared exactly, so a result spelled otherwise is counted by none of wins, losses or draws,
    // though totalGames still counts it.
    return static_cast<int>(std::count_if(m_history.begin(), m_history.end(),
                                          [&](const GameRecord& r) { return r.result == result; }));
}

} // namespace tarvelin
