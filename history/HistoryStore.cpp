#include "HistoryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "Sqlite.h"
#include "stage.h"

namespace history {
namespace {

using Status = nameserver::TestRunView::EntryStatus;
using Transport = nameserver::TestRunView::Transport;

constexpr int kSchemaVersion = 2;

// Times in milliseconds and microseconds as integers; a missing one NULL.
constexpr const char* kSchema = R"sql(
CREATE TABLE networks (
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    ssid BLOB
);
CREATE TABLE entries (
    id INTEGER PRIMARY KEY,
    text BLOB NOT NULL UNIQUE
);
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    network INTEGER NOT NULL REFERENCES networks(id),
    started INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    method TEXT NOT NULL,
    query TEXT NOT NULL,
    rounds INTEGER NOT NULL,
    rounds_used INTEGER NOT NULL,
    timeout_ms INTEGER NOT NULL,
    list_file BLOB NOT NULL,
    list_entries INTEGER NOT NULL,
    dns1 INTEGER REFERENCES entries(id),
    dns2 INTEGER REFERENCES entries(id),
    confidence BLOB NOT NULL,
    intercepted INTEGER NOT NULL,
    version TEXT NOT NULL
);
CREATE INDEX runs_by_network ON runs(network, started);
CREATE TABLE results (
    run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    entry INTEGER NOT NULL REFERENCES entries(id),
    status INTEGER NOT NULL,
    ms INTEGER,
    min_ms INTEGER,
    max_ms INTEGER,
    lost INTEGER NOT NULL,
    asked INTEGER NOT NULL,
    transport INTEGER NOT NULL,
    connect_us INTEGER,
    handshake_us INTEGER,
    uncached_ms INTEGER,
    dnssec INTEGER NOT NULL,
    place INTEGER,
    PRIMARY KEY (run, entry)
) WITHOUT ROWID;
)sql";

// From each older version to the next, in order: kMigrations[0] takes
// version 1 to 2. Version 2 keeps a Wi-Fi network's SSID and each result's
// place in its list (NULL for runs kept before), and finds an entry's
// results run by run through the results' key rather than through an index
// of their own, which cost each stored result a second insert.
constexpr const char* kMigrations[] = {
    "ALTER TABLE networks ADD COLUMN ssid BLOB;"
    "ALTER TABLE results ADD COLUMN place INTEGER;"
    "DROP INDEX IF EXISTS results_by_entry;",
};
static_assert(std::size(kMigrations) == kSchemaVersion - 1);

