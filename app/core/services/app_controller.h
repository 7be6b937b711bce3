#pragma once

#include "app/core/models/app_settings.h"
#include "app/core/models/game_record.h"
#include "app/core/models/player_profile.h"
#include "app/core/services/storage_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <optional>

namespace tarvelin {

class Clock;

// True for an address that points at a local or private-network server: blank, localhost,
// 127.0.0.1, 0.0.0.0, 192.168.*, 10.*, or 172.16-31.*.* (host part of the parsed address).
bool isOldLocalTarvelinServer(const QString& address);

// initialize could not finish. part() says which stored data failed: the database (opening it,
// reading the profile or the history) or the settings (saving a replaced server address). The
// message is the store's.
class InitializeError : public Error {
public:
    enum class Part { Database, Settings };
    InitializeError(Part part, const std::string& message)
        : Error(message)
        , m_part(part) {}
    Part part() const { return m_part; }
    std::string describe() const override {
        return (m_part == Part::Database ? "Database: " : "Settings: ") + message();
    }

private:
    Part m_part;
};

// The single holder of the profile, the settings and the history. Every change goes through
// it: the in-memory value is replaced first, then persisted, then changed() is emitted. When
// persisting fails the error reaches the caller and no change is announced.
class AppController : public QObject {
    Q_OBJECT
public:
    AppController(StorageService& storage, const Clock& clock, QObject* parent = nullptr);

    StorageService& storage() const { return m_storage; }
    // The App's time source: everything the App dates or times reads it.
    const Clock& clock() const { return m_clock; }
    const std::optional<PlayerProfile>& profile() const { return m_profile; }
    const AppSettings& settings() const { return m_settings; }
    // Newest first. A snapshot: later changes build a new list.
    const QList<GameRecord>& history() const { return m_history; }

    // Loads profile, settings and history, replaces an old local server address (and saves
    // that at once), sorts the history newest first, announces once. Fails with
    // InitializeError when the database or a row cannot be read or the settings not saved.
    QCoro::Task<> initialize();
    // Trims the name; fewer than 2 UTF-16 code units fail with InvalidArgumentError.
    // Creates the profile on first use, otherwise renames it keeping everything else.
    QCoro::Task<> createOrRenameProfile(QString name);
    QCoro::Task<> updateSettings(AppSettings settings);
    QCoro::Task<> addRecord(GameRecord record);
    QCoro::Task<> clearHistory();
    // Rated: updates and saves the profile (a profile must exist). Unrated: changes nothing.
    QCoro::Task<RatingChange> applyRatingResult(int opponentRating, bool rated, double score);
    // The stored positions of a history record (see GameRecord).
    QCoro::Task<std::vector<Json>> loadPositions(GameRecord record);

    int totalGames() const { return static_cast<int>(m_history.size()); }
    int wins() const { return countResult(QStringLiteral("win")); }
    int losses() const { return countResult(QStringLiteral("loss")); }
    int draws() const { return countResult(QStringLiteral("draw")); }

Q_SIGNALS:
    void changed();

private:
    int countResult(const QString& result) const;

    StorageService& m_storage;
    const Clock& m_clock;
    std::optional<PlayerProfile> m_profile;
    AppSettings m_settings;
    QList<GameRecord> m_history;
};

} // namespace tarvelin
