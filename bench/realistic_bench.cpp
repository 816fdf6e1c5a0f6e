// A "Suche DNS" over a server list that behaves like a real one, through the
// real main window on the offscreen platform: 1,000 hosts in a private test
// network (TUN device in a network namespace of its own) with a fixed, seeded
// profile: 20 % never answer, the others after 5 + 295·u³ ms for a uniform u,
// so most are fast and a few are slow; timeout 1000 ms. Prints
//   realistic entries=N run_s=... sequential_s=... fping_s=... ratio_fping=... max_error_ms=...
// and the same list again behind a simulated 0.5 Mbit/s uplink:
//   realistic uplink_kbit=500 entries=N run_s=... max_error_ms=...
// Needs root (a network namespace and a TUN device) and fping.

#include <sched.h>

#include <QAction>
#include <QPlainTextEdit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Application.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "TunResponder.h"
#include "Unit1.h"
#include "stage.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HostBehaviour;

constexpr int kEntries = 1000;
constexpr int kTimeoutMs = 1000;
constexpr double kSilentShare = 0.2;
constexpr std::size_t kRequestBytes = 1044;  // 1024-byte ICMP message in its IPv4 packet

struct Host {
    std::string address;
    int delayMs = -1;  // -1: never answers
};

std::vector<Host> Profile() {
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<Host> hosts;
    for (int i = 0; i < kEntries; ++i) {
        Host host;
        host.address = "198.19." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        if (uniform(random) >= kSilentShare) {
            const double u = uniform(random);
            host.delayMs = static_cast<int>(std::lround(5 + 295 * u * u * u));
        }
        hosts.push_back(host);
    }
    return hosts;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs "Suche DNS" once; the seconds it took and the largest difference
// between a shown time and the host's delay plus `extraMs`, or -1 when an
// answering host was shown as silent.
std::pair<double, double> RunWindow(const std::vector<Host>& hosts, double extraMs) {
    ui::TForm1 form;
    form.show();
    const auto start = Clock::now();
    form.Suche1->trigger();
    const double run = Seconds(Clock::now() - start);

    std::map<std::string, int> shown;
    const QStringList lines = form.Memo1->toPlainText().split('\n');
    for (const QString& line : lines) {
        const int colon = line.indexOf(": ");
        if (colon > 0 && line.endsWith("ms") && line.indexOf(' ', colon + 2) < 0)
            shown[line.left(colon).toStdString()] = line.mid(colon + 2).chopped(2).toInt();
    }
    double maxError = 0;
    for (const Host& host : hosts) {
        if (host.delayMs < 0)
            continue;
        const auto it = shown.find(host.address);
        if (it == shown.end())
            return {run, -1};
        maxError = std::max(maxError, std::abs(it->second - (host.delayMs + extraMs)));
    }
    return {run, maxError};
}

}  // namespace

int main(int argc, char** argv) {
    if (auto reason = testing_support::EnterPrivateNetwork(); !reason.empty()) {
        std::printf("realistic run skipped: %s\n", reason.c_str());
        return 0;
    }
    // The responder thread inherits real-time priority, so that its answers
    // keep their scripted delays on a busy machine; what is measured is the
    // program's error, not the simulation's.
    sched_param realTime{};
    realTime.sched_priority = 10;
    ::sched_setscheduler(0, SCHED_FIFO, &realTime);
    std::string whyNot;
    auto responder = testing_support::TunResponder::Start(whyNot);
    if (!responder) {
        std::printf("realistic run skipped: %s\n", whyNot.c_str());
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    testing_support::TempDir dir;
    testing_support::CurrentDirectory cwd(dir.path());
    stage::SetProgramPathForTesting(dir.file("lumidra"));
    dir.write("lumidra.ini", "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) + "\r\n");

    const std::vector<Host> hosts = Profile();
    std::string list;
    double sequential = 0;
    for (const Host& host : hosts) {
        list += host.address + "\r\n";
        sequential += (host.delayMs < 0 ? kTimeoutMs : host.delayMs) / 1000.0;
        responder->script(host.address,
                          host.delayMs < 0
                              ? HostBehaviour::Silent()
                              : HostBehaviour::Answer(std::chrono::milliseconds(host.delayMs)));
    }
    dir.write("nameserver.txt", list);

    // fping with its default pacing on the same list in the same namespace.
    const std::string fping = "fping -q -c1 -t" + std::to_string(kTimeoutMs) + " -f " +
                              dir.file("nameserver.txt") + " >/dev/null 2>&1";
    const auto fpingStart = Clock::now();
    const int fpingStatus = std::system(fping.c_str());
    const double fpingSeconds = Seconds(Clock::now() - fpingStart);
    if (fpingStatus == -1 || (WIFEXITED(fpingStatus) && WEXITSTATUS(fpingStatus) > 1)) {
        std::printf("realistic run: fping failed (status %d); install fping\n", fpingStatus);
        return 1;
    }

    const auto [run, maxError] = RunWindow(hosts, 0);
    std::printf(
        "realistic entries=%d run_s=%.2f sequential_s=%.1f fping_s=%.2f ratio_fping=%.2f "
        "max_error_ms=%.0f\n",
        kEntries, run, sequential, fpingSeconds, run / fpingSeconds, maxError);
    std::fflush(stdout);

    responder->setUplink(500);
    const double transmissionMs = responder->transmissionTime(kRequestBytes).count() / 1000.0;
    const auto [slowRun, slowError] = RunWindow(hosts, transmissionMs);
    std::printf("realistic uplink_kbit=500 entries=%d run_s=%.2f max_error_ms=%.1f\n", kEntries,
                slowRun, slowError);
    return 0;
}
