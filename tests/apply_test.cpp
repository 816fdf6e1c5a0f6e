// Setting a proposal on a connection and undoing it, against the real
// NetworkManager from Debian: started by each test in private network and
// mount namespaces with a system bus of its own, managing veth pairs. /run,
// /etc/resolv.conf and the keyfile folder are the test's own, so nothing
// outside changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "Application.h"
#include "ApplyDialog.h"
#include "ChildProcess.h"
#include "CommandLineMain.h"
#include "DesktopSession.h"
#include "DnsApply.h"
#include "Measurement.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "stage.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// NetworkManager with two active connections: "lan" on veth0 (IPv4 and
// IPv6, the primary one) and "other" on veth2.
class ManagedNetwork {
public:
    std::string start() {
        if (!std::filesystem::exists("/usr/sbin/NetworkManager") ||
            !std::filesystem::exists("/usr/bin/dbus-daemon"))
            return "skip: NetworkManager or dbus-daemon is not installed";
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            return "skip: cannot make private namespaces";
        // Without udev, NetworkManager manages devices when /sys is read-only.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 ||
            ::mount("sysfs", "/sys", "sysfs", MS_RDONLY, nullptr) != 0)
            return "cannot mount /run and /sys";
        std::filesystem::create_directories("/run/dbus");
        // NetworkManager's own state (timestamps, leases) stays the test's too.
        std::filesystem::create_directories(dir_.file("state"));
        if (std::filesystem::exists("/var/lib/NetworkManager") &&
            ::mount(dir_.file("state").c_str(), "/var/lib/NetworkManager", nullptr, MS_BIND,
                    nullptr) != 0)
            return "cannot bind /var/lib/NetworkManager";
        std::filesystem::create_directories(dir_.file("connections"));
        dir_.write("resolv.conf", "");
        if (::mount(dir_.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND,
                    nullptr) != 0)
            return "cannot bind /etc/resolv.conf";
        dir_.write("NetworkManager.conf",
                   "[main]\nplugins=keyfile\nno-auto-default=*\nrc-manager=file\n"
                   "[keyfile]\npath=" +
                       dir_.file("connections") + "\n");
        bus_ = std::make_unique<e2e::Process>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"},
            std::vector<std::string>{});
        if (!e2e::WaitFor([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); },
                          10s))
            return "the system bus did not start";
        sh("ip link set lo up && ip link add veth0 type veth peer name veth1 && "
           "ip link add veth2 type veth peer name veth3");
        manager_ = std::make_unique<e2e::Process>(
            std::vector<std::string>{"/usr/sbin/NetworkManager", "--no-daemon",
                                     "--config=" + dir_.file("NetworkManager.conf")},
            std::vector<std::string>{}, "", -1, dir_.file("nm.log"));
        if (!e2e::WaitFor([&] { return sh("nmcli -t general status") == 0; }, 20s))
            return "NetworkManager did not start";
        const int made =
            sh("nmcli dev set veth0 managed yes && nmcli dev set veth2 managed yes && "
               "nmcli con add type ethernet ifname veth0 con-name lan ipv4.method manual "
               "ipv4.addresses 10.99.0.2/24 ipv4.gateway 10.99.0.1 ipv4.dns 10.99.0.53 "
               "ipv6.method manual ipv6.addresses fd00:99::2/64 && "
               "nmcli con add type ethernet ifname veth2 con-name other ipv4.method manual "
               "ipv4.addresses 10.98.0.2/24 ipv4.dns 10.98.0.53 ipv6.method disabled && "
               "nmcli con up lan && nmcli con up other");
        if (made != 0)
            return "cannot activate the connections";
        stage::SetProgramPathForTesting(dir_.file("lumidra"));
        return {};
    }
    ~ManagedNetwork() { stage::SetProgramPathForTesting(std::nullopt); }

    static int sh(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }
    // What nmcli says, without its line end.
    static std::string nmcli(const std::string& arguments) {
        std::string out = e2e::Run({"/bin/sh", "-c", "nmcli " + arguments}, {});
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // A profile's keyfile, but for the time of its last activation, which
    // NetworkManager writes with every save.
    std::string keyfile(const std::string& name) const {
        std::istringstream file(dir_.read("connections/" + name + ".nmconnection"));
        std::string kept;
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("timestamp=", 0) != 0)
                kept += line + "\n";
        }
        return kept;
    }
    // The keyfile without the keys an apply may change: what must stay.
    std::string keyfileBeyondDns(const std::string& name) const {
        std::istringstream file(keyfile(name));
        std::string kept;
        for (std::string line; std::getline(file, line);) {
            const std::string key = line.substr(0, line.find('='));
            if (key != "dns" && key != "dns-priority" && key != "ignore-auto-dns" &&
                key != "dns-over-tls")
                kept += line + "\n";
        }
        return kept;
    }
    // Every route of every table, sorted: what the kernel routes by.
    static std::string routes() {
        std::istringstream all(e2e::Run(
            {"/bin/sh", "-c", "ip route show table all; ip -6 route show table all; ip rule"}, {}));
        std::vector<std::string> lines;
        for (std::string line; std::getline(all, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    // The first server /etc/resolv.conf names, once NetworkManager wrote `wanted` there.
    std::string firstNameserver(const std::string& wanted) const {
        std::string first;
        e2e::WaitFor(
            [&] {
                std::ifstream file("/run/NetworkManager/resolv.conf");
                first.clear();
                for (std::string line; std::getline(file, line);) {
                    if (line.rfind("nameserver ", 0) == 0) {
                        first = line.substr(11);
                        break;
                    }
                }
                return first == wanted;
            },
            10s);
        return first;
    }
    // The keyfile's groups whose names start with `prefix` ("[wireguard"),
    // each with its lines.
    std::string keyfileGroups(const std::string& name, const std::string& prefix) const {
        std::istringstream file(keyfile(name));
        std::string kept;
        bool inside = false;
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.front() == '[')
                inside = line.rfind(prefix, 0) == 0;
            if (inside && !line.empty())
                kept += line + "\n";
        }
        return kept;
    }
    // Holds up NetworkManager's next save by `seconds` (strace delays the
    // first rename, which puts a written profile in place), as a polkit
    // prompt or a slow disk would: an update's answer comes that much later.
    std::unique_ptr<e2e::Process> delaySaves(int seconds) const {
        if (!std::filesystem::exists("/usr/bin/strace"))
            return nullptr;
        auto tracer = std::make_unique<e2e::Process>(
            std::vector<std::string>{"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-p",
                                     std::to_string(manager_->pid()), "-e",
                                     "trace=rename,renameat,renameat2", "-e",
                                     "inject=rename,renameat,renameat2:delay_enter=" +
                                         std::to_string(seconds * 1000000) + ":when=1"},
            std::vector<std::string>{});
        // strace is attached once the daemon shows a tracer.
        const std::string status = "/proc/" + std::to_string(manager_->pid()) + "/status";
        const bool attached = e2e::WaitFor(
            [&] {
                std::ifstream file(status);
                for (std::string line; std::getline(file, line);) {
                    if (line.rfind("TracerPid:", 0) == 0)
                        return line.find_first_not_of("\t 0", 10) != std::string::npos;
                }
                return false;
            },
            10s);
        return attached ? std::move(tracer) : nullptr;
    }
    pid_t managerPid() const { return manager_->pid(); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::unique_ptr<e2e::Process> bus_, manager_;
};

// The program's application object on Qt's offscreen platform.
class OffscreenApplication {
public:
    OffscreenApplication()
        : application_((qputenv("QT_QPA_PLATFORM", "offscreen"), argc_), argv_) {}

private:
    int argc_ = 1;
    char name_[8] = "lumidra";
    char* argv_[2] = {name_, nullptr};
    ui::Application application_;
};

struct Ran {
    int status;
    std::string out, err;
};

std::deque<EchoOutcome> Answers(std::uint32_t ms) {
    return std::deque<EchoOutcome>(10, EchoOutcome::Dns(net::DnsVerdict::Answered, ms));
}

Ran Lumidra(const std::vector<std::string>& arguments,
            const net::RequestClientFactory& factory = net::CreateRequestClient) {
    std::ostringstream out, err;
    const int status = cli::RunCommandLine(arguments, factory, out, err);
    return {status, out.str(), err.str()};
}

// Apply sets each family's servers on the primary connection, saved and
// applied at once, and says what it changed from and to; undo gives the
// profile back byte for byte and removes its file; the other connection is
// never touched.
TEST(ApplyDns, ApplyThenUndoGivesTheProfileBack) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const std::string lan = network.keyfile("lan");
            const std::string other = network.keyfile("other");
            std::string failures;

            const Ran applied = Lumidra({"apply", "--yes", "192.0.2.53", "2001:db8::53"});
            if (applied.status != 0)
                return "apply: " + applied.err;
            if (applied.out !=
                "Verbindung: lan (veth0)\n"
                "IPv4-DNS jetzt: 10.99.0.53 (dazu die des Netzes)\n"
                "IPv4-DNS danach: 192.0.2.53 (nur diese, Priorit\u00e4t 60)\n"
                "IPv6-DNS jetzt: keine (dazu die des Netzes)\n"
                "IPv6-DNS danach: 2001:db8::53 (nur diese, Priorit\u00e4t 70)\n"
                "Zuerst gefragt: 192.0.2.53\n"
                "\u00dcbernommen.\n")
                failures += "apply said: " + applied.out;
            // Applied on the device, without reconnecting, and saved.
            if (ManagedNetwork::nmcli("-t -f IP4.DNS dev show veth0") != "IP4.DNS[1]:192.0.2.53")
                failures += "veth0: " + ManagedNetwork::nmcli("-t -f IP4.DNS dev show veth0");
            const std::string saved =
                ManagedNetwork::nmcli("-g ipv4.dns con show lan") + " " +
                ManagedNetwork::nmcli("-g ipv4.ignore-auto-dns con show lan") + " " +
                ManagedNetwork::nmcli("-g ipv6.dns con show lan") + " " +
                ManagedNetwork::nmcli("-g ipv6.ignore-auto-dns con show lan");
            if (saved != "192.0.2.53 yes 2001\\:db8\\:\\:53 yes")
                failures += "profile: " + saved + "; ";
            if (!network.dir().exists("dns_vorher.txt"))
                failures += "no undo file; ";

            const Ran undone = Lumidra({"apply", "--undo", "--yes"});
            if (undone.status != 0)
                return failures + "undo: " + undone.err;
            if (network.keyfile("lan") != lan)
                failures +=
                    "lan's profile after undo:\n" + network.keyfile("lan") + "\ninstead of\n" + lan;
            if (ManagedNetwork::nmcli("-t -f IP4.DNS dev show veth0") != "IP4.DNS[1]:10.99.0.53")
                failures +=
                    "veth0 after undo: " + ManagedNetwork::nmcli("-t -f IP4.DNS dev show veth0");
            if (network.keyfile("other") != other)
                failures += "the other connection changed; ";
            if (network.dir().exists("dns_vorher.txt"))
                failures += "the undo file stayed; ";
            if (network.dir().exists("dns_vorher.txt.lock"))
                failures += "the lock file stayed; ";

            // Nothing left to undo: it says so and changes nothing.
            const Ran again = Lumidra({"apply", "--undo", "--yes"});
            if (again.status != 1 || again.err.find("keine \xC3\x9c"
                                                    "bernahme") == std::string::npos)
                failures += "second undo: " + again.err;
            return failures;
        }),
        90s);
}