void SetVersion(Database& db, int version) {
    db.execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

// Whether `db` holds a history this program can use, after starting an
// empty one or bringing an older one up to date. Raises SqliteError for a
// file that is no database.
std::int64_t SchemaVersion(Database& db) {
    // Done with at once: an open statement would lock the schema against change.
    Statement version(db, "PRAGMA user_version");
    version.step();
    return version.integer(0);
}

bool UsableSchema(Database& db) {
    const std::int64_t found = SchemaVersion(db);
    if (found > kSchemaVersion)
        return false;  // a newer program's: not to be changed by this one
    if (found == 0) {
        Statement tables(db, "SELECT count(*) FROM sqlite_master");
        tables.step();
        if (tables.integer(0) != 0)
            return false;  // someone else's tables
        Transaction start(db);
        db.execute(kSchema);
        SetVersion(db, kSchemaVersion);
        start.commit();
        return true;
    }
    if (found < kSchemaVersion) {
        // One transaction, so that a second program opening the file at the
        // same time either waits or finds it migrated already.
        Transaction migrate(db);
        for (auto version = SchemaVersion(db); version < kSchemaVersion; ++version) {
            try {
                db.execute(kMigrations[version - 1]);
            } catch (const SqliteError& error) {
                if (error.damaged())
                    throw;
                return false;  // not the tables that version had
            }
        }
        SetVersion(db, kSchemaVersion);
        migrate.commit();
    }
    // Same version: the tables must be ours, as far as reading them goes.
    try {
        Statement probe(db,
                        "SELECT r.id, r.started, r.method, e.text, s.status, s.ms, s.place, "
                        "n.key, n.ssid FROM runs r, entries e, results s, networks n LIMIT 0");
        probe.step();
    } catch (const SqliteError& error) {
        if (error.damaged())
            throw;
        return false;
    }
    return true;
}

std::optional<std::int64_t> Optional(const nameserver::CompactTime& value) {
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

// A stored number as one of an enumeration's values, up to `last`; a file
// changed by hand may hold any number, which reads as `otherwise`.
template <typename Enum>
Enum Stored(std::int64_t value, Enum last, Enum otherwise) {
    return value >= 0 && value <= static_cast<std::int64_t>(last) ? static_cast<Enum>(value)
                                                                  : otherwise;
}

Status StoredStatus(std::int64_t value) {
    return Stored(value, Status::TlsFailed, Status::Faulty);
}

// Names a network filter's rows: by name or by identifier.
constexpr const char* kNetworkMatch = "(?1 IS NULL OR n.name = ?1 OR n.key = ?1)";

}  // namespace

// The name a damaged file gets, stamped in local time: the path followed by
// .defekt-20240131-154500, for example.
std::string DamagedName(const std::string& path, std::int64_t nowUtc) {
    const std::time_t now = static_cast<std::time_t>(nowUtc);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return path + ".defekt-" + stamp;
}

HistoryStore::HistoryStore(std::string path) : path_(std::move(path)) {
    // A result other than 0 is an errno value, which the message spells out.
    if (const int error = stage::CreateFolderFor(path_); error != 0)
        throw HistoryError("Der Ordner f\xFCr den Verlauf " + path_ +
                           " l\xE4sst sich nicht anlegen: " + std::strerror(error));
    // Made here, so that it is the user's alone from the start; SQLite
    // gives its journal the same mode.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes this fail if the path itself is a symbolic link. The descriptor serves just
    // to create the file and is closed again before SQLite opens it.
    if (fd < 0)
        throw HistoryError("Der Verlauf " + path_ + " l\xE4sst sich nicht \xF6" +
                           "ffnen: " + std::strerror(errno));
    ::close(fd);
    open();
}

HistoryStore::~HistoryStore() = default;

// Makes at most two attempts. A file that is damaged or has unusable tables is moved aside and a
// new one is set up in its place. Other SQLite errors raise HistoryError at once and leave the
// file where it is, and so does any failure of the second attempt.
void HistoryStore::open() {
    for (int attempt = 0;; ++attempt) {
        try {
            db_ = std::make_unique<Database>(path_);
            // SQLite has foreign keys off by default and sets them per connection. Without this,
            // deleting a run would leave its results behind, as ON DELETE CASCADE would not act.
            db_->execute("PRAGMA foreign_keys = ON");
            db_->execute("PRAGMA journal_mode = WAL");
            // With the journal, a crash loses at most the last run, never
            // the file; the sync at each commit is not worth its time.
            db_->execute("PRAGMA synchronous = NORMAL");
            if (UsableSchema(*db_))
                return;
        } catch (const SqliteError& error) {
            if (!error.damaged() || attempt > 0)
                throw HistoryError("Der Verlauf " + path_ + " l\xE4sst sich nicht \xF6" +
                                   "ffnen: " + error.what());
        }
        if (attempt > 0)
            throw HistoryError("Der Verlauf " + path_ + " l\xE4sst sich nicht neu anlegen");
        moveAside();
    }
}

void HistoryStore::moveAside() {
    // Closes the connection before its files are renamed under it. From here db_ is null until
    // open() has succeeded in connecting again.
    db_.reset();
    const std::string aside = DamagedName(path_, std::time(nullptr));
    if (::rename(path_.c_str(), aside.c_str()) != 0)
        throw HistoryError(
            "Der besch\xE4"
            "digte Verlauf " +
            path_ + " l\xE4sst sich nicht beiseitelegen: " + std::strerror(errno));
    ::rename((path_ + "-wal").c_str(), (aside + "-wal").c_str());
    ::unlink((path_ + "-shm").c_str());
    // Set once the main file has been renamed, so a caller is told of a file that exists under
    // that name.
    movedAside_ = aside;
    // Creates the replacement with the same private mode as the constructor does. With O_EXCL, a
    // file that has appeared at the path in the meantime is left as it is.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

std::int64_t HistoryStore::store(const RunRecord& run, int keep) {
    for (int attempt = 0;; ++attempt) {
        try {
            Database& db = *db_;
            Transaction transaction(db);
            Statement network(db,
                              "INSERT INTO networks(key, name, ssid) VALUES(?1, ?2, ?3) "
                              "ON CONFLICT(key) DO UPDATE SET name = excluded.name, "
                              "ssid = coalesce(excluded.ssid, ssid)");
            network.bind(1, run.network.id).bind(2, run.network.name);
            if (!run.network.ssid.empty())
                network.bindBlob(3, run.network.ssid);
            network.run();
            Statement networkId(db, "SELECT id FROM networks WHERE key = ?1");
            networkId.bind(1, run.network.id);
            networkId.step();
            const std::int64_t networkRow = networkId.integer(0);

            // The entries known already, read in one pass: a long list's
            // run would otherwise look each of them up on its own.
            std::unordered_map<std::string, std::int64_t> known;
            {
                Statement all(db, "SELECT id, text FROM entries");
                while (all.step())
                    known.emplace(all.text(1), all.integer(0));
            }
            Statement addEntry(db, "INSERT INTO entries(text) VALUES(?1)");
            const auto entryId = [&](const std::string& text) -> std::optional<std::int64_t> {
                if (text.empty())
                    return std::nullopt;
                // Looked up before anything is made: most entries are known.
                if (const auto at = known.find(text); at != known.end())
                    return at->second;
                addEntry.bindBlob(1, text).run();
                return known.emplace(text, db.lastInsertId()).first->second;
            };

            Statement addRun(
                db,
                "INSERT INTO runs(network, started, duration_ms, method, query, rounds, "
                "rounds_used, timeout_ms, list_file, list_entries, dns1, dns2, confidence, "
                "intercepted, version) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                "?13, ?14, ?15)");
            addRun.bind(1, networkRow)
                .bind(2, run.startedUtc)
                .bind(3, run.durationMs)
                .bind(4, run.method)
                .bind(5, run.queryName)
                .bind(6, std::int64_t{run.rounds})
                .bind(7, std::int64_t{run.roundsUsed})
                .bind(8, std::int64_t{run.timeoutMs})
                .bindBlob(9, run.listFile)
                .bind(10, std::int64_t{run.listEntries})
                .bind(11, entryId(run.dns1))
                .bind(12, entryId(run.dns2))
                .bindBlob(13, run.confidence)
                .bind(14, std::int64_t{run.intercepted})
                .bind(15, run.version)
                .run();
            const std::int64_t runId = db.lastInsertId();

            // An entry listed twice keeps its first result, as the ranking does.
            Statement addResult(
                db,
                "INSERT OR IGNORE INTO results(run, entry, status, ms, min_ms, max_ms, lost, "
                "asked, transport, connect_us, handshake_us, uncached_ms, dnssec, place) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
            std::int64_t place = 0;
            for (const auto& entry : run.entries) {
                const bool timed = nameserver::TestRunView::HasTime(entry.status);
                const auto time = [&](std::uint32_t ms) {
                    return timed ? std::optional<std::int64_t>(ms) : std::nullopt;
                };
                addResult.bind(1, runId)
                    .bind(2, entryId(entry.entry))
                    .bind(3, static_cast<std::int64_t>(entry.status))
                    .bind(4, time(entry.ms))
                    .bind(5, time(entry.minMs))
                    .bind(6, time(entry.maxMs))
                    .bind(7, std::int64_t{entry.lost})
                    .bind(8, std::int64_t{entry.rounds})
                    .bind(9, static_cast<std::int64_t>(entry.transport))
                    .bind(10, Optional(entry.connectUs))
                    .bind(11, Optional(entry.handshakeUs))
                    .bind(12, Optional(entry.uncachedMs))
                    .bind(13, static_cast<std::int64_t>(entry.dnssec))
                    .bind(14, place++)
                    .run();
            }

            Statement prune(db,
                            "DELETE FROM runs WHERE network = ?1 AND id NOT IN "
                            "(SELECT id FROM runs WHERE network = ?1 "
                            "ORDER BY started DESC, id DESC LIMIT ?2)");
            prune.bind(1, networkRow).bind(2, std::int64_t{std::max(keep, 1)}).run();
            transaction.commit();
            return runId;
        } catch (const SqliteError& error) {
            if (error.damaged() && attempt == 0) {
                moveAside();
                open();
                continue;
            }
            throw HistoryError("Der Lauf lie\xDF sich nicht im Verlauf " + path_ +
                               " speichern: " + error.what());
        }
    }
}

// Runs `read` and turns SQLite errors into HistoryError. On damage it sets the file aside and runs
// `read` again on the empty one, so the caller gets an empty result instead of an error. `read`
// may therefore run twice: it has to build its result from scratch and fetch db_ inside its body.
template <typename Read>
auto HistoryStore::reading(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const SqliteError& error) {
        if (!error.damaged())
            throw HistoryError("Der Verlauf " + path_ +
                               " l\xE4sst sich nicht lesen: " + error.what());
    }
    moveAside();
    open();
    return read();
}

std::vector<NetworkRuns> HistoryStore::networks(const std::optional<std::string>& network) {
    return reading([&] {
        std::vector<NetworkRuns> found;
        Statement query(*db_, (std::string("SELECT n.name, n.key, count(r.id), n.ssid "
                                           "FROM networks n "
                                           "JOIN runs r ON r.network = n.id WHERE ") +
                               kNetworkMatch + " GROUP BY n.id ORDER BY max(r.started) DESC")
                                  .c_str());
        if (network)
            query.bind(1, *network);
        while (query.step())
            found.push_back(
                {query.text(0), query.text(1), static_cast<int>(query.integer(2)), query.text(3)});
        return found;
    });
}

std::vector<StoredRun> HistoryStore::runs(const std::optional<std::string>& network,
                                          std::optional<std::int64_t> sinceUtc) {
    return reading([&] {
        std::vector<StoredRun> found;
        // The left joins keep runs whose dns1 or dns2 is NULL, which is what store() writes for an
        // empty proposal.
        Statement query(
            *db_,
            (std::string("SELECT r.id, r.started, n.name, r.method, r.query, r.rounds, "
                         "r.rounds_used, d1.text, d2.text, "
                         "(SELECT count(*) FROM results s WHERE s.run = r.id) "
                         "FROM runs r JOIN networks n ON n.id = r.network "
                         "LEFT JOIN entries d1 ON d1.id = r.dns1 LEFT JOIN entries d2 ON d2.id = "
                         "r.dns2 WHERE ") +
             kNetworkMatch +
             " AND (?2 IS NULL OR r.started >= ?2) ORDER BY r.started DESC, r.id DESC")
                .c_str());
        if (network)
            query.bind(1, *network);
        query.bind(2, sinceUtc);
        while (query.step()) {
            StoredRun run;
            run.id = query.integer(0);
            run.startedUtc = query.integer(1);
            run.network = query.text(2);
            run.method = query.text(3);
            run.query = query.text(4);
            run.rounds = static_cast<int>(query.integer(5));
            run.roundsUsed = static_cast<int>(query.integer(6));
            run.dns1 = query.text(7);
            run.dns2 = query.text(8);
            run.entries = static_cast<int>(query.integer(9));
            found.push_back(std::move(run));
        }
        return found;
    });
}

std::vector<ServerPoint> HistoryStore::points(const std::string& entry,
                                              const std::optional<std::string>& network,
                                              std::optional<std::int64_t> sinceUtc) {
    return reading([&] {
        std::vector<ServerPoint> found;
        Statement query(
            // Run by run, each result found by its key (run, entry): CROSS
            // JOIN keeps SQLite from scanning every result instead.
            *db_, (std::string("SELECT r.id, r.started, s.status, s.ms, s.min_ms, "
                               "s.max_ms FROM runs r "
                               "JOIN networks n ON n.id = r.network "
                               "CROSS JOIN results s ON s.run = r.id AND s.entry = "
                               "(SELECT id FROM entries WHERE text = ?3) "
                               "WHERE ") +
                   kNetworkMatch + " AND (?2 IS NULL OR r.started >= ?2) ORDER BY r.started, r.id")
                      .c_str());
        if (network)
            query.bind(1, *network);
        query.bind(2, sinceUtc);
        query.bindBlob(3, entry);
        while (query.step()) {
            ServerPoint point;
            point.run = query.integer(0);
            point.startedUtc = query.integer(1);
            point.status = StoredStatus(query.integer(2));
            point.ms = static_cast<std::uint32_t>(query.optionalInteger(3).value_or(0));
            point.minMs = static_cast<std::uint32_t>(query.optionalInteger(4).value_or(0));
            point.maxMs = static_cast<std::uint32_t>(query.optionalInteger(5).value_or(0));
            found.push_back(point);
        }
        return found;
    });
}

// The runs on a network by one method since a moment, inclusive, each with the entries that
// answered. The network is matched by its key alone, not by its name as in the filters above.
std::vector<PastRun> HistoryStore::pastRuns(const std::string& networkId, const std::string& method,
                                            std::int64_t sinceUtc) {
    return reading([&] {
        std::vector<PastRun> found;
        // The status is tested in the join, not in WHERE, so a run where nothing answered still
        // gives one row with NULLs and counts as a run. The order keeps a run's rows together,
        // which the grouping below relies on.
        Statement query(*db_,
                        "SELECT r.id, e.text, s.ms FROM runs r "
                        "JOIN networks n ON n.id = r.network "
                        "LEFT JOIN results s ON s.run = r.id AND s.status = ?3 "
                        "LEFT JOIN entries e ON e.id = s.entry "
                        "WHERE n.key = ?1 AND r.method = ?2 AND r.started >= ?4 "
                        "ORDER BY r.started, r.id");
        query.bind(1, networkId)
            .bind(2, method)
            .bind(3, static_cast<std::int64_t>(Status::Answered))
            .bind(4, sinceUtc);
        while (query.step()) {
            const std::int64_t id = query.integer(0);
            // A new id starts a new run. Rows (7, a, 12), (7, b, 15) and (8, NULL, NULL) give run
            // 7 with two answers and run 8 with none.
            if (found.empty() || found.back().id != id)
                found.push_back({id, {}});
            if (const auto ms = query.optionalInteger(2))
                found.back().answered.emplace_back(query.text(1), static_cast<std::uint32_t>(*ms));
        }
        return found;
    });
}

std::optional<RunRecord> HistoryStore::run(std::int64_t id) {
    return reading([&]() -> std::optional<RunRecord> {
        Statement query(*db_,
                        "SELECT r.started, r.duration_ms, n.name, n.key, n.ssid, r.method, "
                        "r.query, r.rounds, r.rounds_used, r.timeout_ms, r.list_file, "
                        "r.list_entries, d1.text, d2.text, r.confidence, r.intercepted, "
                        "r.version FROM runs r JOIN networks n ON n.id = r.network "
                        "LEFT JOIN entries d1 ON d1.id = r.dns1 "
                        "LEFT JOIN entries d2 ON d2.id = r.dns2 WHERE r.id = ?1");
        query.bind(1, id);
        if (!query.step())
            return std::nullopt;
        RunRecord run;
        run.startedUtc = query.integer(0);
        run.durationMs = query.integer(1);
        run.network = {query.text(2), query.text(3), query.text(4)};
        run.method = query.text(5);
        run.queryName = query.text(6);
        run.rounds = static_cast<int>(query.integer(7));
        run.roundsUsed = static_cast<int>(query.integer(8));
        run.timeoutMs = static_cast<int>(query.integer(9));
        run.listFile = query.text(10);
        run.listEntries = static_cast<int>(query.integer(11));
        run.dns1 = query.text(12);
        run.dns2 = query.text(13);
        run.confidence = query.text(14);
        run.intercepted = query.integer(15) != 0;
        run.version = query.text(16);

        // In the list's order; runs kept before places were kept, in the
        // order their entries were first stored.
        Statement results(*db_,
                          "SELECT e.text, s.status, s.ms, s.min_ms, s.max_ms, s.lost, s.asked, "
                          "s.transport, s.connect_us, s.handshake_us, s.uncached_ms, s.dnssec "
                          "FROM results s JOIN entries e ON e.id = s.entry WHERE s.run = ?1 "
                          "ORDER BY s.place, s.entry");
        results.bind(1, id);
        const auto time = [&](int column) {
            const auto value = results.optionalInteger(column);
            return value ? nameserver::CompactTime(static_cast<std::uint32_t>(*value))
                         : nameserver::CompactTime();
        };
        while (results.step()) {
            nameserver::TestRunView::EntryResult entry;
            entry.entry = results.text(0);
            entry.status = StoredStatus(results.integer(1));
            entry.ms = time(2).value_or(0);
            entry.minMs = time(3).value_or(0);
            entry.maxMs = time(4).value_or(0);
            entry.lost =
                static_cast<std::uint8_t>(std::clamp<std::int64_t>(results.integer(5), 0, 255));
            entry.rounds =
                static_cast<std::uint8_t>(std::clamp<std::int64_t>(results.integer(6), 0, 255));
            entry.transport = Stored(results.integer(7), Transport::DnsCrypt, Transport::None);
            entry.connectUs = time(8);
            entry.handshakeUs = time(9);
            entry.uncachedMs = time(10);
            entry.dnssec = Stored(results.integer(11), nameserver::DnssecVerdict::Unknown,
                                  nameserver::DnssecVerdict::Unknown);
            run.entries.push_back(std::move(entry));
        }
        return run;
    });
}

int HistoryStore::forget(const std::optional<std::string>& network) {
    return reading([&] {
        Database& db = *db_;
        // Deleting an entry has SQLite look for the results that name it: with
        // no index on them, a scan of every result for each entry. These
        // statements remove what refers to the rows that go, so the checks
        // are off while they run (a setting that holds outside transactions).
        db.execute("PRAGMA foreign_keys = OFF");
        struct ChecksBack {
            Database& db;
            ~ChecksBack() {
                try {
                    db.execute("PRAGMA foreign_keys = ON");
                } catch (const SqliteError&) {
                    // The connection is gone with the file.
                }
            }
        } checksBack{db};
        Transaction transaction(db);
        const std::string runsOfNetwork =
            std::string("(SELECT r.id FROM runs r JOIN networks n ON n.id = r.network WHERE ") +
            kNetworkMatch + ")";
        Statement results(db, ("DELETE FROM results WHERE run IN " + runsOfNetwork).c_str());
        Statement remove(db, ("DELETE FROM runs WHERE id IN " + runsOfNetwork).c_str());
        if (network) {
            results.bind(1, *network);
            remove.bind(1, *network);
        }
        results.run();
        remove.run();
        const int removed = db.changes();
        db.execute(
            "DELETE FROM networks WHERE id NOT IN (SELECT network FROM runs);"
            "DELETE FROM entries WHERE id NOT IN (SELECT entry FROM results) "
            "AND id NOT IN (SELECT dns1 FROM runs WHERE dns1 IS NOT NULL) "
            "AND id NOT IN (SELECT dns2 FROM runs WHERE dns2 IS NOT NULL)");
        transaction.commit();
        return removed;
    });
}

}  // namespace history
