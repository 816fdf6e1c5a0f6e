// A "Suche DNS" over a server list that behaves like a real one, through the
// real main window on the offscreen platform: 1,000 hosts in a private test
// network (TUN device in a network namespace of its own) with a fixed, seeded
// profile: 20 % never answer, the others after 5 + 295·u³ ms for a uniform u,
// so most are fast and a few are slow; timeout 1000 ms. Prints
//   realistic entries=N run_s=... sequential_s=... fping_s=... ratio_fping=... max_error_ms=...
// the same list on links whose every reply is up to 10 or 30 ms late at
// random (Wi-Fi, a busy mobile cell), errors counted beyond each reply's own
// jitter:
//   realistic jitter_ms=J entries=N run_s=... fping_s=... ratio_fping=... p99_error_ms=...
//   max_error_ms=...
// the same list with three rounds against one round:
//   realistic rounds=3 entries=N run_s=... rounds1_run_s=... ratio=... max_error_ms=...
// automatic rounds against one round over ten seeds of 10 ms jitter, with
// the fastest host and every eighth other one answering its first request
// late, as a resolver's cache miss does: how often DNS1 is within 1 ms of
// the fastest host and the statement holds:
//   realistic rounds=auto entries=N run_s=... rounds1_run_s=... ratio=...
//   dns1_within_1ms_pct=... statement_true_pct=...
// a list whose hosts play the roles of public DNS lists, for the DNS method:
//   realistic method=dns entries=N run_s=... icmp_run_s=... ratio_icmp=...
//   max_error_ms=... p99_error_ms=... wrong_status=... dnssec_wrong=... uncached_p99_error_ms=...
// (two in five of its resolvers validate DNSSEC; dnssec_wrong counts the
// answering ones whose verdict differs from their role)
// and the same list again behind simulated 0.5 and 0.25 Mbit/s uplinks:
//   realistic uplink_kbit=K entries=N run_s=... p99_error_ms=... max_error_ms=...
// It also runs the list through the command line (`lumidra test`) and prints
//   headless entries=N run_s=... ratio_fping=... ratio_window=...
// Needs root (a network namespace and a TUN device) and fping.

#include <sys/wait.h>

#include <QAction>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Application.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "TunResponder.h"
#include "Unit1.h"
#include "base/DatagramSocket.h"
#include "engine/RequestClient.h"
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