// Whatever is refused changes nothing and says why: a connection changed
// by someone else since it was read, a DoH server, no consent off a
// terminal, an unprivileged user whom NetworkManager turns away.
TEST(ApplyDns, RefusalsAndConflictsChangeNothing) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            std::string failures;
            // Off a terminal, without --yes: refused.
            const int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, STDIN_FILENO);
            const std::string lan = network.keyfile("lan");
            const Ran unasked = Lumidra({"apply", "192.0.2.53"});
            if (unasked.status != 1 || unasked.err.find("ohne --yes") == std::string::npos)
                failures += "without --yes: " + unasked.err;
            const Ran https = Lumidra({"apply", "--yes", "https://192.0.2.1/dns-query"});
            if (https.status != 1 || https.err.find("HTTPS") == std::string::npos)
                failures += "DoH: " + https.err;
            const Ran usage = Lumidra({"apply", "1.1.1.1", "2.2.2.2", "3.3.3.3"});
            if (usage.status != 2)
                failures += "three servers: " + std::to_string(usage.status) + "; ";
            if (network.keyfile("lan") != lan || network.dir().exists("dns_vorher.txt"))
                failures += "a refusal changed something; ";

            // Someone else changes the connection between reading and writing.
            systemdns::NetworkManager manager;
            systemdns::DnsApply apply(manager, network.dir().file("dns_vorher.txt"));
            const auto preview = apply.preview(std::nullopt, {"192.0.2.53"}, true);
            ManagedNetwork::sh(
                "nmcli con modify lan ipv4.dns 10.99.0.54 && nmcli dev reapply veth0");
            const std::string changed = network.keyfile("lan");
            try {
                apply.apply(preview);
                failures += "a stale read was applied; ";
            } catch (const systemdns::NetworkManagerError& error) {
                if (std::string(error.what()).find("inzwischen ge\xE4ndert") == std::string::npos)
                    failures += std::string("conflict: ") + error.what() + "; ";
            }
            if (network.keyfile("lan") != changed || network.dir().exists("dns_vorher.txt"))
                failures += "the conflict changed something; ";

            // An unprivileged user, with no polkit agent to ask: refused. It
            // runs a copy of the program from its own home: the build folder
            // may lie where it cannot go (in root's home, mode 700).
            TempDir nobody;  // a home the user may enter
            const std::string home = nobody.path();
            const std::string program = nobody.file("lumidra");
            std::filesystem::copy_file(LUMIDRA_BINARY, program);
            ::chmod(program.c_str(), 0755);
            ::chown(home.c_str(), 65534, 65534);
            int exitCode = -1;
            const std::string said =
                e2e::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          "/bin/sh", "-c", program + " apply --yes 192.0.2.53 2>&1"},
                         {"XDG_DATA_HOME=" + home, "HOME=" + home}, 30s, &exitCode);
            if (exitCode != 1 || said.find("nicht erlaubt") == std::string::npos)
                failures += "unprivileged (" + std::to_string(exitCode) + "): " + said;
            if (network.keyfile("lan") != changed)
                failures += "the unprivileged user changed the profile; ";
            return failures;
        }),
        90s);
}

