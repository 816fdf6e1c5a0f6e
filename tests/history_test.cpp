// The history of runs in a real SQLite file in a temporary folder: a run's
// round trip, pruning, two processes at once, each damaged form, a folder
// that cannot be used; and the across-runs statement over scripted sets of
// earlier runs.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AcrossRuns.h"
#include "HistoryStore.h"
#include "TempDir.h"

using namespace testing_support;
using history::HistoryStore;
using history::PastRun;
using history::RunRecord;
using Status = nameserver::TestRunView::EntryStatus;

namespace {

// Exercises HistoryStore on real SQLite files and the statement that StateAcrossRuns makes from
// earlier runs. Small builders produce run records with fixed start times, so that the order of
// runs, pruning and the "since" limits can be worked out by hand. The store tests write records,
// often reopen the file, and read them back as networks, runs and points of one server. The
// statement is first checked on hand-made lists of past runs; the last test joins both halves by
// feeding it what the store returns.
nameserver::TestRunView::EntryResult Result(std::string entry, Status status, std::uint32_t ms) {
    nameserver::TestRunView::EntryResult result;
    result.entry = std::move(entry);
    result.status = status;
    result.ms = ms;
    // Subtracts 1 except at 0, where the unsigned value would wrap round to a huge one: 11 gives a
    // range of 10 to 13, 0 gives 0 to 2.
    result.minMs = ms - (ms > 0);
    result.maxMs = ms + 2;
    result.rounds = 3;
    result.lost = status == Status::Answered ? 0 : 3;
    result.transport = nameserver::TestRunView::Transport::Udp;
    return result;
}

// The identifier is derived from the name, so a test can ask for the same network by either.
// Without entries the run gets two answered servers at 11 and 12 ms. DNS1 and DNS2 are simply the
// first two entries, whatever their status, so the caller's order decides.
RunRecord ARun(std::int64_t started, std::string network = "Heim",
               std::vector<nameserver::TestRunView::EntryResult> entries = {}) {
    RunRecord run;
    run.startedUtc = started;
    run.durationMs = 1500;
    run.network = {network, "uuid-" + network};
    run.method = "dns";
    run.queryName = "www.wikipedia.org";
    run.rounds = 0;
    run.roundsUsed = 4;
    run.timeoutMs = 1000;
    run.listFile = "nameserver.txt";
    run.version = "0.98";
    run.entries = entries.empty() ? std::vector{Result("9.9.9.9", Status::Answered, 11),
                                                Result("1.1.1.1", Status::Answered, 12)}
                                  : std::move(entries);
    // Counts run.entries, not the parameter, which may have been moved from by now.
    run.listEntries = static_cast<int>(run.entries.size());
    run.dns1 = run.entries[0].entry;
    run.dns2 = run.entries.size() > 1 ? run.entries[1].entry : "";
    return run;
}

// Sorted, because a directory iterator gives names in no particular order.
std::vector<std::string> FilesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(dir.path()))
        names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(History, ARunComesBackAsItWasStored) {
    TempDir dir;
    const std::string path = dir.file("verlauf.sqlite");
    {
        // The block closes the store, so the checks below read what reached the file through a new
        // one.
        HistoryStore store(path);
        auto run =
            ARun(1'766'000'000, "Heim",
                 {Result("9.9.9.9", Status::Answered, 11),
                  Result("https://dns.example/dns-query", Status::Answered, 20),
                  Result("9.9.9.9", Status::Answered, 15),  // listed twice: the first counts
                  Result("192.0.2.1", Status::NoAnswer, 0), Result("kaputt", Status::Faulty, 0)});
        run.entries[1].handshakeUs = 4'200;
        store.store(run);
        // \xFC is a single byte and no valid UTF-8 here; the name must still come back byte for
        // byte and work as a search term.
        store.store(ARun(1'766'000'100, "B\xFCro"));
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    HistoryStore store(path);
    const auto networks = store.networks();
    ASSERT_EQ(networks.size(), 2u);
    EXPECT_EQ(networks[0].name, "B\xFCro");  // the one with the newest run first
    EXPECT_EQ(networks[1].id, "uuid-Heim");
    EXPECT_EQ(networks[1].runs, 1);
    // Asked by name here, and by identifier for the other network further down.
    const auto runs = store.runs("Heim");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].startedUtc, 1'766'000'000);
    EXPECT_EQ(runs[0].dns1, "9.9.9.9");
    EXPECT_EQ(runs[0].dns2, "https://dns.example/dns-query");
    EXPECT_EQ(runs[0].rounds, 0);
    EXPECT_EQ(runs[0].roundsUsed, 4);
    EXPECT_EQ(runs[0].entries, 4);
    EXPECT_EQ(store.runs().size(), 2u);
    EXPECT_EQ(store.runs("uuid-B\xFCro").size(), 1u) << "by identifier";

    // One point from each run: the duplicate at 15 ms adds none. Both runs hold 11 ms for this
    // server, so the values checked do not depend on the order of the points.
    const auto points = store.points("9.9.9.9");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].ms, 11u);
    EXPECT_EQ(points[0].minMs, 10u);
    EXPECT_EQ(points[0].maxMs, 13u);
    // A server that gave no answer still leaves a point, with its status, so a gap can be told
    // from a server that was not tested.
    const auto silent = store.points("192.0.2.1");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].status, Status::NoAnswer);
    // The limit lies between the two runs, at +0 and +100 seconds, and leaves the later one.
    EXPECT_TRUE(store.points("9.9.9.9", {}, 1'766'000'050).size() == 1) << "since";
}

// A run read back for the results window: every kept field, its entries
// in the list's order even where earlier runs stored them in another.
TEST(History, AStoredRunReadsBackWholeInListOrder) {
    TempDir dir;
    HistoryStore store(dir.file("verlauf.sqlite"));
    store.store(
        ARun(1'766'000'000, "Heim",
             {Result("192.0.2.1", Status::Answered, 30), Result("9.9.9.9", Status::Answered, 11)}));
    auto later = ARun(
        1'766'000'100, "Heim",
        {Result("9.9.9.9", Status::Answered, 11), Result("tls://dns.example", Status::TlsFailed, 0),
         Result("192.0.2.1", Status::Answered, 14)});
    later.network.ssid = "Caf\xC3\xA9-WLAN";
    later.entries[0].connectUs = 800;
    later.entries[0].handshakeUs = 4'200;
    later.entries[0].uncachedMs = 25u;
    later.entries[0].dnssec = nameserver::DnssecVerdict::Validates;
    later.entries[1].transport = nameserver::TestRunView::Transport::Dot;
    later.confidence = "DNS1 ist sicher schneller.";
    later.intercepted = true;
    const std::int64_t id = store.store(later);

    const auto run = store.run(id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->startedUtc, 1'766'000'100);
    EXPECT_EQ(run->durationMs, 1500);
    EXPECT_EQ(run->network.name, "Heim");
    EXPECT_EQ(run->network.ssid, "Caf\xC3\xA9-WLAN");
    EXPECT_EQ(run->method, "dns");
    EXPECT_EQ(run->queryName, "www.wikipedia.org");
    EXPECT_EQ(run->rounds, 0);
    EXPECT_EQ(run->timeoutMs, 1000);
    EXPECT_EQ(run->dns1, "9.9.9.9");
    EXPECT_EQ(run->dns2, "tls://dns.example");
    EXPECT_EQ(run->confidence, "DNS1 ist sicher schneller.");
    EXPECT_TRUE(run->intercepted);
    std::vector<std::string> order;
    for (const auto& entry : run->entries)
        order.push_back(entry.entry);
    EXPECT_EQ(order, (std::vector<std::string>{"9.9.9.9", "tls://dns.example", "192.0.2.1"}));
    const auto& first = run->entries[0];
    EXPECT_EQ(first.ms, 11u);
    EXPECT_EQ(first.minMs, 10u);
    EXPECT_EQ(first.maxMs, 13u);
    EXPECT_EQ(first.rounds, 3);
    EXPECT_EQ(*first.connectUs, 800u);
    EXPECT_EQ(*first.handshakeUs, 4'200u);
    EXPECT_EQ(*first.uncachedMs, 25u);
    EXPECT_EQ(first.dnssec, nameserver::DnssecVerdict::Validates);
    EXPECT_EQ(run->entries[1].status, Status::TlsFailed);
    EXPECT_EQ(run->entries[1].transport, nameserver::TestRunView::Transport::Dot);
    EXPECT_FALSE(run->entries[1].connectUs);
    EXPECT_EQ(store.networks()[0].ssid, "Caf\xC3\xA9-WLAN");
    EXPECT_FALSE(store.run(id + 1)) << "no such run";
}

// A history that the first version of the schema wrote: its runs stay
// readable, and new runs keep what the later version adds.
TEST(History, AFileOfTheFirstSchemaIsMigrated) {
    constexpr const char* kVersion1 = R"sql(
CREATE TABLE networks (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, name TEXT NOT NULL);
CREATE TABLE entries (id INTEGER PRIMARY KEY, text BLOB NOT NULL UNIQUE);
CREATE TABLE runs (id INTEGER PRIMARY KEY, network INTEGER NOT NULL REFERENCES networks(id),
    started INTEGER NOT NULL, duration_ms INTEGER NOT NULL, method TEXT NOT NULL,
    query TEXT NOT NULL, rounds INTEGER NOT NULL, rounds_used INTEGER NOT NULL,
    timeout_ms INTEGER NOT NULL, list_file BLOB NOT NULL, list_entries INTEGER NOT NULL,
    dns1 INTEGER REFERENCES entries(id), dns2 INTEGER REFERENCES entries(id),
    confidence BLOB NOT NULL, intercepted INTEGER NOT NULL, version TEXT NOT NULL);
CREATE INDEX runs_by_network ON runs(network, started);
CREATE TABLE results (run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    entry INTEGER NOT NULL REFERENCES entries(id), status INTEGER NOT NULL, ms INTEGER,
    min_ms INTEGER, max_ms INTEGER, lost INTEGER NOT NULL, asked INTEGER NOT NULL,
    transport INTEGER NOT NULL, connect_us INTEGER, handshake_us INTEGER, uncached_ms INTEGER,
    dnssec INTEGER NOT NULL, PRIMARY KEY (run, entry)) WITHOUT ROWID;
CREATE INDEX results_by_entry ON results(entry);
INSERT INTO networks VALUES (1, 'uuid-Heim', 'Heim');
INSERT INTO entries VALUES (1, CAST('9.9.9.9' AS BLOB)), (2, CAST('1.1.1.1' AS BLOB));
INSERT INTO runs VALUES (1, 1, 1766000000, 900, 'icmp', '', 3, 3, 100, CAST('nameserver.txt' AS
    BLOB), 2, 1, 2, CAST('' AS BLOB), 0, '0.98');
INSERT INTO results VALUES (1, 1, 0, 11, 10, 12, 0, 3, 4, NULL, NULL, NULL, 0),
    (1, 2, 0, 13, 12, 15, 0, 3, 4, NULL, NULL, NULL, 0);
PRAGMA user_version = 1;
)sql";
    TempDir dir;
    const std::string path = dir.file("verlauf.sqlite");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, kVersion1, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);

    HistoryStore store(path);
    EXPECT_FALSE(store.movedAside()) << "an older history is ours";
    const auto old = store.run(1);
    ASSERT_TRUE(old);
    ASSERT_EQ(old->entries.size(), 2u);
    EXPECT_EQ(old->entries[0].entry, "9.9.9.9");
    EXPECT_EQ(old->entries[1].ms, 13u);
    EXPECT_EQ(old->method, "icmp");
    auto next = ARun(1'766'000'100);
    next.network.ssid = "Heim-WLAN";
    store.store(next);
    EXPECT_EQ(store.runs("Heim").size(), 2u);
    EXPECT_EQ(store.networks()[0].ssid, "Heim-WLAN");

    sqlite3_open(path.c_str(), &raw);
    sqlite3_stmt* version = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &version, nullptr);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), 2);
    sqlite3_finalize(version);
    sqlite3_close(raw);
}