// The seeded profile; with `ipv6Every` n > 0, every n-th host is an IPv6 one.
std::vector<Host> Profile(int ipv6Every = 0) {
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<Host> hosts;
    for (int i = 0; i < kEntries; ++i) {
        Host host;
        if (ipv6Every > 0 && i % ipv6Every == ipv6Every - 1) {
            char text[32];
            std::snprintf(text, sizeof text, "2001:db8:19::%x", i + 1);
            host.address = text;
        } else {
            host.address = "198.19." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        }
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

// How far reported times are off: the largest error, the 99th percentile,
// and how many are off by more than 1 ms. This machine is a virtual one whose
// timers now and then wake late by milliseconds; fping's figures on the same
// network show how much of an error is the machine's.
struct Errors {
    std::vector<double> values;
    bool missing = false;  // an answering host was shown as silent

    std::string summary(const char* prefix) const {
        if (missing)
            return std::string(prefix) + "max_error_ms=missing-answers";
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double max = sorted.empty() ? 0 : sorted.back();
        const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        const auto over =
            std::count_if(sorted.begin(), sorted.end(), [](double e) { return e > 1.0; });
        char text[160];
        std::snprintf(text, sizeof text, "%smax_error_ms=%.1f %sp99_error_ms=%.1f %sover_1ms=%zd",
                      prefix, max, prefix, p99, prefix, static_cast<std::ptrdiff_t>(over));
        return text;
    }
};

// Runs "Suche DNS" once; the seconds it took and how far each shown time is
// from the host's delay plus `extraMs`, plus the jitter its reply got where
// `responder` tells it.
std::pair<double, Errors> RunWindow(const std::vector<Host>& hosts, double extraMs,
                                    testing_support::TunResponder* responder = nullptr) {
    if (responder)
        responder->clearArrivals();
    ui::TForm1 form;
    form.show();
    const auto start = Clock::now();
    form.Suche1->trigger();
    const double run = Seconds(Clock::now() - start);

    // "<entry>: <ms>ms", with several rounds followed by " (<min>–<max>ms, …)".
    static const QRegularExpression answered(QStringLiteral(R"(^(\S+): (\d+)ms(?: \(.*\))?$)"));
    std::map<std::string, int> shown;
    const QStringList lines = form.Memo1->toPlainText().split('\n');
    for (const QString& line : lines) {
        if (const auto match = answered.match(line); match.hasMatch())
            shown[match.captured(1).toStdString()] = match.captured(2).toInt();
    }
    // A host probed as well got several requests; its shown time belongs to
    // one of them, the one it is closest to.
    std::map<std::string, std::vector<double>> lateMs;
    if (responder) {
        for (const auto& arrival : responder->arrivals())
            lateMs[arrival.address].push_back(arrival.late.count() / 1000.0);
    }
    Errors errors;
    for (const Host& host : hosts) {
        if (host.delayMs < 0)
            continue;
        const auto it = shown.find(host.address);
        if (it == shown.end()) {
            errors.missing = true;
            continue;
        }
        double error = std::abs(it->second - (host.delayMs + extraMs));
        for (const double late : lateMs[host.address])
            error = std::min(error, std::abs(it->second - (host.delayMs + extraMs + late)));
        errors.values.push_back(error);
    }
    return {run, errors};
}

// How far fping's times are from the hosts' delays, from summary lines such
// as "198.19.0.1 : xmt/rcv/%loss = 1/1/0%, min/avg/max = 15.2/15.2/15.2".
Errors FpingErrors(const std::vector<Host>& hosts, const std::string& report) {
    std::map<std::string, int> delays;
    for (const Host& host : hosts)
        delays[host.address] = host.delayMs;
    Errors errors;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(" : ");
        const auto times = line.find("min/avg/max = ");
        if (colon == std::string::npos || times == std::string::npos)
            continue;
        // fping pads the names of a list to one width.
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(' ') + 1);
        const auto it = delays.find(name);
        if (it == delays.end() || it->second < 0)
            continue;
        const double ms = std::atof(line.c_str() + times + 14);
        errors.values.push_back(std::abs(ms - it->second));
    }
    return errors;
}

std::string ListOf(const std::vector<Host>& hosts) {
    std::string list;
    for (const Host& host : hosts)
        list += host.address + "\r\n";
    return list;
}

// Scripts the hosts, runs fping and then the window over them, and prints the
// realistic line; the seconds fping and the window took.
std::optional<std::pair<double, double>> MeasureBesideFping(
    const std::vector<Host>& hosts, testing_support::TunResponder& responder,
    const testing_support::TempDir& dir, const char* label) {
    double sequential = 0;
    for (const Host& host : hosts) {
        sequential += (host.delayMs < 0 ? kTimeoutMs : host.delayMs) / 1000.0;
        responder.script(host.address,
                         host.delayMs < 0
                             ? HostBehaviour::Silent()
                             : HostBehaviour::Answer(std::chrono::milliseconds(host.delayMs)));
    }
    dir.write("nameserver.txt", ListOf(hosts));

    // fping with its default pacing on the same list in the same namespace.
    // Its summary on standard error gives its own times, for its accuracy.
    const std::string fping = "fping -q -c1 -t" + std::to_string(kTimeoutMs) + " -f " +
                              dir.file("nameserver.txt") + " >/dev/null 2>" + dir.file("fping.txt");
    const auto fpingStart = Clock::now();
    const int fpingStatus = std::system(fping.c_str());
    const double fpingSeconds = Seconds(Clock::now() - fpingStart);
    if (fpingStatus == -1 || (WIFEXITED(fpingStatus) && WEXITSTATUS(fpingStatus) > 1)) {
        std::printf("realistic run: fping failed (status %d); install fping\n", fpingStatus);
        return std::nullopt;
    }
    const Errors fpingErrors = FpingErrors(hosts, dir.read("fping.txt"));

    const auto [run, errors] = RunWindow(hosts, 0, &responder);
    std::printf(
        "realistic %sentries=%d run_s=%.2f sequential_s=%.1f fping_s=%.2f ratio_fping=%.2f %s "
        "%s\n",
        label, kEntries, run, sequential, fpingSeconds, run / fpingSeconds,
        errors.summary("").c_str(), fpingErrors.summary("fping_").c_str());
    std::fflush(stdout);
    return std::pair(fpingSeconds, run);
}

}  // namespace