// A run is kept under NetworkManager's primary connection: its name and
// UUID, in the JSON document and in the history; a Wi-Fi connection's
// SSID beside them.
TEST(ApplyDns, ARunIsKeptUnderThePrimaryConnection) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            network.dir().write("list.txt", "198.51.100.1\r\n198.51.100.2\r\n");
            const auto factory =
                ScriptedEchoFactory({{"198.51.100.1", Answers(20)}, {"198.51.100.2", Answers(10)}},
                                    std::make_shared<EchoLog>());
            const Ran ran = Lumidra({"test", network.dir().file("list.txt"), "--method", "dns",
                                     "--format", "json", "--dnssec-names", "aus"},
                                    factory);
            if (ran.status != 0)
                return "test: " + ran.err;
            const std::string uuid = ManagedNetwork::nmcli("-g connection.uuid con show lan");
            const auto document = nlohmann::json::parse(ran.out);
            if (document["network"] != nlohmann::json{{"name", "lan"}, {"id", uuid}})
                return "network: " + document["network"].dump() + " instead of lan " + uuid;
            const Ran shown = Lumidra({"history", "--network", uuid}, factory);
            if (shown.status != 0 ||
                shown.out.find("lan (" + uuid + "): 1 Lauf") == std::string::npos)
                return "history: " + shown.out + shown.err;

            // A Wi-Fi profile names its network's SSID, as bytes; others none.
            const std::string path = network.dir().file("connections/cafe.nmconnection");
            network.dir().write(
                "connections/cafe.nmconnection",
                "[connection]\nid=Caf\u00e9\nuuid=5b4c3d2e-1f00-4a1b-9c8d-7e6f5a4b3c2d\n"
                "type=wifi\nautoconnect=false\n\n[wifi]\nmode=infrastructure\n"
                "ssid=Caf\u00e9-Netz\n\n[ipv4]\nmethod=auto\n\n[ipv6]\nmethod=auto\n");
            ::chmod(path.c_str(), 0600);
            if (ManagedNetwork::sh("nmcli con load " + path) != 0)
                return std::string("NetworkManager did not load the Wi-Fi profile");
            systemdns::NetworkManager manager;
            const auto wifi = manager.profile("5b4c3d2e-1f00-4a1b-9c8d-7e6f5a4b3c2d");
            if (!wifi || manager.wifiSsid(*wifi) != "Caf\u00e9-Netz")
                return "the Wi-Fi profile's SSID: " +
                       (wifi ? manager.wifiSsid(*wifi) : "no profile");
            if (const auto lan = manager.profile(uuid); !lan || !manager.wifiSsid(*lan).empty())
                return std::string("lan has an SSID");
            return std::string();
        }),
        90s);
}

