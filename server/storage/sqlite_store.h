#pragma once

#include "server/core/store.h"
#include "server/storage/sqlite_db.h"

#include <filesystem>

namespace tarvelin::server {

// The store in one SQLite file in write-ahead-log mode. A commit is in the log before the
// reply goes out, so a process killed at any moment keeps every acknowledged change (a power
// loss may cost the last moments; the log is synced at checkpoints).
class SqliteStore final : public Store {
public:
    static constexpr const char* FileName = "tarvelin-server.sqlite3";

    // Opens or creates the database file. Throws StorageError when it cannot, or when the file
    // was written by a newer version of the server.
    explicit SqliteStore(const std::filesystem::path& file);

    StoredState load() override;
    void atomically(const std::function<void()>& writes) override;
    void putPlayer(const PlayerRecord& player) override;
    void deletePlayer(const std::string& privateId) override;
    void putInvitation(const InvitationRecord& invitation) override;
    void deleteInvitation(const std::string& id) override;
    void putGame(const GameRecord& game) override;
    void deleteGame(const std::string& id) override;
    std::int64_t appendEntry(const std::string& feed, Millis createdAt,
                             const std::string& body) override;
    void deleteEntries(const std::vector<std::int64_t>& seqs) override;

private:
    // Brings the schema up to date; runs before the statements are prepared.
    static bool migrate(Database& db);

    Database m_db;
    bool m_migrated;
    Statement m_putPlayer;
    Statement m_deletePlayer;
    Statement m_putInvitation;
    Statement m_deleteInvitation;
    Statement m_putGame;
    Statement m_deleteGame;
    Statement m_deleteFeed;
    Statement m_appendEntry;
    Statement m_deleteEntry;
    bool m_inTransaction = false;
};

} // namespace tarvelin::server