// The roles public lists hold, for the DNS method's line: mostly resolvers,
// some that refuse, fail, redirect every name, have port 53 closed or stay
// silent, and some resolvers that ignore echoes. Each host answers an echo
// after its delay unless it ignores echoes or is silent.
struct DnsRole {
    Host host;
    int queryDelayMs = 0;
    int freshNameDelayMs = 0;  // how much longer a resolver takes for a name it must look up
    std::string status;        // the status a DNS run must give it
    bool validates = false;    // a resolver that validates DNSSEC
};

std::vector<DnsRole> DnsRoleProfile(testing_support::TunResponder& responder) {
    using Kind = testing_support::DnsBehaviour::Kind;
    std::mt19937 random(20261217);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<DnsRole> roles;
    for (int i = 0; i < kEntries; ++i) {
        DnsRole role;
        role.host.address =
            "198.19." + std::to_string(16 + i / 250) + "." + std::to_string(i % 250 + 1);
        const double share = uniform(random);
        const double u = uniform(random);
        const auto delay = std::chrono::milliseconds(std::lround(5 + 295 * u * u * u));
        const Kind kind = share < 0.60   ? Kind::Resolve
                          : share < 0.68 ? Kind::Resolve  // ignores echoes
                          : share < 0.76 ? Kind::Refuse
                          : share < 0.82 ? Kind::Fail
                          : share < 0.88 ? Kind::Redirect
                          : share < 0.94 ? Kind::PortClosed
                                         : Kind::Silent;
        const bool echoes = !(share >= 0.60 && share < 0.68) && kind != Kind::Silent;
        auto behaviour = testing_support::DnsBehaviour::Of(kind, delay);
        // A resolver looks a fresh name up upstream: 0 to 300 ms more.
        role.freshNameDelayMs = static_cast<int>(std::lround(300 * uniform(random)));
        behaviour.freshNameDelay = std::chrono::milliseconds(role.freshNameDelayMs);
        // About two in five resolvers validate DNSSEC.
        role.validates = behaviour.validates = uniform(random) < 0.4;
        responder.scriptDns(role.host.address, behaviour);
        if (echoes) {
            role.host.delayMs = static_cast<int>(delay.count());
            responder.script(role.host.address, HostBehaviour::Answer(delay));
        } else {
            responder.script(role.host.address, HostBehaviour::Silent());
        }
        role.queryDelayMs = static_cast<int>(delay.count());
        role.status = kind == Kind::Resolve    ? "answered"
                      : kind == Kind::Refuse   ? "refused"
                      : kind == Kind::Fail     ? "failed"
                      : kind == Kind::Redirect ? "redirects"
                                               : "no-answer";
        roles.push_back(role);
    }
    return roles;
}

// The status and time each line of a DNS run's transcript shows.
struct Shown {
    std::string status;
    int ms = -1;
    int uncachedMs = -1;
    QString dnssec;  // the line's DNSSEC verdict, as it ends
};

std::map<std::string, Shown> ShownStatuses(const QString& transcript) {
    static const QRegularExpression timed(
        QStringLiteral(R"(^(\S+): (\d+)ms(?: \([^)]*\))?(?:, ungecacht (\d+)ms)?)"
                       R"((, leitet nicht existierende Namen um\.)?)"
                       R"((, pr.ft DNSSEC.*|, DNSSEC nicht feststellbar)?$)"));
    static const QRegularExpression other(QStringLiteral(
        R"(^(\S+): (verweigert die Aufl.sung\.|Fehler bei der Aufl.sung|Host antwortet nicht))"));
    std::map<std::string, Shown> shown;
    for (const QString& line : transcript.split('\n')) {
        if (const auto match = timed.match(line); match.hasMatch()) {
            shown[match.captured(1).toStdString()] = {
                match.captured(4).isEmpty() ? "answered" : "redirects", match.captured(2).toInt(),
                match.captured(3).isEmpty() ? -1 : match.captured(3).toInt(), match.captured(5)};
        } else if (const auto match = other.match(line); match.hasMatch()) {
            const QString what = match.captured(2);
            Shown& entry = shown[match.captured(1).toStdString()];
            entry.status = what.startsWith("verweigert") ? "refused"
                           : what.startsWith("Fehler")   ? "failed"
                                                         : "no-answer";
        }
    }
    return shown;
}