// "test --apply" sets the run's proposal after the run, DNS1 first.
TEST(ApplyDns, TheRunsProposalIsAppliedAfterTheRun) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            network.dir().write("list.txt", "198.51.100.1\r\n198.51.100.2\r\n");
            const auto factory =
                ScriptedEchoFactory({{"198.51.100.1", Answers(20)}, {"198.51.100.2", Answers(10)}},
                                    std::make_shared<EchoLog>());
            const Ran ran = Lumidra(
                {"test", network.dir().file("list.txt"), "--method", "dns", "--apply"}, factory);
            if (ran.status != 0)
                return "test --apply: " + ran.err;
            const std::string dns = ManagedNetwork::nmcli("-g ipv4.dns con show lan");
            if (dns != "198.51.100.2,198.51.100.1")
                return "lan's DNS: " + dns + "\n" + ran.err;
            return std::string();
        }),
        90s);
}

// Only a proposal that was tested as DNS, on a network that let it be, and
// only what keeps names resolving, is set; each refusal changes nothing.
TEST(ApplyDns, OnlyAProposalThatWorksAsDnsIsSet) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const std::string lan = network.keyfile("lan");
            std::string failures;
            const auto unchanged = [&](const std::string& what) {
                if (network.keyfile("lan") != lan || network.dir().exists("dns_vorher.txt"))
                    failures += what + " changed the profile; ";
            };
            network.dir().write("list.txt", "198.51.100.1\r\n198.51.100.2\r\n");
            const std::string list = network.dir().file("list.txt");
            std::map<std::string, std::deque<EchoOutcome>> script = {{"198.51.100.1", Answers(20)},
                                                                     {"198.51.100.2", Answers(10)}};

            // A run of echoes: a wrong call, before anything is sent.
            auto log = std::make_shared<EchoLog>();
            for (const auto& arguments :
                 {std::vector<std::string>{"test", list, "--apply"},
                  std::vector<std::string>{"test", list, "--method", "icmp", "--apply"}}) {
                const Ran echo = Lumidra(arguments, ScriptedEchoFactory(script, log));
                if (echo.status != 2 || echo.err.find("--method dns") == std::string::npos)
                    failures += "echo run: " + std::to_string(echo.status) + " " + echo.err;
            }
            if (log->created != 0)
                failures += "the echo run sent requests; ";
            unchanged("an echo run");

            // A network that answers for a server that cannot be there.
            script["192.0.2.1"] = Answers(1);
            const Ran intercepted = Lumidra({"test", list, "--method", "dns", "--apply"},
                                            ScriptedEchoFactory(script, log));
            if (intercepted.status != 1 || intercepted.err.find("f\u00e4ngt") == std::string::npos)
                failures += "intercepted: " + intercepted.err;
            unchanged("an intercepted run");

            // Arguments are checked before NetworkManager is asked.
            const Ran wrong = Lumidra({"apply", "--yes", "999.1.1.1"});
            if (wrong.status != 2)
                failures += "999.1.1.1: " + std::to_string(wrong.status) + "; ";

            // DNS over TLS where NetworkManager hands DNS to no resolved.
            const Ran tls = Lumidra({"apply", "--yes", "192.0.2.9#dns.test"});
            if (tls.status != 1 || tls.err.find("systemd-resolved") == std::string::npos)
                failures += "DoT without resolved: " + tls.err;
            unchanged("DoT");

            // A proposal of this machine is refused; the user may name it.
            systemdns::NetworkManager manager;
            systemdns::DnsApply apply(manager, network.dir().file("dns_vorher.txt"));
            try {
                (void)apply.preview(std::nullopt, {"127.0.0.1"}, false);
                failures += "a loopback proposal was planned; ";
            } catch (const systemdns::ApplyRefused& refused) {
                if (std::string(refused.what()).find("Loopback") == std::string::npos)
                    failures += std::string("loopback: ") + refused.what() + "; ";
            }
            const Ran named = Lumidra({"apply", "--yes", "127.0.0.1"});
            if (named.status != 0 || named.out.find("Nur ein Server") == std::string::npos)
                failures += "named loopback: " + named.err + named.out;
            // One server: the network's own stay behind it.
            const std::string one = ManagedNetwork::nmcli("-g ipv4.dns con show lan") + " " +
                                    ManagedNetwork::nmcli("-g ipv4.ignore-auto-dns con show lan");
            if (one != "127.0.0.1 no")
                failures += "one server: " + one + "; ";
            if (Lumidra({"apply", "--undo", "--yes"}).status != 0)
                failures += "undo failed; ";

            // Two active profiles of one name: which one is meant is asked.
            ManagedNetwork::sh("nmcli con modify other connection.id lan");
            const std::string uuid = ManagedNetwork::nmcli("-g connection.uuid con show other");
            const Ran ambiguous = Lumidra({"apply", "--yes", "--connection", "lan", "192.0.2.53"});
            if (ambiguous.status != 1 || ambiguous.err.find("Mehrere") == std::string::npos)
                failures += "ambiguous name: " + ambiguous.err;
            return failures;
        }),
        120s);
}

