#pragma once

// The few pieces of SQLite's C interface the history uses, each owning what
// it opens: a connection, a prepared statement, a transaction that rolls
// back unless committed. Every failure raises SqliteError with SQLite's
// own code and words.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace history {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }
    // The file is no database, or a damaged one: SQLITE_NOTADB, SQLITE_CORRUPT.
    bool damaged() const;

private:
    int code_;
};

class Database {
public:
    // Opens (or creates) the file at `path`, with a busy timeout so that a
    // second writer waits for the first. One thread uses a connection.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void execute(const char* sql);
    sqlite3* handle() const { return db_; }
    std::int64_t lastInsertId() const;
    int changes() const;

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds by position, from 1; nothing binds NULL.
    Statement& bind(int at, std::int64_t value);
    Statement& bind(int at, std::string_view text);
    Statement& bindBlob(int at, std::string_view bytes);
    Statement& bind(int at, std::optional<std::int64_t> value);
    // The next row; false once there is none.
    bool step();
    // Runs a statement that returns no row.
    void run();
    void reset();

    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;
    std::string text(int column) const;

private:
    Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE at once, so that two writers queue at the start and
// never both read before either writes; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace history