// The DNS method's line: the role list run by echo and by DNS query in the
// same namespace; the errors of the times shown for the answering and
// redirecting resolvers, and how many entries got another status than their
// host's role.
void PrintDnsMethodLine(testing_support::TunResponder& responder, testing_support::TempDir& dir) {
    const std::vector<DnsRole> roles = DnsRoleProfile(responder);
    std::vector<Host> hosts;
    for (const DnsRole& role : roles)
        hosts.push_back(role.host);
    dir.write("nameserver.txt", ListOf(hosts));
    const auto [icmpRun, icmpErrors] = RunWindow(hosts, 0);

    const std::string timeout = "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) + "\r\n";
    // One round: this line weighs a query against an echo.
    dir.write("lumidra.ini", timeout +
                                 "[Messung]\r\nDurchgaenge=1\r\nMethode=DNS\r\nName=example.org\r\n"
                                 "DNSSEC_Namen=ok.dnssec.test/bad.dnssec.test\r\n");
    ui::TForm1 form;
    form.show();
    const auto start = Clock::now();
    form.Suche1->trigger();
    const double run = Seconds(Clock::now() - start);
    dir.write("lumidra.ini", timeout);

    const auto shown = ShownStatuses(form.Memo1->toPlainText());
    Errors errors, uncached;
    int wrong = 0, dnssecWrong = 0;
    for (const DnsRole& role : roles) {
        const auto it = shown.find(role.host.address);
        if (it == shown.end() || it->second.status != role.status) {
            ++wrong;
            continue;
        }
        if (it->second.ms >= 0)
            errors.values.push_back(std::abs(it->second.ms - role.queryDelayMs));
        // Every answering resolver has its time for a fresh name and its
        // DNSSEC verdict.
        if (role.status == "answered") {
            const QString expected = role.validates ? QString::fromUtf8(", prüft DNSSEC")
                                                    : QString::fromUtf8(", prüft DNSSEC nicht");
            dnssecWrong += it->second.dnssec != expected;
            if (it->second.uncachedMs < 0)
                uncached.missing = true;
            else
                uncached.values.push_back(
                    std::abs(it->second.uncachedMs - role.queryDelayMs - role.freshNameDelayMs));
        }
    }
    // The issue's fields first, then the count over 1 ms and the echo run's
    // own errors on the same hosts, to tell the machine's noise apart.
    const std::string summary = errors.summary("");
    const auto over = summary.find(" over_1ms=");
    std::printf(
        "realistic method=dns entries=%d run_s=%.2f icmp_run_s=%.2f ratio_icmp=%.2f %s "
        "wrong_status=%d dnssec_wrong=%d %s%s %s\n",
        kEntries, run, icmpRun, run / icmpRun, summary.substr(0, over).c_str(), wrong, dnssecWrong,
        uncached.summary("uncached_").c_str(), summary.substr(over).c_str(),
        icmpErrors.summary("icmp_").c_str());
    std::fflush(stdout);
}