// Apply and undo send back every route, rule and address as the profile
// has it: its keyfile and the kernel's routes stay as they were, but for DNS.
TEST(ApplyDns, RoutesAndEverythingButDnsStayAsTheyWere) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            if (ManagedNetwork::sh(
                    "nmcli con modify lan +ipv4.routes '10.66.0.0/16 type=blackhole' "
                    "+ipv4.routes '10.67.0.0/16 10.99.0.1 table=100 src=10.99.0.2 onlink=true' "
                    "+ipv6.routes 'fd00:66::/64 fd00:99::1 table=100 mtu=1400' "
                    "ipv4.routing-rules 'priority 5 from 10.99.0.0/24 table 100' && "
                    "nmcli dev reapply veth0") != 0)
                return std::string("cannot give lan its routes");
            const std::string lan = network.keyfile("lan");
            const std::string kept = network.keyfileBeyondDns("lan");
            if (kept.find("type=blackhole") == std::string::npos)
                return "no route attributes in the keyfile:\n" + lan;
            e2e::WaitFor(
                [] { return ManagedNetwork::routes().find("blackhole") != std::string::npos; },
                10s);
            const std::string routes = ManagedNetwork::routes();
            std::string failures;
            const Ran applied = Lumidra({"apply", "--yes", "192.0.2.53", "192.0.2.54"});
            if (applied.status != 0)
                return "apply: " + applied.err;
            if (network.keyfileBeyondDns("lan") != kept)
                failures +=
                    "after apply:\n" + network.keyfileBeyondDns("lan") + "instead of\n" + kept;
            if (ManagedNetwork::routes() != routes)
                failures +=
                    "routes after apply:\n" + ManagedNetwork::routes() + "instead of\n" + routes;
            if (Lumidra({"apply", "--undo", "--yes"}).status != 0)
                return failures + "undo failed";
            if (network.keyfile("lan") != lan)
                failures += "after undo:\n" + network.keyfile("lan") + "instead of\n" + lan;
            if (ManagedNetwork::routes() != routes)
                failures += "routes after undo:\n" + ManagedNetwork::routes();
            return failures;
        }),
        90s);
}

// DNS1 is the first server the system asks, whichever family each has and
// whatever an earlier apply left, on a connection with IPv4 DNS of its own:
// the preview says so, resolv.conf shows it, and apply warns of nothing.
TEST(ApplyDns, DnsOneIsAskedFirstWhateverTheFamilies) {
    struct Row {
        const char* name;
        std::vector<std::vector<std::string>> applies;  // the last one is checked
    };
    const std::vector<Row> rows = {
        {"v4 v6", {{"192.0.2.53", "2001:db8::53"}}},
        {"v6 v4", {{"2001:db8::53", "192.0.2.53"}}},
        {"v6 v6", {{"2001:db8::53", "2001:db8::54"}}},
        {"v6 alone", {{"2001:db8::53"}}},
        {"v4 v4 after v6 v4", {{"2001:db8::53", "192.0.2.53"}, {"192.0.2.54", "192.0.2.55"}}},
    };
    EXPECT_CHILD_PASSES(
        ([&] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const std::string lan = network.keyfile("lan");
            std::string failures;
            for (const Row& row : rows) {
                Ran applied{};
                for (const auto& servers : row.applies) {
                    std::vector<std::string> arguments = {"apply", "--yes"};
                    arguments.insert(arguments.end(), servers.begin(), servers.end());
                    applied = Lumidra(arguments);
                    if (applied.status != 0)
                        return failures + row.name + ": apply: " + applied.err;
                }
                const std::string dns1 = row.applies.back().front();
                if (applied.out.find("Zuerst gefragt: " + dns1 + "\n") == std::string::npos ||
                    applied.out.find("Warnung") != std::string::npos)
                    failures += std::string(row.name) + ": the preview said\n" + applied.out;
                const std::string first = network.firstNameserver(dns1);
                if (first != dns1)
                    failures += std::string(row.name) + ": resolv.conf begins with " + first + "; ";
                if (Lumidra({"apply", "--undo", "--yes"}).status != 0)
                    return failures + row.name + ": undo failed";
                if (network.keyfile("lan") != lan)
                    failures += std::string(row.name) + ": after undo\n" + network.keyfile("lan");
            }
            return failures;
        }),
        120s);
}

