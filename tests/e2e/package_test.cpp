// The Debian package as a user meets it: built with CPack, checked with
// dpkg-deb and lintian, unpacked into a read-only scratch root and started
// there under Xvfb with a scratch home, where it keeps its settings and its
// list in the XDG folders and proposes servers on the first "Suche DNS".

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "ChildProcess.h"
#include "DesktopSession.h"
#include "TempDir.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadOr(const std::string& path) {
    return Exists(path) ? ReadFile(path) : "<none>";
}

// Builds the package once for all the checks.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new TempDir;
        int status = -1;
        buildOutput_ = new std::string(e2e::Run(
            {LUMIDRA_CPACK, "-G", "DEB", "--config", LUMIDRA_CPACK_CONFIG, "-B", work_->path()}, {},
            std::chrono::minutes(3), &status));
        for (const auto& entry : std::filesystem::directory_iterator(work_->path())) {
            if (status == 0 && entry.path().extension() == ".deb")
                package_ = entry.path();
        }
    }
    static void TearDownTestSuite() {
        delete work_;
        delete buildOutput_;
    }
    void SetUp() override { ASSERT_FALSE(package_.empty()) << *buildOutput_; }

    static inline TempDir* work_ = nullptr;
    static inline std::string* buildOutput_ = nullptr;
    static inline std::string package_;
};

TEST_F(PackageTest, HoldsTheProgramItsDesktopFilesAndDocuments) {
    EXPECT_TRUE(std::regex_match(package_, std::regex(R"(.*/lumidra_[0-9.]+_amd64\.deb)")))
        << package_;
    const std::string files = e2e::Run({"dpkg-deb", "-c", package_}, {});
    for (const char* path :
         {"./usr/bin/lumidra", "./usr/share/applications/lumidra.desktop",
          "./usr/share/icons/hicolor/48x48/apps/lumidra.png",
          "./usr/share/icons/hicolor/scalable/apps/lumidra.svg",
          "./usr/share/doc/lumidra/copyright", "./usr/share/doc/lumidra/changelog.gz"}) {
        EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << files;
    }
    const std::string depends = e2e::Run({"dpkg-deb", "-f", package_, "Depends"}, {});
    for (const char* library : {"libc6", "libcurl4", "libqt6widgets6", "libqt6svg6", "libcap2"})
        EXPECT_NE(depends.find(library), std::string::npos) << depends;
    // Installing gives the program the right to open a raw ICMP socket,
    // permitted only: it raises the right for that moment alone.
    const std::string postinst = e2e::Run({"dpkg-deb", "-I", package_, "postinst"}, {});
    EXPECT_NE(postinst.find("setcap cap_net_raw+p /usr/bin/lumidra"), std::string::npos)
        << postinst;
    EXPECT_NE(e2e::Run({"dpkg-deb", "-f", package_, "Recommends"}, {}).find("libcap2-bin"),
              std::string::npos);
}

TEST_F(PackageTest, LintianFindsNoErrors) {
    int status = -1;
    const std::string report = e2e::Run({"lintian", "--tag-display-limit", "0", package_}, {},
                                        std::chrono::minutes(3), &status);
    EXPECT_TRUE(status == 0 || status == 2) << report;  // 2: warnings only
    EXPECT_EQ(report.find("\nE: "), std::string::npos) << report;
    EXPECT_NE(report.rfind("E: ", 0), 0u) << report;
}

TEST_F(PackageTest, InstalledProgramKeepsItsFilesInTheUsersFolders) {
    if (!testing_support::CanOpenIcmpSocket())
        GTEST_SKIP() << "no rights for ICMP sockets";
    TempDir root, home, elsewhere, logs;
    ASSERT_EQ(e2e::Run({"dpkg-deb", "-x", package_, root.path()}, {}), "");
    e2e::Run({"chmod", "-R", "a-w", root.path()}, {});
    elsewhere.write("servers.txt", "127.0.0.1\r\n127.0.0.2\r\n");
    const std::string config = home.path() + "/.config/lumidra/lumidra.ini";
    const std::string list = home.path() + "/.local/share/lumidra/nameserver.txt";

    // Root without the right to ignore file modes, as a user would be.
    std::vector<std::string> env;
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.emplace_back(variable);
    env.push_back("HOME=" + home.path());
    e2e::StartedProgram started =
        e2e::StartOnDesktop({"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--",
                             root.path() + "/usr/bin/lumidra"},
                            env, elsewhere.path(), logs.path(), "Kavrosil - Lumidra");
    if (!started.session->ok())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string& main = started.window;
    ASSERT_FALSE(main.empty()) << "the main window did not show; " << started.failures;
    e2e::DesktopSession& desktop = *started.session;
    desktop.focus(main);

    // Extras -> Einstellungen, "Ok": the shown values are stored.
    desktop.keys({"alt+x", "Down", "Return"});
    const std::string settings = desktop.waitForWindow("Kavrosil");
    ASSERT_FALSE(settings.empty());
    desktop.keys({"Return"});
    ASSERT_TRUE(desktop.windowGone("Kavrosil"));
    EXPECT_EQ(ReadOr(config),
              "[ICMP]\r\nTimeout=100\r\n\r\n[DNSliste]\r\nBereinigte_Liste=0\r\n\r\n"
              "[Messung]\r\nDurchgaenge=1\r\nMethode=ICMP\r\nName=\r\n");

    // Extras -> Namserverliste Update from a file, replacing the list.
    desktop.focus(main);
    desktop.keys({"alt+x", "Return"});
    const std::string update = desktop.waitForWindow("Kavrosil");
    ASSERT_FALSE(update.empty());
    desktop.keys({"Tab", "Tab", "Down", "Tab", "space", "Tab", "Tab", "Return"});
    ASSERT_FALSE(desktop.waitForWindow(".*ffnen.*").empty()) << "no file-open dialog";
    desktop.keys({"ctrl+a"});
    desktop.type(elsewhere.file("servers.txt"));
    desktop.keys({"Return"});
    ASSERT_TRUE(e2e::WaitFor([&] { return Exists(list); }));
    EXPECT_EQ(ReadOr(list), "127.0.0.1\r\n127.0.0.2\r\n");
    desktop.keys({"Escape"});
    desktop.focus(update);
    desktop.keys({"shift+Tab", "Return"});
    ASSERT_TRUE(desktop.windowGone("Kavrosil"));

    // DNS -> Suche DNS finds the list the update wrote and proposes a server.
    desktop.focus(main);
    desktop.keys({"alt+n", "Return"});
    std::string output;
    EXPECT_TRUE(e2e::WaitFor([&] {
        desktop.keys({"ctrl+a", "ctrl+c"});
        output = desktop.clipboard();
        return output.find("DNS2: ") != std::string::npos;
    })) << output;
    EXPECT_NE(output.find("Auswertung:\nDNS1: 127.0.0."), std::string::npos) << output;
    EXPECT_FALSE(elsewhere.exists("nameserver.txt"));
    EXPECT_FALSE(Exists(root.path() + "/usr/bin/lumidra.ini"));
    e2e::Run({"chmod", "-R", "u+w", root.path()}, {});
}

}  // namespace
