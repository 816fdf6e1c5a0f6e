// The history lies in the user's data folder, where anything may damage
// it: whatever bytes the file holds, opening it gives a history that keeps
// a run and gives it back, or one started anew beside the old file moved
// aside, or a refusal in words; never a crash, never a run half kept.

#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "HistoryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& file : std::filesystem::directory_iterator(FuzzScratchDir()))
        std::filesystem::remove_all(file.path());
    const std::string path = FuzzWriteFile(
        "verlauf.sqlite", std::string_view(reinterpret_cast<const char*>(data), size));

    history::RunRecord run;
    run.startedUtc = 1'766'000'000;
    run.network = {"Fuzz", "fuzz"};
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
        FUZZ_CHECK(found || store.movedAside());
        FUZZ_CHECK(!store.points("1.1.1.1", "Fuzz").empty() || store.movedAside());
        FUZZ_CHECK(store.pastRuns("fuzz", "dns", 0).size() <= 3);
        if (const auto& aside = store.movedAside())
            FUZZ_CHECK(std::filesystem::exists(*aside));
    } catch (const history::HistoryError&) {
        // Told in words; the run goes on without a history.
    }
    return 0;
}