// The undo file in each state: what apply and undo do with it. It is never
// overwritten or lost, and undo works on a profile that is not active.
TEST(ApplyDns, TheUndoFileInEveryState) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const std::string lan = network.keyfile("lan");
            const std::string undoFile = network.dir().file("dns_vorher.txt");
            std::string failures;

            // Missing: nothing to undo.
            const Ran nothing = Lumidra({"apply", "--undo", "--yes"});
            if (nothing.status != 1)
                failures += "undo without a file: " + nothing.err;

            // Damaged, or no file at all: apply and undo refuse alike.
            for (const bool folder : {false, true}) {
                if (folder)
                    std::filesystem::create_directory(undoFile);
                else
                    network.dir().write("dns_vorher.txt", "uuid=x\nkaputt\n");
                const Ran applied = Lumidra({"apply", "--yes", "192.0.2.53"});
                const Ran undone = Lumidra({"apply", "--undo", "--yes"});
                const char* word = folder ? "nicht lesen" : "besch\u00e4digt";
                if (applied.status != 1 || applied.err.find(word) == std::string::npos)
                    failures += "apply over a bad file: " + applied.err;
                if (undone.status != 1 || undone.err.find(word) == std::string::npos)
                    failures += "undo of a bad file: " + undone.err;
                if (network.keyfile("lan") != lan)
                    failures += "a bad undo file let the profile change; ";
                if (!folder && network.dir().read("dns_vorher.txt") != "uuid=x\nkaputt\n")
                    failures += "the damaged file was overwritten; ";
                std::filesystem::remove_all(undoFile);
            }

            // Another profile's undo first; then apply goes ahead.
            const Ran onOther = Lumidra({"apply", "--yes", "--connection", "other", "192.0.2.77"});
            const Ran onLan = Lumidra({"apply", "--yes", "192.0.2.53"});
            if (onOther.status != 0 || onLan.status != 1 ||
                onLan.err.find("anderen Verbindung") == std::string::npos)
                failures += "apply with another profile's undo: " + onOther.err + onLan.err;
            if (Lumidra({"apply", "--undo", "--yes"}).status != 0 ||
                ManagedNetwork::nmcli("-g ipv4.dns con show other") != "10.98.0.53")
                failures += "the other profile's undo failed; ";

            // A second apply keeps the first one's settings; undo works on
            // the profile while it is down, and names it so.
            Lumidra({"apply", "--yes", "192.0.2.53"});
            Lumidra({"apply", "--yes", "192.0.2.54"});
            ManagedNetwork::sh("nmcli con down lan");
            const Ran inactive = Lumidra({"apply", "--undo", "--yes"});
            if (inactive.status != 0 || inactive.out.find("nicht aktiv") == std::string::npos)
                failures += "undo on the inactive profile: " + inactive.err + inactive.out;
            if (network.keyfile("lan") != lan)
                failures += "the inactive profile after undo:\n" + network.keyfile("lan");
            if (network.dir().exists("dns_vorher.txt"))
                failures += "the undo file stayed; ";

            // A deleted profile leaves nothing to undo: the file goes.
            Lumidra({"apply", "--yes", "--connection", "other", "192.0.2.77"});
            ManagedNetwork::sh("nmcli con delete other");
            const Ran gone = Lumidra({"apply", "--undo", "--yes"});
            if (gone.status != 0 || gone.out.find("nicht mehr") == std::string::npos ||
                network.dir().exists("dns_vorher.txt"))
                failures += "undo of a deleted profile: " + gone.err + gone.out;

            // Two applies at once: the second is refused, nothing changed.
            const int lock = ::open((undoFile + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
            ::flock(lock, LOCK_EX);
            const Ran busy = Lumidra({"apply", "--yes", "192.0.2.53"});
            ::close(lock);
            if (busy.status != 1 || network.keyfile("lan") != lan)
                failures += "apply beside another: " + busy.err;

            // A profile kept in memory stays there.
            ManagedNetwork::sh(
                "nmcli con add save no type ethernet ifname veth9 con-name mem ipv4.method "
                "manual ipv4.addresses 10.97.0.2/24 ipv6.method disabled");
            systemdns::NetworkManager manager;
            const auto mem =
                manager.profile(ManagedNetwork::nmcli("-g connection.uuid con show mem"));
            if (!mem || mem->active)
                return failures + "no inactive profile mem";
            const systemdns::ReadDns before = manager.read(*mem);
            systemdns::ConnectionDns wanted = before.dns;
            wanted.v4.servers = {"192.0.2.99"};
            manager.write(*mem, before, wanted);
            if (ManagedNetwork::nmcli("-g ipv4.dns con show mem") != "192.0.2.99")
                failures += "mem was not changed; ";
            if (network.dir().exists("connections/mem.nmconnection"))
                failures += "the in-memory profile was written to disk; ";
            return failures;
        }),
        120s);
}

// A WireGuard profile keeps its peers (endpoint, allowed IPs, keepalive,
// preshared key) and its private key through apply and undo: secrets are
// never read, and NetworkManager keeps its own when an update carries none.
TEST(ApplyDns, AWireGuardProfileKeepsItsPeersAndSecrets) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const std::string path = network.dir().file("connections/wg.nmconnection");
            network.dir().write("connections/wg.nmconnection",
                                "[connection]\nid=wg\nuuid=7f1e2d3c-4b5a-4697-8877-665544332211\n"
                                "type=wireguard\nautoconnect=false\ninterface-name=wg7\n\n"
                                "[wireguard]\nlisten-port=51820\n"
                                "private-key=AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAUA=\n\n"
                                "[wireguard-peer.AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAkA=]\n"
                                "endpoint=192.0.2.10:51820\n"
                                "preshared-key=AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDA0A=\n"
                                "preshared-key-flags=0\npersistent-keepalive=25\n"
                                "allowed-ips=10.96.0.0/24;fd00:96::/64;\n\n"
                                "[ipv4]\naddress1=10.96.0.2/24\ndns=10.96.0.53;\nmethod=manual\n\n"
                                "[ipv6]\nmethod=disabled\n");
            ::chmod(path.c_str(), 0600);
            if (ManagedNetwork::sh("nmcli con load " + path) != 0)
                return std::string("NetworkManager did not load the WireGuard profile");
            const std::string wireguard = network.keyfileGroups("wg", "[wireguard");
            if (wireguard.find("endpoint=192.0.2.10:51820") == std::string::npos ||
                wireguard.find("private-key=") == std::string::npos)
                return "the keyfile lacks its peer:\n" + wireguard;
            std::string failures;

            // WireGuard needs a kernel module: the profile stays inactive,
            // as a VPN that is not up, and apply and undo go to its profile.
            systemdns::NetworkManager manager;
            systemdns::DnsApply apply(manager, network.dir().file("dns_vorher.txt"));
            const auto profile = manager.profile("7f1e2d3c-4b5a-4697-8877-665544332211");
            if (!profile)
                return std::string("no profile wg");
            systemdns::DnsApply::Preview preview;
            preview.connection = *profile;
            preview.before = manager.read(*profile);
            preview.after = preview.before.dns;
            preview.after.v4.servers = {"192.0.2.53"};
            apply.apply(preview);
            if (ManagedNetwork::nmcli("-g ipv4.dns con show wg") != "192.0.2.53")
                failures += "wg's DNS: " + ManagedNetwork::nmcli("-g ipv4.dns con show wg") + "; ";
            if (network.keyfileGroups("wg", "[wireguard") != wireguard)
                failures += "after apply:\n" + network.keyfileGroups("wg", "[wireguard") +
                            "instead of\n" + wireguard;
            const auto undo = apply.previewUndo();
            if (!undo)
                return failures + "nothing to undo";
            apply.undo(*undo);
            if (network.keyfileGroups("wg", "[wireguard") != wireguard)
                failures += "after undo:\n" + network.keyfileGroups("wg", "[wireguard") +
                            "instead of\n" + wireguard;
            if (ManagedNetwork::nmcli("-g ipv4.dns con show wg") != "10.96.0.53")
                failures +=
                    "wg's DNS after undo: " + ManagedNetwork::nmcli("-g ipv4.dns con show wg") +
                    "; ";
            return failures;
        }),
        90s);
}

