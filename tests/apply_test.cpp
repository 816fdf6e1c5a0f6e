// Setting a proposal on a connection and undoing it, against the real
// NetworkManager from Debian: started by each test in private network and
// mount namespaces with a system bus of its own, managing veth pairs. /run,
// /etc/resolv.conf and the keyfile folder are the test's own, so nothing
// outside changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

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
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::unique_ptr<e2e::Process> bus_, manager_;
};

struct Ran {
    int status;
    std::string out, err;
};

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
                "IPv4-DNS danach: 192.0.2.53 (nur diese)\n"
                "IPv6-DNS jetzt: keine (dazu die des Netzes)\n"
                "IPv6-DNS danach: 2001:db8::53 (nur diese)\n"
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
            const auto preview = apply.preview(std::nullopt, {"192.0.2.53"});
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

// "test --apply" sets the run's proposal after the run, DNS1 first.
TEST(ApplyDns, TheRunsProposalIsAppliedAfterTheRun) {
    EXPECT_CHILD_PASSES(
        ([] {
            ManagedNetwork network;
            if (auto reason = network.start(); !reason.empty())
                return reason;
            network.dir().write("list.txt", "192.0.2.1\r\n192.0.2.2\r\n");
            const auto factory = ScriptedEchoFactory(
                {{"192.0.2.1", {EchoOutcome::Reply(20)}}, {"192.0.2.2", {EchoOutcome::Reply(10)}}},
                std::make_shared<EchoLog>());
            const Ran ran = Lumidra({"test", network.dir().file("list.txt"), "--apply"}, factory);
            if (ran.status != 0)
                return "test --apply: " + ran.err;
            const std::string dns = ManagedNetwork::nmcli("-g ipv4.dns con show lan");
            if (dns != "192.0.2.2,192.0.2.1")
                return "lan's DNS: " + dns + "\n" + ran.err;
            return std::string();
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
            qputenv("QT_QPA_PLATFORM", "offscreen");
            int argc = 1;
            char name[] = "lumidra";
            char* argv[] = {name, nullptr};
            ui::Application application(argc, argv);  // with Qt's German texts
            const std::string lan = network.keyfile("lan");
            const std::string undoFile = network.dir().file("dns_vorher.txt");
            std::string failures;
            {
                ui::ApplyDialog dialog(nullptr, ui::ApplyDialog::Mode::Apply,
                                       {"192.0.2.53", "2001:db8::53"}, "9.9.9.9", {}, undoFile);
                dialog.show();
                if (dialog.ConnectionBox->count() != 2 || !dialog.ConnectionBox->isVisible() ||
                    !dialog.ConnectionBox->currentText().startsWith("lan (veth0"))
                    failures += "connections: " + std::to_string(dialog.ConnectionBox->count()) +
                                " " + dialog.ConnectionBox->currentText().toStdString() + "; ";
                const QString change = dialog.ChangeLabel->text();
                if (!change.contains(QString::fromUtf8(
                        "IPv4-DNS jetzt: 10.99.0.53 (dazu die des Netzes)\nIPv4-DNS danach: "
                        "192.0.2.53 (nur diese)")))
                    failures += "change: " + change.toStdString() + "; ";
                // The pair check's independent DNS2 is offered, not chosen.
                if (!dialog.AlternativeBox->isVisible() || dialog.AlternativeBox->isChecked() ||
                    !dialog.AlternativeBox->text().endsWith("9.9.9.9"))
                    failures += "the alternative is not offered; ";
                if (const char* shots = std::getenv("LUMIDRA_SCREENSHOTS"))
                    dialog.grab().save(QString::fromLocal8Bit(shots) + "/apply-dialog.png");
                dialog.accept();
                if (!dialog.done())
                    return failures + "not applied: " + dialog.MessageLabel->text().toStdString();
            }
            if (ManagedNetwork::nmcli("-g ipv4.dns con show lan") != "192.0.2.53")
                failures += "lan: " + ManagedNetwork::nmcli("-g ipv4.dns con show lan") + "; ";
            {
                ui::ApplyDialog undo(nullptr, ui::ApplyDialog::Mode::Undo, {}, {}, {}, undoFile);
                if (!undo.ChangeLabel->text().contains(QString::fromUtf8(
                        "IPv4-DNS jetzt: 192.0.2.53 (nur diese)\nIPv4-DNS danach: 10.99.0.53")))
                    failures += "undo: " + undo.ChangeLabel->text().toStdString() + "; ";
                undo.accept();
                if (!undo.done())
                    return failures + "not undone: " + undo.MessageLabel->text().toStdString();
            }
            if (network.keyfile("lan") != lan)
                failures += "lan's profile after undo differs; ";
            return failures;
        }),
        90s);
}

}  // namespace