// The DNSSEC probe on a 2 Mbit/s link (both ways), with three fixed rounds:
// the role list run without the probe and with it. Its questions' replies
// are some five times a timed reply's size; the times with the probe must
// be those without it, and every validating resolver must get its verdict.
//   realistic dnssec link_kbit=2000 rounds=3 entries=N run_s=... probe_off_run_s=...
//   p99_diff_ms=... max_diff_ms=... unknown_validating=... dnssec_wrong=...
void PrintDnssecLinkLine(testing_support::TunResponder& responder, testing_support::TempDir& dir) {
    constexpr int kLinkKbit = 2000;
    const std::vector<DnsRole> roles = DnsRoleProfile(responder);
    std::vector<Host> hosts;
    for (const DnsRole& role : roles)
        hosts.push_back(role.host);
    dir.write("nameserver.txt", ListOf(hosts));
    responder.setUplink(kLinkKbit);
    responder.setDownlink(kLinkKbit);
    const std::string settings = "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) +
                                 "\r\n[Messung]\r\nDurchgaenge=3\r\nMethode=DNS\r\n"
                                 "Name=example.org\r\nDNSSEC_Namen=";
    const auto run = [&](const std::string& pairs, double& seconds) {
        dir.write("lumidra.ini", settings + pairs + "\r\n");
        ui::TForm1 form;
        form.show();
        const auto start = Clock::now();
        form.Suche1->trigger();
        seconds = Seconds(Clock::now() - start);
        return ShownStatuses(form.Memo1->toPlainText());
    };
    double offSeconds = 0, onSeconds = 0;
    const auto off = run("aus", offSeconds);
    const auto on = run("ok.dnssec.test/bad.dnssec.test", onSeconds);
    responder.setUplink(0);
    responder.setDownlink(0);
    dir.write("lumidra.ini", "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) + "\r\n");

    std::vector<int> diffs;
    int unknownValidating = 0, dnssecWrong = 0;
    for (const DnsRole& role : roles) {
        const auto a = off.find(role.host.address), b = on.find(role.host.address);
        if (a == off.end() || b == on.end() || a->second.ms < 0 || b->second.ms < 0)
            continue;
        diffs.push_back(std::abs(a->second.ms - b->second.ms));
        if (role.status != "answered")
            continue;
        const QString expected = role.validates ? QString::fromUtf8(", prüft DNSSEC")
                                                : QString::fromUtf8(", prüft DNSSEC nicht");
        dnssecWrong += b->second.dnssec != expected;
        unknownValidating += role.validates && b->second.dnssec.contains("nicht feststellbar");
    }
    std::sort(diffs.begin(), diffs.end());
    const int p99 = diffs.empty() ? -1 : diffs[diffs.size() * 99 / 100];
    const int most = diffs.empty() ? -1 : diffs.back();
    std::printf(
        "realistic dnssec link_kbit=%d rounds=3 entries=%d run_s=%.2f probe_off_run_s=%.2f "
        "p99_diff_ms=%d max_diff_ms=%d unknown_validating=%d dnssec_wrong=%d compared=%zu\n",
        kLinkKbit, kEntries, onSeconds, offSeconds, p99, most, unknownValidating, dnssecWrong,
        diffs.size());
    std::fflush(stdout);
}

// Behind each slow uplink: the errors, and how many requests found the link
// busy with an earlier one (the responder's record), which would add to
// their times.
void PrintUplinkLines(testing_support::TunResponder& responder, const std::vector<Host>& hosts) {
    for (const int kbit : {500, 250}) {
        responder.setUplink(kbit);
        const double transmissionMs = responder.transmissionTime(kRequestBytes).count() / 1000.0;
        const auto [slowRun, slowErrors] = RunWindow(hosts, transmissionMs, &responder);
        // The second request of a link probe follows the first to the same
        // host back to back, and is meant to queue: the pair measures the
        // link. Any other request that queued waited behind another's send.
        int probeSeconds = 0, queued = 0;
        double maxQueuedMs = 0;
        const auto arrivals = responder.arrivals();
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            if (arrivals[i].queued.count() == 0)
                continue;
            if (i > 0 && arrivals[i - 1].address == arrivals[i].address) {
                ++probeSeconds;
                continue;
            }
            ++queued;
            maxQueuedMs = std::max(maxQueuedMs, arrivals[i].queued.count() / 1000.0);
        }
        std::printf(
            "realistic uplink_kbit=%d entries=%d run_s=%.2f %s queued_probe_seconds=%d "
            "queued_requests=%d max_queued_ms=%.1f\n",
            kbit, kEntries, slowRun, slowErrors.summary("").c_str(), probeSeconds, queued,
            maxQueuedMs);
        std::fflush(stdout);
    }
    responder.setUplink(0);
}

// Whether the proposal's statement holds against the hosts' set delays:
// DNS2's lead over DNS1 within the stated ± of the margin, or the two
// within the stated span of each other.
bool StatementHolds(const QString& transcript, double dns1DelayMs, double dns2DelayMs) {
    static const QRegularExpression separated(
        QString::fromUtf8(R"(Sicherheit: DNS1 ist (\d+) ms schneller als DNS2 \(± (\d+) ms\))"));
    static const QRegularExpression tied(
        QStringLiteral(R"(Sicherheit: DNS1 und DNS2 liegen gleichauf \(innerhalb von (\d+) ms\))"));
    const double gap = dns2DelayMs - dns1DelayMs;
    if (const auto match = separated.match(transcript); match.hasMatch())
        return std::abs(gap - match.captured(1).toDouble()) <= match.captured(2).toDouble();
    if (const auto match = tied.match(transcript); match.hasMatch())
        return std::abs(gap) <= match.captured(1).toDouble();
    return false;
}

