// The history lies in the user's data folder, where anything may damage
// it: whatever bytes the file holds, opening it gives a history that keeps
// a run, or one started anew beside the old file moved aside, or a refusal
// in words; never a crash. A file whose damage SQLite's reads do not
// notice (only its full check does) may give back what it likes; one that
// passes the check gives the run back, and forgets it when asked. A file
// of an older schema is brought up to date on the way.

#include <cstdint>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "HistoryStore.h"

namespace {

// Whether SQLite's own check finds the file at `path` sound.
bool PassesCheck(const std::string& path) {
    sqlite3* db = nullptr;
    bool sound = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        // The full check: it also finds an index that differs from its table.
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(check, 0);
            sound = text && std::string(reinterpret_cast<const char*>(text)) == "ok";
        }
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return sound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& file : std::filesystem::directory_iterator(FuzzScratchDir()))
        std::filesystem::remove_all(file.path());
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool sound = PassesCheck(FuzzWriteFile("check.sqlite", bytes));
    const std::string path = FuzzWriteFile("verlauf.sqlite", bytes);

    history::RunRecord run;
    run.startedUtc = 1'766'000'000;
    run.network = {"Fuzz", "fuzz", "Fuzz-WLAN"};
    run.method = "dns";
    nameserver::TestRunView::EntryResult entry;
    entry.entry = "9.9.9.9";
    entry.status = nameserver::TestRunView::EntryStatus::Answered;
    entry.ms = entry.minMs = entry.maxMs = 11;
    entry.rounds = 1;
    run.entries = {entry, entry};
    run.entries[1].entry = "1.1.1.1";
    run.dns1 = "9.9.9.9";
    run.dns2 = "1.1.1.1";
    try {
        history::HistoryStore store(path);
        const std::int64_t id = store.store(run, 3);
        bool found = false;
        for (const auto& kept : store.runs("fuzz"))
            found |= kept.id == id && kept.entries == 2 && kept.dns1 == "9.9.9.9";
        // Found damaged only on reading, the file is moved aside then.
        FUZZ_CHECK(found || store.movedAside() || !sound);
        FUZZ_CHECK(!store.points("1.1.1.1", "Fuzz").empty() || store.movedAside() || !sound);
        FUZZ_CHECK(store.pastRuns("fuzz", "dns", 0).size() <= 3);
        // Every run reads back whole, whatever numbers a changed file holds.
        for (const auto& kept : store.runs()) {
            const auto whole = store.run(kept.id);
            if (whole && kept.id == id && sound && !store.movedAside())
                FUZZ_CHECK(whole->entries.size() == 2 && whole->entries[0].entry == "9.9.9.9" &&
                           whole->network.ssid == "Fuzz-WLAN");
        }
        (void)store.networks();
        store.forget("fuzz");
        FUZZ_CHECK(store.runs("fuzz").empty() || !sound);
        if (const auto& aside = store.movedAside())
            FUZZ_CHECK(std::filesystem::exists(*aside));
    } catch (const history::HistoryError&) {
        // Told in words; the run goes on without a history.
    }
    return 0;
}
