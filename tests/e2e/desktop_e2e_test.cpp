// Lumidra as a person uses it: the built program in a real X server (Xvfb),
// worked with the keyboard through xdotool, checked by the files it writes,
// the text of its output box and its end on "Beenden".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>

#include "ChildProcess.h"
#include "DesktopSession.h"
#include "HttpTestServer.h"
#include "TempDir.h"
#include "TunResponder.h"

using namespace std::chrono_literals;
using testing_support::TempDir;

namespace {

const std::string kMainTitle = "Kavrosil - Lumidra";

std::string ReadOr(const TempDir& dir, const char* name, std::string fallback = "<none>") {
    return dir.exists(name) ? dir.read(name) : fallback;
}

TEST(DesktopEndToEnd, APersonWorksEveryWindowWithTheKeyboard) {
    // A private network of its own, where scripted hosts answer as real
    // servers would, after milliseconds; the display and the program live in it.
    if (auto reason = testing_support::EnterPrivateNetwork(); !reason.empty())
        GTEST_SKIP() << reason;
    std::string whyNot;
    const auto responder = testing_support::TunResponder::Start(whyNot);
    if (!responder)
        GTEST_SKIP() << whyNot;
    using testing_support::HostBehaviour;
    responder->script("198.18.10.1", HostBehaviour::Answer(23ms));
    responder->script("198.18.10.2", HostBehaviour::Answer(11ms));
    using testing_support::DnsBehaviour;
    responder->scriptDns("198.18.10.1",
                         DnsBehaviour::Of(DnsBehaviour::Kind::Resolve, 23ms, "www.zone.test"));
    responder->scriptDns("198.18.10.2", DnsBehaviour::Of(DnsBehaviour::Kind::Refuse, 2ms));
    responder->scriptDns("198.18.10.5",
                         DnsBehaviour::Of(DnsBehaviour::Kind::Resolve, 7ms, "www.zone.test"));
    responder->script("198.18.10.3", HostBehaviour::Silent());
    responder->script("198.18.10.4", HostBehaviour::Answer(17ms));
    if (!testing_support::CanOpenIcmpSocket())
        GTEST_SKIP() << "no rights for ICMP sockets";

    const std::string screens = std::string(LUMIDRA_E2E_SCREENSHOTS);
    std::filesystem::create_directories(screens);

    TempDir dir;  // the program directory, also the current directory
    std::filesystem::copy_file(LUMIDRA_BINARY, dir.file("lumidra"));
    ::chmod(dir.file("lumidra").c_str(), 0755);
    dir.write("nameserver.txt",
              "; Testliste\r\n198.18.10.1\r\n198.18.10.2\r\nkein.server\r\n198.18.10.3\r\n"
              "198.18.10.4\r\n");
    dir.write("lumidra.ini",
              "[ICMP]\r\nTimeout=200\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n"
              "[Messung]\r\nDurchgaenge=auto\r\n");
    dir.write("import.txt", "127.0.0.9\r\n127.0.0.1\r\n");

    testing_support::HttpTestServer server;
    server.routes().Get("/de.txt", [](const auto&, auto& res) {
        res.set_content("127.0.0.4\n127.0.0.5\n", "text/plain; charset=utf-8");
    });
    server.start();

    e2e::StartedProgram started =
        e2e::StartOnDesktop({dir.file("lumidra")}, {}, dir.path(), dir.path(), kMainTitle);
    if (!started.session->ok())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string& main = started.window;
    ASSERT_FALSE(main.empty()) << "the main window did not show; " << started.failures;
    e2e::DesktopSession& desktop = *started.session;
    e2e::Process& lumidra = *started.program;
    desktop.focus(main);

    // DNS -> Suche DNS
    desktop.keys({"alt+n", "Return"});
    ASSERT_TRUE(e2e::WaitFor([&] { return dir.exists("nameserver_checked.txt"); }));
    EXPECT_EQ(dir.read("nameserver_checked.txt"), "198.18.10.1\r\n198.18.10.2\r\n198.18.10.4\r\n");
    desktop.keys({"ctrl+a", "ctrl+c"});
    const std::string output = desktop.clipboard();
    // The silent server's line comes as soon as the race is done with it.
    EXPECT_NE(output.find("Teste DNS-Server auf Reaktionszeit.\n"
                          "198.18.10.3: Host antwortet nicht oder zu langsam. (200ms = Timeout).\n"
                          "198.18.10.1: 2"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Fehlerhafter Eintrag: kein.server"), std::string::npos) << output;
    // DNS2 is the fastest other server; rounds went on until the two were
    // settled, and the statement says how sure that is.
    EXPECT_NE(output.find("\n\nAuswertung:\nDNS1: 198.18.10.2\nDNS2: 198.18.10.4\n"
                          "Sicherheit: DNS1 ist "),
              std::string::npos)
        << output;
    // At least two rounds for the top two: the median, the spread and the
    // loss on their lines.
    EXPECT_TRUE(std::regex_search(
        output,
        std::regex("198\\.18\\.10\\.2: \\d+ms \\(\\d+\u2013\\d+ms, 0 von \\d+ ohne Antwort\\)\n")))
        << output;
    desktop.keys({"ctrl+End"});
    desktop.screenshot(main, screens + "/main-window.png");

    // DNS -> Ergebnisse: the table starts at the fastest server, whose row
    // Ctrl+C copies; Escape closes the window.
    desktop.keys({"alt+n", "e"});
    const std::string results = desktop.waitForWindow("Ergebnisse des Laufs von [0-9:]+");
    ASSERT_FALSE(results.empty()) << "the results window did not show";
    desktop.focus(results);
    desktop.keys({"ctrl+c"});
    const std::string copied = desktop.clipboard();
    EXPECT_EQ(copied.substr(copied.find('\n') + 1, 29), "198.18.10.2\tDNS1\tbeantwortet\t")
        << copied;
    desktop.screenshot(results, screens + "/results-window.png");
    desktop.keys({"Escape"});
    ASSERT_TRUE(desktop.windowGone("Ergebnisse des Laufs von [0-9:]+"));
    desktop.focus(main);

    // Extras -> Namserverliste Update, from a URL, overwriting the list
    desktop.keys({"alt+x", "Return"});
    const std::string update = desktop.waitForWindow("Kavrosil");
    ASSERT_FALSE(update.empty());
    // Focus on "Ok"; Tab to "Update", to the selected radio button, arrows to the URL source,
    // Tab to the check box and tick it, Tab round to "Update" and press it.
    desktop.keys({"Tab", "Tab", "Down", "Down", "Tab", "space", "Tab", "Tab", "Return"});
    const std::string prompt = desktop.waitForWindow("Kavrosil - Nameserver-Suche");
    ASSERT_FALSE(prompt.empty());
    desktop.screenshot(prompt, screens + "/url-prompt.png");
    desktop.keys({"Tab", "Tab", "ctrl+a"});
    desktop.type(server.url("/de.txt"));
    desktop.keys({"shift+Tab", "shift+Tab", "Return"});
    ASSERT_TRUE(e2e::WaitFor([&] {
        return ReadOr(dir, "nameserver.txt") == "127.0.0.4\n127.0.0.5\n\r\n";
    })) << ReadOr(dir, "nameserver.txt");
    desktop.screenshot(update, screens + "/update-dialog.png");

    // The same dialog, now from a file and merging: the URL source is still
    // selected; arrow up to the file source, untick overwriting, "Update".
    desktop.keys({"Tab", "Up", "Tab", "space", "Tab", "Tab", "Return"});
    const std::string fileDialog = desktop.waitForWindow(".*ffnen.*");
    ASSERT_FALSE(fileDialog.empty()) << "no file-open dialog";
    desktop.screenshot(fileDialog, screens + "/file-dialog.png");
    desktop.keys({"ctrl+a"});
    desktop.type(dir.file("import.txt"));
    desktop.keys({"Return"});
    ASSERT_TRUE(e2e::WaitFor([&] {
        return ReadOr(dir, "nameserver.txt").find("127.0.0.9") != std::string::npos;
    })) << ReadOr(dir, "nameserver.txt");
    EXPECT_EQ(dir.read("nameserver.txt"), "127.0.0.4\n127.0.0.5\n\r\n127.0.0.9\r\n127.0.0.1\r\n");
    // The file name completer's list may outlive the file dialog; Escape closes
    // it, and does nothing in the update dialog.
    desktop.keys({"Escape"});
    desktop.focus(update);                  // no window manager hands the focus back after a dialog
    desktop.keys({"shift+Tab", "Return"});  // from "Update" back to "Ok"
    ASSERT_TRUE(desktop.windowGone("Kavrosil"));

    // Extras -> Einstellungen: the timeout becomes 250, the check box cleared, "Ok"
    desktop.focus(main);
    desktop.keys({"alt+x", "Down", "Return"});
    const std::string settings = desktop.waitForWindow("Kavrosil");
    ASSERT_FALSE(settings.empty());
    // Shown is not yet focused: without a window manager the keys could
    // still reach the main window (seen once in the sanitizer build).
    desktop.focus(settings);
    // Every text must pass the 10..1000 check as it is typed: 200 -> 250.
    desktop.keys({"Tab", "Tab", "Home", "shift+Right"});
    desktop.type("2");
    desktop.keys({"shift+Right"});
    desktop.type("5");
    // The check box cleared, the runs still kept; the rounds from
    // "automatisch" one up: 1.
    desktop.keys({"Tab", "space", "Tab", "Tab", "Up"});
    // The DNS query, by an arrow key from the echo, and its name.
    desktop.keys({"Tab", "Right", "Tab"});
    desktop.type("www.zone.test");
    desktop.screenshot(settings, screens + "/settings-dialog.png");
    // Past the certificate field and its chooser to "Ok".
    desktop.keys({"Tab", "Tab", "Tab", "Return"});
    ASSERT_TRUE(desktop.windowGone("Kavrosil"));
    EXPECT_EQ(dir.read("lumidra.ini"),
              "[ICMP]\r\nTimeout=250\r\n\r\n[DNSliste]\r\nBereinigte_Liste=0\r\n\r\n"
              "[Messung]\r\nDurchgaenge=1\r\nMethode=DNS\r\nName=www.zone.test\r\n");

    // ? -> Über, then "Schließen"
    desktop.focus(main);
    desktop.keys({"alt+shift+slash", "Return"});
    const std::string about = desktop.waitForWindow(" .*ber Lumidra");
    ASSERT_FALSE(about.empty());
    desktop.screenshot(about, screens + "/about-window.png");
    desktop.keys({"Return"});
    ASSERT_TRUE(desktop.windowGone(" .*ber Lumidra"));
    EXPECT_NE(dir.read("lumidra.ini").find("[Window->Fueber]\r\nCoordX=190\r\nCoordY=174\r\n"),
              std::string::npos)
        << dir.read("lumidra.ini");

    // DNS -> Suche DNS once more, now by DNS query, on a list of resolvers:
    // .2 answers echoes but refuses queries, .5 ignores echoes and resolves.
    dir.write("nameserver.txt", "198.18.10.1\r\n198.18.10.2\r\n198.18.10.5\r\n");
    desktop.focus(main);
    desktop.keys({"alt+n", "Return"});
    std::string dnsOutput;
    EXPECT_TRUE(e2e::WaitFor([&] {
        desktop.keys({"ctrl+a", "ctrl+c"});
        dnsOutput = desktop.clipboard();
        return dnsOutput.find("DNS-Abfrage") != std::string::npos &&
               dnsOutput.find("DNS2:") != std::string::npos;
    })) << dnsOutput;
    EXPECT_EQ(dnsOutput.find("Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: www.zone.test).\n"
                             "198.18.10.1: 2"),
              0u)
        << dnsOutput;
    EXPECT_NE(dnsOutput.find("\n198.18.10.2: verweigert die Aufl\u00f6sung.\n198.18.10.5: "),
              std::string::npos)
        << dnsOutput;
    EXPECT_NE(dnsOutput.find("\n\nAuswertung:\nDNS1: 198.18.10.5\nDNS2: 198.18.10.1"),
              std::string::npos)
        << dnsOutput;
    desktop.keys({"ctrl+Home"});
    desktop.screenshot(main, screens + "/main-window-dns.png");

    // Datei -> Beenden ends the program without a question.
    desktop.focus(main);
    desktop.keys({"alt+d", "Return"});
    int status = -1;
    EXPECT_TRUE(e2e::WaitFor([&] { return lumidra.ended(&status); }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