TEST(History, ANetworkKeepsItsNewestRunsOnly) {
    TempDir dir;
    HistoryStore store(dir.file("verlauf.sqlite"));
    for (int i = 0; i < 5; ++i)
        store.store(ARun(1'766'000'000 + i), 3);
    store.store(ARun(1'766'000'000, "Anderes"), 3);
    const auto runs = store.runs("Heim");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs.front().startedUtc, 1'766'000'004);
    EXPECT_EQ(runs.back().startedUtc, 1'766'000'002);
    EXPECT_EQ(store.runs("Anderes").size(), 1u) << "another network's runs stay";
    auto only =
        ARun(1'766'000'010, "Heim",
             {Result("192.0.2.77", Status::Answered, 5), Result("9.9.9.9", Status::Answered, 11)});
    store.store(only, 3);
    EXPECT_EQ(store.forget("Heim"), 3);
    EXPECT_TRUE(store.runs("Heim").empty());
    ASSERT_EQ(store.runs().size(), 1u);
    // The other network's run stays whole; what only the forgotten runs
    // named is gone with them.
    const auto other = store.run(store.runs().front().id);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->entries.size(), 2u);
    EXPECT_EQ(store.points("9.9.9.9").size(), 1u);
    EXPECT_TRUE(store.points("192.0.2.77").empty());
    sqlite3* raw = nullptr;
    sqlite3_open(dir.file("verlauf.sqlite").c_str(), &raw);
    sqlite3_stmt* left = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM entries WHERE text = CAST('192.0.2.77' AS BLOB)",
                       -1, &left, nullptr);
    ASSERT_EQ(sqlite3_step(left), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(left, 0), 0) << "a forgotten entry's text stays behind";
    sqlite3_finalize(left);
    sqlite3_prepare_v2(raw, "PRAGMA foreign_key_check", -1, &left, nullptr);
    EXPECT_EQ(sqlite3_step(left), SQLITE_DONE) << "a row refers to one that is gone";
    sqlite3_finalize(left);
    sqlite3_close(raw);
}

TEST(History, TwoProcessesStoringAtOnceBothLand) {
    TempDir dir;
    const std::string path = dir.file("verlauf.sqlite");
    { HistoryStore create(path); }
    // The store above is opened and closed before the fork: the file then exists, so the children
    // compete in storing and not in creating it, and no SQLite connection is carried into a child
    // process, which SQLite does not allow.
    constexpr int kRuns = 25;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must end in _exit on both paths. Returning or throwing out of here would
            // let it carry on with the parent's test program, including the destructor of the
            // shared temporary folder. An exception becomes exit status 1 for the parent to see.
            try {
                HistoryStore store(path);
                for (int i = 0; i < kRuns; ++i)
                    store.store(ARun(1'766'000'000 + child * 1000 + i));
                ::_exit(0);
            } catch (...) {
                ::_exit(1);
            }
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        // Starts at a value that does not read as a normal exit, so a failed waitpid counts as a
        // failure too.
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HistoryStore store(path);
    // All 50 runs belong to one network, so this also needs the default number of runs kept to be
    // at least 50.
    EXPECT_EQ(store.runs().size(), 2u * kRuns);
    for (const auto& run : store.runs())
        EXPECT_EQ(run.entries, 2) << "a run was stored in part";
}

// A file that is no history of ours is kept aside, named in a message, and
// a new history starts; nothing of the old file is lost.
TEST(History, ADamagedFileIsMovedAsideAndANewOneStarted) {
    // Changes the file with SQLite alone, past HistoryStore. sqlite3_open creates a missing file,
    // which is how the foreign schema case gets its own.
    const auto sqlite = [](const std::string& path, const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    // make receives an empty folder and must leave a file at the given path, since its size is
    // read right afterwards.
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"no SQLite file",
         [](const TempDir& dir, const std::string&) {
             dir.write("verlauf.sqlite", "Dies ist keine Datenbank, sondern ein Text.\n");
         }},
        {"truncated",
         [](const TempDir& dir, const std::string& path) {
             {
                 HistoryStore full(path);
                 // 40 runs of 60 servers are 2400 results, enough to spread the file over many
                 // pages. Half of it still begins like a database but lacks pages it refers to.
                 for (int i = 0; i < 40; ++i) {
                     std::vector<nameserver::TestRunView::EntryResult> many;
                     for (int k = 0; k < 60; ++k)
                         many.push_back(
                             Result("10.0." + std::to_string(i) + "." + std::to_string(k),
                                    Status::Answered, 10 + k));
                     full.store(ARun(1'766'000'000 + i, "Heim", many));
                 }
             }
             // A write-ahead log left behind could hold pages that the cut is meant to take away.
             std::filesystem::remove(path + "-wal");
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
             (void)dir;
         }},
        {"a foreign schema",
         [&](const TempDir&, const std::string& path) {
             sqlite(path, "CREATE TABLE kunden(name TEXT); INSERT INTO kunden VALUES('x');");
         }},
        {"a newer version",
         [&](const TempDir&, const std::string& path) {
             { HistoryStore ours(path); }
             // The file is intact and has the store's own tables; the version number alone must be
             // enough to have it set aside.
             sqlite(path, "PRAGMA user_version = 99;");
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("verlauf.sqlite");
        c.make(dir, path);
        // Taken before the store touches the file; the same size under the new name shows that it
        // was moved whole.
        const auto before = std::filesystem::file_size(path);
        std::optional<std::string> aside;
        try {
            HistoryStore store(path);
            store.store(ARun(1'766'100'000));
            aside = store.movedAside();
            // Just the run stored here: nothing is taken over from the old file, not even from the
            // truncated one that held 40 runs.
            EXPECT_EQ(store.runs().size(), 1u) << c.what;
        } catch (const history::HistoryError& error) {
            ADD_FAILURE() << c.what << ": " << error.what();
            continue;
        }
        ASSERT_TRUE(aside) << c.what;
        EXPECT_EQ(aside->rfind(path + ".defekt-", 0), 0u) << *aside;
        // The literal serves for its length alone: the name must end in ".defekt-" and 15
        // characters of date and time, whose value is left open.
        EXPECT_EQ(aside->size(), path.size() + std::string(".defekt-20261218-143200").size());
        EXPECT_EQ(std::filesystem::file_size(*aside), before) << c.what;
    }
}

// A regular file stands where the path needs a folder, so opening fails even for root, whom
// permission bits would not stop.
TEST(History, AFolderThatCannotHoldItIsNamed) {
    TempDir dir;
    dir.write("kein-ordner", "");
    const std::string path = dir.file("kein-ordner/verlauf.sqlite");
    try {
        HistoryStore store(path);
        ADD_FAILURE() << "a history under a file";
    } catch (const history::HistoryError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
    // The failed attempt must leave nothing behind, neither a database nor a file moved aside.
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"kein-ordner"});
}

// The statement over scripted sets of earlier runs.
TEST(AcrossRuns, TheStatementOverEarlierRuns) {
    // Gives each past run its own id and takes the servers that answered with their times in ms; a
    // server missing from the list did not answer in that run.
    const auto run = [](std::vector<std::pair<std::string, std::uint32_t>> answered) {
        static std::int64_t id = 0;
        return PastRun{++id, std::move(answered)};
    };
    struct Case {
        const char* what;
        std::vector<PastRun> earlier;
        const char* line;  // nullptr: no statement
    };
    // In the second case b (9, 8, 7) and c (7, 9, 8) both have the median 8, and b comes first by
    // name. In the fourth, a counts once: it shares second place at 7 ms, then is fourth, then
    // does not answer. The texts are split after \xFC because the b that follows is a hex digit
    // and would be read as part of the escape.
    const std::vector<Case> cases = {
        {"two earlier runs are too few",
         {run({{"a", 5}, {"b", 6}}), run({{"a", 5}, {"b", 6}})},
         nullptr},
        {"DNS1 best in all; equal medians by entry",
         {run({{"a", 5}, {"b", 9}, {"c", 7}}), run({{"a", 4}, {"b", 8}, {"c", 9}}),
          run({{"a", 6}, {"b", 7}, {"c", 8}})},
         "Verlauf: DNS1 war in 3 von 3 L\xE4ufen in diesem Netz unter den zwei schnellsten; "
         "\xFC"
         "ber alle L\xE4ufe am schnellsten: a (Median 5 ms) und b (8 ms)."},
        {"a server that answered in fewer than half does not count",
         {run({{"a", 9}, {"z", 1}}), run({{"a", 9}, {"b", 12}}), run({{"a", 8}, {"b", 11}}),
          run({{"a", 9}, {"b", 10}})},
         "Verlauf: DNS1 war in 4 von 4 L\xE4ufen in diesem Netz unter den zwei schnellsten; "
         "\xFC"
         "ber alle L\xE4ufe am schnellsten: a (Median 9 ms) und b (11 ms)."},
        {"ties: DNS1 shares second place; equal medians by more runs",
         {run({{"x", 3}, {"a", 7}, {"b", 7}}), run({{"x", 3}, {"y", 5}, {"a", 9}, {"b", 7}}),
          run({{"x", 3}, {"y", 5}, {"b", 7}})},
         "Verlauf: DNS1 war in 1 von 3 L\xE4ufen in diesem Netz unter den zwei schnellsten; "
         "\xFC"
         "ber alle L\xE4ufe am schnellsten: x (Median 3 ms) und y (5 ms)."},
        {"nobody answered in half the runs",
         {run({{"a", 5}}), run({{"b", 5}}), run({{"c", 5}})},
         "Verlauf: DNS1 war in 1 von 3 L\xE4ufen in diesem Netz unter den zwei schnellsten; "
         "kein Server hat in der H\xE4lfte der L\xE4ufe geantwortet."},
    };
    for (const Case& c : cases) {
        // DNS1 is "a" in each case, also where it is not among the fastest.
        const auto across = history::StateAcrossRuns(c.earlier, "a");
        if (!c.line) {
            EXPECT_FALSE(across) << c.what;
            continue;
        }
        ASSERT_TRUE(across) << c.what;
        EXPECT_EQ(across->line, c.line) << c.what;
        // Counts all earlier runs, including those in which DNS1 did not answer.
        EXPECT_EQ(across->runs, static_cast<int>(c.earlier.size())) << c.what;
    }
}

// The runs that count are the earlier ones on the network by the method.
TEST(AcrossRuns, EarlierRunsComeFromTheStore) {
    TempDir dir;
    HistoryStore store(dir.file("verlauf.sqlite"));
    for (int i = 0; i < 3; ++i)
        store.store(ARun(1'766'000'000 + i));
    // Same network and a later start: the method alone must keep this run out of the three.
    auto echo = ARun(1'766'000'010);
    echo.method = "icmp";
    store.store(echo);
    store.store(ARun(1'766'000'020, "Anderes"));
    const auto earlier = store.pastRuns("uuid-Heim", "dns", 1'765'000'000);
    ASSERT_EQ(earlier.size(), 3u);
    EXPECT_EQ(earlier[0].answered.size(), 2u);
    const auto across = history::StateAcrossRuns(earlier, "9.9.9.9");
    ASSERT_TRUE(across);
    EXPECT_EQ(across->dns1Top2Runs, 3);
    ASSERT_EQ(across->best.size(), 2u);
    EXPECT_EQ(across->best[0].entry, "9.9.9.9");
    EXPECT_EQ(across->best[0].runs, 3);
    // The limit is inclusive: of the runs at +0, +1 and +2 seconds, the one starting exactly at +1
    // still counts.
    EXPECT_TRUE(store.pastRuns("uuid-Heim", "dns", 1'766'000'001).size() == 2) << "since";
}

}  // namespace
