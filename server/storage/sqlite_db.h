#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvelin::server {

// A failed database operation: the message names the operation and SQLite's reason.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement; values are always bound as parameters (numbered from 1).
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    // Runs one step: true while a row is ready to read. Resets itself when done.
    bool step();
    // Runs the statement to its end.
    void run();

    bool isInt(int column) const;
    bool isText(int column) const;
    std::int64_t intAt(int column) const;
    std::string textAt(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// An open SQLite database file.
class Database {
public:
    // Opens or creates the file.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);
    std::int64_t lastInsertId() const;
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

} // namespace tarvelin::server
