/*
 * Wraps SQLite's C calls so that a failed result code becomes a SqliteError. A Database owns the
 * connection and must outlive the Statement and Transaction objects, which hold references to it.
 * A statement is bound, stepped, read column by column while a row is current, and reset before it
 * is bound again.
 */
#include "Sqlite.h"

#include <sqlite3.h>

namespace history {
namespace {

// The message belongs to the connection's latest call, so it is fetched before any other call can
// replace it.
[[noreturn]] void Raise(sqlite3* db, int code) {
    throw SqliteError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

void Check(sqlite3* db, int code) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
        Raise(db, code);
}

}  // namespace

bool SqliteError::damaged() const {
    // The connection reports extended codes, whose low byte is the primary one:
    // SQLITE_CORRUPT_VTAB, 267, gives 11, SQLITE_CORRUPT.
    const int primary = code_ & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

Database::Database(const std::string& path) {
    const int code =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                            SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX,
                        nullptr);
    if (code != SQLITE_OK) {
        // A failed open can still leave a handle. Its message is copied before the close frees it,
        // and the close happens here because a throwing constructor never reaches the destructor.
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(code, why);
    }
    constexpr int kBusyMs = 10000;
    sqlite3_busy_timeout(db_, kBusyMs);
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

void Database::execute(const char* sql) {
    Check(db_, sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
    Check(db.handle(), sqlite3_prepare_v2(db.handle(), sql, -1, &statement_, nullptr));
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement& Statement::bind(int at, std::int64_t value) {
    Check(db_.handle(), sqlite3_bind_int64(statement_, at, value));
    return *this;
}

Statement& Statement::bind(int at, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement runs.
    // A view with a null data pointer binds NULL, not empty text.
    Check(db_.handle(), sqlite3_bind_text(statement_, at, text.data(),
                                          static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bindBlob(int at, std::string_view bytes) {
    Check(db_.handle(), sqlite3_bind_blob(statement_, at, bytes.data(),
                                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int at, std::optional<std::int64_t> value) {
    if (value)
        return bind(at, *value);
    Check(db_.handle(), sqlite3_bind_null(statement_, at));
    return *this;
}

bool Statement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    Raise(db_.handle(), code);
}

void Statement::run() {
    while (step()) {
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    reset();
}

void Statement::reset() {
    // Each use binds every parameter anew.
    sqlite3_reset(statement_);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
    // Asked first because sqlite3_column_int64 turns NULL into 0.
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

std::string Statement::text(int column) const {
    // The pointer is fetched before the size, the order SQLite advises. Taking the size keeps
    // embedded zero bytes; NULL and an empty blob both give an empty string.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

Transaction::Transaction(Database& db) : db_(db) {
    db_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) {
        // An exception must not leave the destructor, which may run while another one is
        // unwinding.
        try {
            db_.execute("ROLLBACK");
        } catch (const SqliteError&) {
            // A failed statement may have rolled back already.
        }
    }
}

void Transaction::commit() {
    db_.execute("COMMIT");
    // Set only after COMMIT succeeds, so a commit that raises is still rolled back by the
    // destructor.
    done_ = true;
}

}  // namespace history
