// The cost of a whole "Suche DNS" through the real main window next to the
// echoes themselves. For each N it runs the test over N distinct loopback
// entries through TForm1 on the offscreen platform with the real RequestClient,
// then sends the same N echoes through the same RequestClient with no window
// (the floor), and prints one line:
//   entries=N run_s=... echo_floor_s=... ratio=... peak_rss_mb=...
// Then the largest list again with ten rounds against one, whose later
// rounds wait out their spacing in the queue while the first go out:
//   entries=65535 rounds=10 run_s=... rounds1_run_s=... ratio=... cpu_s=...

#include <sys/resource.h>

#include <QAction>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application.h"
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

// Returns false when the echoes do not answer (no ICMP rights).
bool Measure(int count, ui::TForm1& form, const testing_support::TempDir& dir) {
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
        return false;
    }
    std::printf("entries=%d run_s=%.3f echo_floor_s=%.3f ratio=%.2f peak_rss_mb=%.1f\n", count, run,
                floor, run / floor, PeakRssMb());
    std::fflush(stdout);
    return form.Memo1->document()->blockCount() == count + 5;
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

    std::vector<int> sizes = {1000, 10000, 65535};
    if (argc > 1)
        sizes = {std::atoi(argv[1])};
    for (const int count : sizes) {
        ui::TForm1 form;
        form.show();
        if (!Measure(count, form, dir))
            return 1;
    }
    if (argc > 1)
        return 0;

    // Ten rounds against one over the same 65,535 entries.
    const auto timedRun = [&](int rounds) {
        dir.write("lumidra.ini", "[ICMP]\r\nTimeout=1000\r\n[Messung]\r\nDurchgaenge=" +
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
    std::printf("entries=65535 rounds=10 run_s=%.2f rounds1_run_s=%.2f ratio=%.2f cpu_s=%.2f\n",
                ten, one, ten / one, tenCpu);
    return 0;
}
