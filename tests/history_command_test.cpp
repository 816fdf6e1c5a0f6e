// The history from the command line: runs kept per network as they end,
// the across-runs line once a network has earlier runs, "lumidra history"
// in its formats, forgetting, and a history that cannot be used, which
// costs the run nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CommandLineMain.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "stage.h"

using namespace testing_support;

namespace {

// Calls cli::RunCommandLine in this process against scripted echo answers and checks exit status,
// both output streams and the history file left behind. Each test has its own temporary folder,
// which is both the program's folder and the working directory and receives the server list, the
// settings and verlauf.sqlite. The streams are cleared before each call, but the file stays, so
// the runs stored by earlier calls decide what later ones print. The calls within a test therefore
// depend on their order, and an added or removed run shifts the counts expected below it.
class HistoryCommandLine : public ::testing::Test {
protected:
    // The three addresses are the keys of the script in run(); a change to one list needs the same
    // change in the other.
    HistoryCommandLine() {
        stage::SetProgramPathForTesting(dir_.file("lumidra"));
        dir_.write("nameserver.txt", "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n");
        dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=300\r\n");
    }
    // The override is set through a free function and would otherwise outlast this fixture, still
    // naming its folder.
    ~HistoryCommandLine() override { stage::SetProgramPathForTesting(std::nullopt); }

    int run(const std::vector<std::string>& arguments) {
        out_.str({});
        err_.str({});
        const std::map<std::string, std::deque<EchoOutcome>> script = {
            {"127.0.0.1", {EchoOutcome::Reply(30)}},
            {"127.0.0.2", {EchoOutcome::Reply(20)}},
            {"127.0.0.3", {EchoOutcome::Silent()}}};
        return cli::RunCommandLine(arguments, ScriptedEchoFactory(script, log_), out_, err_);
    }

    TempDir dir_;
    // Declared after dir_, whose path it needs; members are destroyed in reverse order, so this
    // one goes before the folder does.
    CurrentDirectory cwd_{dir_.path()};
    std::shared_ptr<EchoLog> log_ = std::make_shared<EchoLog>();
    std::ostringstream out_, err_;
};

TEST_F(HistoryCommandLine, RunsAreKeptPerNetworkAndShownByHistory) {
    EXPECT_EQ(run({"history"}), 1) << "nothing stored yet";
    // A run is compared with those stored before it: the third one sees two, still too few for a
    // statement.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(run({"test", "--network", "Testnetz"}), cli::kExitProposal) << err_.str();
        EXPECT_EQ(out_.str().find("Verlauf:"), std::string::npos) << "too few earlier runs";
    }
    ASSERT_EQ(run({"test", "--network", "Anderes"}), cli::kExitProposal);
    EXPECT_EQ(out_.str().find("Verlauf:"), std::string::npos) << "another network's runs";
    // Must leave no trace: the next run still counts 3 earlier runs, and the listing further down
    // 5 instead of 6.
    ASSERT_EQ(run({"test", "--network", "Testnetz", "--no-history"}), cli::kExitProposal);

    // The fourth run on the network: the line after the proposal, and the
    // same in the JSON document.
    ASSERT_EQ(run({"test", "--network", "Testnetz"}), cli::kExitProposal);
    // Beginning the expected text with the DNS2 line also pins the statement's place, directly
    // after the proposal.
    EXPECT_NE(out_.str().find("DNS2: 127.0.0.1\nVerlauf: DNS1 war in 3 von 3 L\u00e4ufen in diesem "
                              "Netz unter den zwei schnellsten; \u00fcber alle L\u00e4ufe am "
                              "schnellsten: 127.0.0.2 (Median 20 ms) und 127.0.0.1 (30 ms).\n"),
              std::string::npos)
        << out_.str();
    // The text run just above was stored too, so this one has four earlier runs.
    ASSERT_EQ(run({"test", "--network", "Testnetz", "--format", "json"}), cli::kExitProposal);
    const auto document = nlohmann::json::parse(out_.str());
    EXPECT_EQ(document["network"], (nlohmann::json{{"name", "Testnetz"}, {"id", "name:Testnetz"}}));
    EXPECT_EQ(document["history"]["runs"], 4);
    EXPECT_EQ(document["history"]["dns1_top2_runs"], 4);
    EXPECT_EQ(document["history"]["best"][0],
              (nlohmann::json{{"entry", "127.0.0.2"}, {"ms", 20}, {"runs", 4}}));