// Automatic rounds against one round, on links whose every reply is up to
// 10 ms late at random, over ten seeds of that jitter. The fastest host and
// every eighth answering one take 15 ms and twice their delay longer for
// their first answer, as a resolver does for a name not in its cache.
void PrintAutoRoundsLine(testing_support::TunResponder& responder, testing_support::TempDir& dir,
                         const std::vector<Host>& hosts) {
    constexpr int kSeeds = 10;
    std::map<std::string, int> delayOf;
    int fastest = kTimeoutMs;
    for (const Host& host : hosts) {
        delayOf[host.address] = host.delayMs;
        if (host.delayMs >= 0)
            fastest = std::min(fastest, host.delayMs);
    }
    // Scripted anew before each run, for the late first answer is the
    // first request's of the responder.
    const auto script = [&] {
        int answering = 0;
        for (const Host& host : hosts) {
            if (host.delayMs < 0) {
                responder.script(host.address, HostBehaviour::Silent());
                continue;
            }
            const auto delay = std::chrono::milliseconds(host.delayMs);
            const bool missFirst = host.delayMs == fastest || ++answering % 8 == 0;
            responder.script(host.address,
                             missFirst ? HostBehaviour::AnswerFirstLate(
                                             delay, std::chrono::milliseconds(15) + 2 * delay)
                                       : HostBehaviour::Answer(delay));
        }
    };
    static const QRegularExpression dnsLine(QStringLiteral(R"(^DNS([12]): (\S+)$)"));
    const std::string timeout = "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) + "\r\n";
    double autoSeconds = 0, oneSeconds = 0;
    int dns1Near = 0, statementTrue = 0;
    for (int seed = 0; seed < kSeeds; ++seed) {
        responder.setJitter(std::chrono::milliseconds(10), 20261217 + seed);
        dir.write("lumidra.ini", timeout);
        {
            script();
            ui::TForm1 form;
            form.show();
            const auto start = Clock::now();
            form.Suche1->trigger();
            oneSeconds += Seconds(Clock::now() - start);
        }
        script();
        dir.write("lumidra.ini", timeout + "[Messung]\r\nDurchgaenge=auto\r\n");
        ui::TForm1 form;
        form.show();
        const auto start = Clock::now();
        form.Suche1->trigger();
        autoSeconds += Seconds(Clock::now() - start);
        const QString transcript = form.Memo1->toPlainText();
        std::string proposal[2];
        for (const QString& line : transcript.split('\n')) {
            if (const auto match = dnsLine.match(line); match.hasMatch())
                proposal[match.captured(1).toInt() - 1] = match.captured(2).toStdString();
        }
        if (proposal[0].empty() || proposal[1].empty())
            continue;
        const int dns1 = delayOf[proposal[0]], dns2 = delayOf[proposal[1]];
        dns1Near += dns1 >= 0 && dns1 - fastest <= 1 ? 1 : 0;
        statementTrue += StatementHolds(transcript, dns1, dns2) ? 1 : 0;
    }
    responder.setJitter(std::chrono::milliseconds(0));
    for (const Host& host : hosts)
        responder.script(host.address,
                         host.delayMs < 0
                             ? HostBehaviour::Silent()
                             : HostBehaviour::Answer(std::chrono::milliseconds(host.delayMs)));
    dir.write("lumidra.ini", timeout);
    std::printf(
        "realistic rounds=auto entries=%d run_s=%.2f rounds1_run_s=%.2f ratio=%.2f "
        "dns1_within_1ms_pct=%d statement_true_pct=%d seeds=%d\n",
        kEntries, autoSeconds / kSeeds, oneSeconds / kSeeds, autoSeconds / oneSeconds,
        100 * dns1Near / kSeeds, 100 * statementTrue / kSeeds, kSeeds);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    if (auto reason = testing_support::EnterPrivateNetwork(); !reason.empty()) {
        std::printf("realistic run skipped: %s\n", reason.c_str());
        return 0;
    }
    // No real-time priority here: measured with it, replies came
    // milliseconds late, likely because the kernel's softirq work that
    // delivers and stamps them then waits behind this process.
    std::string whyNot;
    auto responder = testing_support::TunResponder::Start(whyNot);
    if (!responder) {
        std::printf("realistic run skipped: %s\n", whyNot.c_str());
        return 0;
    }
    net::KeepReceiveTimestampsOn();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    testing_support::TempDir dir;
    testing_support::CurrentDirectory cwd(dir.path());
    stage::SetProgramPathForTesting(dir.file("lumidra"));
    dir.write("lumidra.ini", "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) + "\r\n");

    // "realistic_bench method" prints the DNS method's line alone,
    // "realistic_bench rounds" the automatic rounds' line, "realistic_bench
    // uplink" the uplink lines.
    if (argc > 1 && std::string(argv[1]) == "method") {
        PrintDnsMethodLine(*responder, dir);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "dnssec") {
        PrintDnssecLinkLine(*responder, dir);
        return 0;
    }
    if (argc > 1 && (std::string(argv[1]) == "rounds" || std::string(argv[1]) == "uplink")) {
        const std::vector<Host> hosts = Profile();
        for (const Host& host : hosts)
            responder->script(host.address,
                              host.delayMs < 0
                                  ? HostBehaviour::Silent()
                                  : HostBehaviour::Answer(std::chrono::milliseconds(host.delayMs)));
        dir.write("nameserver.txt", ListOf(hosts));
        if (std::string(argv[1]) == "rounds")
            PrintAutoRoundsLine(*responder, dir, hosts);
        else
            PrintUplinkLines(*responder, hosts);
        return 0;
    }

    const std::vector<Host> hosts = Profile();
    const auto result = MeasureBesideFping(hosts, *responder, dir, "");
    if (!result)
        return 1;
    const auto [fpingSeconds, run] = *result;
    // One entry in four IPv6, on the same network and with the same targets.
    const std::vector<Host> mixed = Profile(4);
    if (!MeasureBesideFping(mixed, *responder, dir, "ipv6_share=0.25 "))
        return 1;
    dir.write("nameserver.txt", ListOf(hosts));

    // The same list through the command line, without a window.
    const std::string headless = std::string("\"") + LUMIDRA_BINARY + "\" test " +
                                 dir.file("nameserver.txt") + " --timeout " +
                                 std::to_string(kTimeoutMs) + " >/dev/null 2>&1";
    const auto headlessStart = Clock::now();
    const int headlessStatus = std::system(headless.c_str());
    const double headlessSeconds = Seconds(Clock::now() - headlessStart);
    std::printf("headless entries=%d run_s=%.2f ratio_fping=%.2f ratio_window=%.2f%s\n", kEntries,
                headlessSeconds, headlessSeconds / fpingSeconds, headlessSeconds / run,
                WIFEXITED(headlessStatus) && WEXITSTATUS(headlessStatus) == 0 ? "" : " (failed)");
    std::fflush(stdout);

    // Jitter: fping's errors on these lines count the jitter as error.
    for (const int jitterMs : {10, 30}) {
        responder->setJitter(std::chrono::milliseconds(jitterMs), 20261216 + jitterMs);
        const std::string label = "jitter_ms=" + std::to_string(jitterMs) + " ";
        if (!MeasureBesideFping(hosts, *responder, dir, label.c_str()))
            return 1;
    }
    responder->setJitter(std::chrono::milliseconds(0));

    // Three rounds against one, each host's requests 100 ms apart; the
    // errors are the medians' distances from the hosts' delays.
    {
        const auto [oneRound, oneErrors] = RunWindow(hosts, 0);
        (void)oneErrors;
        dir.write("lumidra.ini", "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) +
                                     "\r\n[Messung]\r\nDurchgaenge=3\r\n");
        const auto [threeRounds, roundErrors] = RunWindow(hosts, 0);
        dir.write("lumidra.ini", "[ICMP]\r\nTimeout=" + std::to_string(kTimeoutMs) + "\r\n");
        std::printf("realistic rounds=3 entries=%d run_s=%.2f rounds1_run_s=%.2f ratio=%.2f %s\n",
                    kEntries, threeRounds, oneRound, threeRounds / oneRound,
                    roundErrors.summary("").c_str());
        std::fflush(stdout);
    }

    PrintAutoRoundsLine(*responder, dir, hosts);

    PrintDnsMethodLine(*responder, dir);
    PrintDnssecLinkLine(*responder, dir);
    dir.write("nameserver.txt", ListOf(hosts));  // the role list replaced it

    PrintUplinkLines(*responder, hosts);
    return 0;
}