// A change whose answer is slow is waited for (a password typed into
// polkit's prompt takes longer than a read may); one whose answer does not
// come at all leaves the state unknown: the undo file stays, the message
// says what the profile holds, and undo puts it back.
TEST(ApplyDns, ASlowChangeIsWaitedForAndAnUnansweredOneKeepsItsUndo) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const std::string lan = network.keyfile("lan");
            const std::string undoFile = network.dir().file("dns_vorher.txt");
            std::string failures;
            {
                // Saving takes 6 s: longer than any read may wait.
                const auto delayed = network.delaySaves(6);
                if (!delayed)
                    return std::string("skip: strace cannot hold up NetworkManager");
                const Ran applied = Lumidra({"apply", "--yes", "192.0.2.53"});
                if (applied.status != 0 ||
                    applied.out.find("\u00dcbernommen.") == std::string::npos)
                    failures += "a slow apply: " + applied.err;
            }
            if (ManagedNetwork::nmcli("-g ipv4.dns con show lan") != "192.0.2.53")
                failures += "lan after the slow apply: " +
                            ManagedNetwork::nmcli("-g ipv4.dns con show lan") + "; ";
            if (Lumidra({"apply", "--undo", "--yes"}).status != 0)
                return failures + "undo of the slow apply failed";

            // The answer to the update comes after the caller gave up.
            {
                const auto delayed = network.delaySaves(4);
                systemdns::NetworkManager impatient({}, {4000, 1000});
                systemdns::DnsApply apply(impatient, undoFile);
                const auto preview = apply.preview(std::nullopt, {"192.0.2.54"}, true);
                try {
                    apply.apply(preview);
                    failures += "an unanswered change was taken as done; ";
                } catch (const systemdns::StateUnknown& unknown) {
                    const std::string what = unknown.what();
                    if (what.find("ist offen") == std::string::npos ||
                        what.find("Jetzt eingetragen: IPv4-DNS 192.0.2.54") == std::string::npos)
                        failures += "state unknown: " + what + "; ";
                }
            }
            if (!network.dir().exists("dns_vorher.txt"))
                failures += "the undo file went; ";
            if (!e2e::WaitFor(
                    [] {
                        return ManagedNetwork::nmcli("-g ipv4.dns con show lan") == "192.0.2.54";
                    },
                    10s))
                failures += "NetworkManager did not carry the change out; ";
            const Ran undone = Lumidra({"apply", "--undo", "--yes"});
            if (undone.status != 0)
                failures += "undo after the unknown state: " + undone.err;
            if (network.keyfile("lan") != lan)
                failures += "lan after undo:\n" + network.keyfile("lan");
            return failures;
        }),
        120s);
}

// While a change waits for NetworkManager the dialog says so, and Escape or
// the close button leave it open, as Cancel does: its outcome is shown.
TEST(ApplyDns, TheDialogStaysWhileAChangeWaits) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const OffscreenApplication application;
            std::string failures;
            ui::ApplyDialog dialog(nullptr, ui::ApplyDialog::Mode::Apply, {"192.0.2.53"}, {}, {},
                                   network.dir().file("dns_vorher.txt"));
            dialog.show();
            if (!QTest::qWaitFor([&] { return !dialog.busy(); }, 15000))
                return std::string("the preview did not come");
            const auto delayed = network.delaySaves(3);
            if (!delayed)
                return std::string("skip: strace cannot hold up NetworkManager");
            dialog.accept();
            if (!dialog.StatusLabel->isVisible() ||
                dialog.StatusLabel->text() != QString::fromUtf8("Warte auf Bestätigung …"))
                failures += "waiting: " + dialog.StatusLabel->text().toStdString() + "; ";
            QTest::keyClick(&dialog, Qt::Key_Escape);
            dialog.close();
            if (!dialog.isVisible())
                failures += "Escape or closing ended the dialog while it changed something; ";
            if (!QTest::qWaitFor([&] { return dialog.done(); }, 30000))
                return failures + "not applied: " + dialog.MessageLabel->text().toStdString();
            if (dialog.isVisible() || dialog.StatusLabel->isVisible())
                failures += "the dialog did not close once done: " +
                            dialog.MessageLabel->text().toStdString() + "; ";
            if (ManagedNetwork::nmcli("-g ipv4.dns con show lan") != "192.0.2.53")
                failures += "lan: " + ManagedNetwork::nmcli("-g ipv4.dns con show lan") + "; ";
            return failures;
        }),
        90s);
}

