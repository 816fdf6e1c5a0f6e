// The cost of a whole "Suche DNS" through the real main window next to the
// echoes themselves. For each N it runs the test over N distinct loopback
// entries through TForm1 on the offscreen platform with the real RequestClient,
// then sends the same N echoes through the same RequestClient with no window
// (the floor), and prints one line:
//   entries=N run_s=... echo_floor_s=... ratio=... peak_rss_mb=...
// Then the largest list again with ten rounds against one, whose later
// rounds wait out their spacing in the queue while the first go out:
//   entries=65535 rounds=10 run_s=... rounds1_run_s=... ratio=... round_vs_floor=...
//       cpu_s=...
// With the argument "history", the history's cost instead: a run of 65,535
// entries without it, then keeping such a run, and a query for one entry
// over 1,000 kept runs of 1,000 entries:
//   history store entries=65535 store_s=... first_store_s=... run_s=... added_pct=...
//       peak_rss_mb=... added_rss_mb=...
//   history query runs=1000 entries=1000 points=... query_s=... file_mb=... bytes_per_result=...

#include <sys/resource.h>

#include <QAction>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Application.h"
#include "HistoryStore.h"
#include "RunKeeper.h"
#include "TempDir.h"
#include "TestRun.h"
#include "Unit1.h"
#include "engine/RequestClient.h"
#include "icmp/IcmpEchoClient.h"
#include "stage.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> LoopbackEntries(int count) {
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i) {
        const int n = i + 1;  // 127.0.0.1 onwards
        entries.push_back("127.0." + std::to_string(n / 256) + "." + std::to_string(n % 256));
    }
    return entries;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double PeakRssMb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Returns the echo floor, or nothing when the echoes do not answer (no ICMP
// rights).
std::optional<double> Measure(int count, ui::TForm1& form, const testing_support::TempDir& dir) {
    const auto entries = LoopbackEntries(count);
    std::string list;
    for (const auto& entry : entries)
        list += entry + "\r\n";
    dir.write("nameserver.txt", list);

    const auto runStart = Clock::now();
    form.Suche1->trigger();
    const double run = Seconds(Clock::now() - runStart);

    auto client = net::CreateIcmpEchoClient();
    client->setReceiveTimeout(1000);
    int answered = 0;
    const auto floorStart = Clock::now();
    for (const auto& entry : entries) {
        try {
            answered += client->ask(entry).kind == net::ReplyKind::Replied;
        } catch (const std::exception&) {
        }
    }
    const double floor = Seconds(Clock::now() - floorStart);
    if (answered != count) {
        std::printf("entries=%d: only %d echoes answered; run as root or allow ping sockets\n",
                    count, answered);
        return std::nullopt;
    }
    std::printf("entries=%d run_s=%.3f echo_floor_s=%.3f ratio=%.2f peak_rss_mb=%.1f\n", count, run,
                floor, run / floor, PeakRssMb());
    std::fflush(stdout);
    if (form.Memo1->document()->blockCount() != count + 5)
        return std::nullopt;
    return floor;
}

// A kept run of `count` answered entries, as a window run leaves it.
history::RunRecord KeptRun(int count, std::int64_t started) {
    history::RunRecord run;
    run.startedUtc = started;
    run.network = {"Bench", "bench"};
    run.method = "icmp";
    run.version = history::kProgramVersion;
    for (const auto& entry : LoopbackEntries(count)) {
        nameserver::TestRunView::EntryResult result;
        result.entry = entry;
        result.status = nameserver::TestRunView::EntryStatus::Answered;
        result.ms = result.minMs = result.maxMs = static_cast<std::uint32_t>(entry.size());
        result.rounds = 1;
        result.transport = nameserver::TestRunView::Transport::Icmp;
        run.entries.push_back(result);
    }
    run.listEntries = count;
    run.dns1 = run.entries[0].entry;
    run.dns2 = run.entries[1].entry;
    return run;
}

int MeasureHistory(const testing_support::TempDir& dir) {
    constexpr int kEntries = 65535;
    std::string list;
    for (const auto& entry : LoopbackEntries(kEntries))
        list += entry + "\r\n";
    dir.write("nameserver.txt", list);
    dir.write("lumidra.ini", "[ICMP]\r\nTimeout=1000\r\n[Verlauf]\r\nSpeichern=0\r\n");
    double run = 0;
    {
        ui::TForm1 form;
        form.show();
        const auto start = Clock::now();
        form.Suche1->trigger();
        run = Seconds(Clock::now() - start);
    }
    const double peakBefore = PeakRssMb();
    // The first run of a list stores its entries' texts too; a later one
    // refers to them.
    history::RunRecord kept = KeptRun(kEntries, 1'766'000'000);
    const auto timedStore = [&] {
        const auto start = Clock::now();
        history::HistoryStore store(dir.file("verlauf.sqlite"));
        store.store(kept);
        ++kept.startedUtc;
        return Seconds(Clock::now() - start);
    };
    const double firstStore = timedStore();
    const double storeSeconds = timedStore();
    std::printf(
        "history store entries=%d store_s=%.3f first_store_s=%.3f run_s=%.3f added_pct=%.1f "
        "peak_rss_mb=%.1f added_rss_mb=%.1f\n",
        kEntries, storeSeconds, firstStore, run, 100 * storeSeconds / run, PeakRssMb(),
        PeakRssMb() - peakBefore);
    std::fflush(stdout);

    constexpr int kRuns = 1000, kPerRun = 1000;
    const std::string path = dir.file("query.sqlite");
    {
        history::HistoryStore filling(path);
        const history::RunRecord one = KeptRun(kPerRun, 0);
        for (int i = 0; i < kRuns; ++i) {
            history::RunRecord run = one;
            run.startedUtc = 1'766'000'000 + i;
            filling.store(run, kRuns);
        }
    }
    history::HistoryStore kept1000(path);
    const auto queryStart = Clock::now();
    const auto points = kept1000.points("127.0.1.244");
    const double query = Seconds(Clock::now() - queryStart);
    // What the file holds once its journal is folded in.
    const double bytes = static_cast<double>(
        std::filesystem::file_size(path) +
        (std::filesystem::exists(path + "-wal") ? std::filesystem::file_size(path + "-wal") : 0));
    std::printf(
        "history query runs=%d entries=%d points=%zu query_s=%.3f file_mb=%.1f "
        "bytes_per_result=%.1f\n",
        kRuns, kPerRun, points.size(), query, bytes / 1e6, bytes / (double{kRuns} * kPerRun));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    nameserver::KeepLargeBlocksApart();  // as the program's main does
    ui::Application app(argc, argv);
    testing_support::TempDir dir;
    testing_support::CurrentDirectory cwd(dir.path());
    stage::SetProgramPathForTesting(dir.file("lumidra"));
    dir.write("lumidra.ini", "[ICMP]\r\nTimeout=1000\r\n");

    if (argc > 1 && std::string(argv[1]) == "history")
        return MeasureHistory(dir);
    // The runs alone: the history has a line of its own.
    dir.write("lumidra.ini", "[ICMP]\r\nTimeout=1000\r\n[Verlauf]\r\nSpeichern=0\r\n");

    std::vector<int> sizes = {1000, 10000, 65535};
    if (argc > 1)
        sizes = {std::atoi(argv[1])};
    double largestFloor = 0;
    for (const int count : sizes) {
        ui::TForm1 form;
        form.show();
        const auto floor = Measure(count, form, dir);
        if (!floor)
            return 1;
        largestFloor = *floor;
    }
    if (argc > 1)
        return 0;

    // Ten rounds against one over the same 65,535 entries.
    const auto timedRun = [&](int rounds) {
        dir.write("lumidra.ini",
                  "[ICMP]\r\nTimeout=1000\r\n[Verlauf]\r\nSpeichern=0\r\n"
                  "[Messung]\r\nDurchgaenge=" +
                      std::to_string(rounds) + "\r\n");
        ui::TForm1 form;
        form.show();
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        form.Suche1->trigger();
        const double seconds = Seconds(Clock::now() - start);
        ::getrusage(RUSAGE_SELF, &after);
        const auto cpu = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
                   (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        return std::pair(seconds, cpu(after) - cpu(before));
    };
    const auto [one, oneCpu] = timedRun(1);
    const auto [ten, tenCpu] = timedRun(10);
    (void)oneCpu;
    // A round's share of the ten against the echo floor: what the rounds
    // cost beyond the echoes themselves, apart from the run's fixed cost.
    std::printf(
        "entries=65535 rounds=10 run_s=%.2f rounds1_run_s=%.2f ratio=%.2f round_vs_floor=%.2f "
        "cpu_s=%.2f\n",
        ten, one, ten / one, ten / 10 / largestFloor, tenCpu);
    return 0;
}