    struct stat status {};
    ASSERT_EQ(::stat(dir_.file("verlauf.sqlite").c_str(), &status), 0);
    // The mask drops the file type bits; what remains must let the owner alone read and write.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ASSERT_EQ(run({"history"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("Testnetz (name:Testnetz): 5 L\u00e4ufe\n"), std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("Anderes (name:Anderes): 1 Lauf\n"), std::string::npos);
    // Five runs give six rows with the header. Rows end in CR LF and getline removes the LF, hence
    // the \r in the expected rows.
    ASSERT_EQ(run({"history", "--network", "Testnetz", "--server", "127.0.0.2", "--format", "csv"}),
              0);
    std::istringstream csv(out_.str());
    std::vector<std::string> rows;
    for (std::string row; std::getline(csv, row);)
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 6u) << out_.str();
    EXPECT_EQ(rows[0], "run,started,status,ms,min_ms,max_ms\r");
    EXPECT_NE(rows[1].find(",answered,20,20,20\r"), std::string::npos) << rows[1];
    ASSERT_EQ(run({"history", "--format", "json"}), 0);
    const auto listed = nlohmann::json::parse(out_.str());
    EXPECT_EQ(listed["networks"].size(), 2u);
    EXPECT_EQ(listed["runs"].size(), 6u);
    EXPECT_EQ(listed["runs"][0]["proposal"]["dns1"], "127.0.0.2");
    EXPECT_TRUE(listed["server"].is_null());

    // A refused call must delete nothing; the last check of this test still finds runs for
    // Testnetz.
    EXPECT_EQ(run({"history", "--forget", "--yes", "--format", "csv"}), 2) << "a wrong call";
    ASSERT_EQ(run({"history", "--forget", "--network", "Anderes", "--yes"}), 0) << err_.str();
    EXPECT_EQ(run({"history", "--network", "Anderes"}), 1);
    EXPECT_EQ(run({"history", "--network", "Testnetz"}), 0);
}

// The history is not the run's result: a damaged one is set aside and a
// new one started; one that cannot be used at all is told, and the run's
// output and exit status stay as they are.
TEST_F(HistoryCommandLine, AHistoryFaultCostsTheRunNothing) {
    // Plain text in place of the database: the run is stored in the fresh file, so the history
    // then shows exactly one.
    dir_.write("verlauf.sqlite", "kein SQLite\n");
    ASSERT_EQ(run({"test", "--network", "Testnetz"}), cli::kExitProposal);
    EXPECT_NE(err_.str().find("verlauf.sqlite.defekt-"), std::string::npos) << err_.str();
    EXPECT_NE(out_.str().find("DNS1: 127.0.0.2"), std::string::npos);
    ASSERT_EQ(run({"history"}), 0);
    EXPECT_NE(out_.str().find("1 Lauf"), std::string::npos);

    // SQLite may keep -wal and -shm files beside the database. Removing one that does not exist is
    // no error. A directory of the same name then makes opening the database impossible.
    std::filesystem::remove(dir_.file("verlauf.sqlite"));
    std::filesystem::remove(dir_.file("verlauf.sqlite-wal"));
    std::filesystem::remove(dir_.file("verlauf.sqlite-shm"));
    std::filesystem::create_directory(dir_.file("verlauf.sqlite"));
    ASSERT_EQ(run({"test", "--network", "Testnetz"}), cli::kExitProposal);
    EXPECT_NE(err_.str().find("ohne Verlauf"), std::string::npos) << err_.str();
    EXPECT_NE(out_.str().find("DNS1: 127.0.0.2"), std::string::npos);
    // Without a usable history this command has nothing to give, so it fails with 3, apart from
    // the 1 for an empty history, while the test run above kept its status.
    EXPECT_EQ(run({"history"}), 3) << err_.str();
}

// The daily run in the background: the run goes into the history and
// nowhere else; without a history to keep it in, it says so and fails.
TEST_F(HistoryCommandLine, HistoryOnlyKeepsTheRunAndWritesNothingElse) {
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=300\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n");
    ASSERT_EQ(run({"test", "--history-only", "--network", "Testnetz"}), cli::kExitProposal)
        << err_.str();
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "");
    EXPECT_FALSE(dir_.exists("nameserver_checked.txt"))
        << "asked for by the settings, yet not written";
    ASSERT_EQ(run({"history", "--format", "csv"}), 0);
    EXPECT_NE(out_.str().find(",Testnetz,icmp,1,1,127.0.0.2,127.0.0.1,3\r\n"), std::string::npos)
        << out_.str();

    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"test", "--history-only", "--no-history"},
             {"test", "--history-only", "--checked", "x.txt"},
             {"test", "--history-only", "--apply", "--method", "dns"}})
        EXPECT_EQ(run(wrong), 2) << wrong.back();

    std::filesystem::remove(dir_.file("verlauf.sqlite"));
    std::filesystem::remove(dir_.file("verlauf.sqlite-wal"));
    std::filesystem::remove(dir_.file("verlauf.sqlite-shm"));
    std::filesystem::create_directory(dir_.file("verlauf.sqlite"));
    EXPECT_EQ(run({"test", "--history-only"}), cli::kExitFileError);
    EXPECT_NE(err_.str().find("ohne Verlauf"), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "");

    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=300\r\n[Verlauf]\r\nSpeichern=0\r\n");
    const int created = log_->created;
    EXPECT_EQ(run({"test", "--history-only"}), cli::kExitProposal);
    EXPECT_NE(err_.str().find("Speichern=0"), std::string::npos) << err_.str();
    EXPECT_EQ(log_->created, created) << "nothing is sent when nothing would be kept";
}

}  // namespace