// A NetworkManager that hangs (stopped) is reported within seconds: by
// the command line, and by the dialog, which stays responsive meanwhile.
// One that is gone leaves the lines to write by hand.
TEST(ApplyDns, AHungNetworkManagerIsReportedInSeconds) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const OffscreenApplication application;
            ::kill(network.managerPid(), SIGSTOP);
            std::string failures;
            const auto start = std::chrono::steady_clock::now();
            const Ran hung = Lumidra({"apply", "--yes", "192.0.2.53"});
            const auto took = std::chrono::steady_clock::now() - start;
            if (hung.status != 1 || hung.err.find("antwortet nicht") == std::string::npos)
                failures += "command line: " + hung.err;
            if (took > 10s)
                failures +=
                    "the command line took " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) +
                    " s; ";
            {
                const auto opened = std::chrono::steady_clock::now();
                ui::ApplyDialog dialog(nullptr, ui::ApplyDialog::Mode::Apply, {"192.0.2.53"}, {},
                                       {}, network.dir().file("dns_vorher.txt"));
                dialog.show();
                // A dialog that waited would have waited for a 4 s call.
                if (std::chrono::steady_clock::now() - opened > 3s)
                    failures += "the dialog waited for NetworkManager; ";
                if (!dialog.busy() || !dialog.ChangeLabel->text().contains("Frage NetworkManager"))
                    failures += "the dialog does not say it is asking; ";
                if (!QTest::qWaitFor([&] { return !dialog.busy(); }, 15000))
                    failures += "the dialog still waits; ";
                if (!dialog.MessageLabel->text().contains("antwortet nicht"))
                    failures += "dialog: " + dialog.MessageLabel->text().toStdString() + "; ";
            }
            ::kill(network.managerPid(), SIGCONT);

            // Gone from the bus: the command line shows the lines to write
            // by hand, as the dialog does.
            ::kill(network.managerPid(), SIGTERM);
            e2e::WaitFor([] { return ManagedNetwork::sh("nmcli -t general status") != 0; }, 10s);
            const Ran absent = Lumidra({"apply", "--yes", "192.0.2.53", "2001:db8::53"});
            if (absent.status != 1 || absent.err.find("l\u00e4uft nicht") == std::string::npos ||
                absent.out.find("DNS=192.0.2.53 2001:db8::53\n") == std::string::npos ||
                absent.out.find("nameserver 192.0.2.53\nnameserver 2001:db8::53\n") ==
                    std::string::npos)
                failures += "without NetworkManager: " + absent.err + absent.out;
            return failures;
        }),
        90s);
}

// The window's dialog against the real daemon: it names the connection
// (with a choice, two being active), each family's servers now and after,
// applies on Ok, and its undo puts the profile back.
TEST(ApplyDns, TheDialogAppliesAndUndoes) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            const OffscreenApplication application;  // with Qt's German texts
            const std::string lan = network.keyfile("lan");
            const std::string undoFile = network.dir().file("dns_vorher.txt");
            std::string failures;
            {
                ui::ApplyDialog dialog(nullptr, ui::ApplyDialog::Mode::Apply,
                                       {"192.0.2.53", "2001:db8::53"}, "9.9.9.9", {}, undoFile);
                dialog.show();
                QTest::qWaitFor([&] { return !dialog.busy(); }, 15000);
                if (dialog.ConnectionBox->count() != 2 || !dialog.ConnectionBox->isVisible() ||
                    !dialog.ConnectionBox->currentText().startsWith("lan (veth0"))
                    failures += "connections: " + std::to_string(dialog.ConnectionBox->count()) +
                                " " + dialog.ConnectionBox->currentText().toStdString() + "; ";
                const QString change = dialog.ChangeLabel->text();
                if (!change.contains(QString::fromUtf8(
                        "IPv4-DNS jetzt: 10.99.0.53 (dazu die des Netzes)\nIPv4-DNS danach: "
                        "192.0.2.53 (nur diese, Priorität 60)")))
                    failures += "change: " + change.toStdString() + "; ";
                // The pair check's independent DNS2 is offered, not chosen.
                if (!dialog.AlternativeBox->isVisible() || dialog.AlternativeBox->isChecked() ||
                    !dialog.AlternativeBox->text().endsWith("9.9.9.9"))
                    failures += "the alternative is not offered; ";
                if (const char* shots = std::getenv("LUMIDRA_SCREENSHOTS"))
                    dialog.grab().save(QString::fromLocal8Bit(shots) + "/apply-dialog.png");
                // Ok is the default button once it can act: Enter applies.
                if (!dialog.Buttons->button(QDialogButtonBox::Ok)->isDefault())
                    failures += "Ok is not the default button; ";
                QTest::keyClick(&dialog, Qt::Key_Return);
                QTest::qWaitFor([&] { return !dialog.busy(); }, 15000);
                if (!dialog.done())
                    return failures + "not applied: " + dialog.MessageLabel->text().toStdString();
                if (dialog.doneLine() !=
                    QString::fromUtf8("DNS von lan (veth0) gesetzt: 192.0.2.53, 2001:db8::53"))
                    failures += "done: " + dialog.doneLine().toStdString() + "; ";
            }
            if (ManagedNetwork::nmcli("-g ipv4.dns con show lan") != "192.0.2.53")
                failures += "lan: " + ManagedNetwork::nmcli("-g ipv4.dns con show lan") + "; ";
            {
                ui::ApplyDialog undo(nullptr, ui::ApplyDialog::Mode::Undo, {}, {}, {}, undoFile);
                undo.show();
                // Enter before there is anything to undo neither undoes nor closes.
                QTest::keyClick(&undo, Qt::Key_Return);
                if (!undo.isVisible() || undo.done())
                    failures += "Enter closed the undo dialog before it could act; ";
                QTest::qWaitFor([&] { return !undo.busy(); }, 15000);
                if (!undo.ChangeLabel->text().contains(QString::fromUtf8(
                        "IPv4-DNS jetzt: 192.0.2.53 (nur diese, Priorität 60)\nIPv4-DNS danach: "
                        "10.99.0.53")))
                    failures += "undo: " + undo.ChangeLabel->text().toStdString() + "; ";
                QTest::keyClick(&undo, Qt::Key_Return);
                QTest::qWaitFor([&] { return !undo.busy(); }, 15000);
                if (!undo.done())
                    return failures + "not undone: " + undo.MessageLabel->text().toStdString();
                if (undo.doneLine() !=
                    QString::fromUtf8("DNS von lan (veth0) wiederhergestellt: 10.99.0.53"))
                    failures += "undone: " + undo.doneLine().toStdString() + "; ";
            }
            if (network.keyfile("lan") != lan)
                failures += "lan's profile after undo differs; ";
            return failures;
        }),
        90s);
}

}  // namespace
