// Lumidra from the command line: the arguments, the three formats against the
// window's transcript, exit statuses, no display, Ctrl+C, and the update.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "CommandLineMain.h"
#include "CsvReader.h"
#include "DesktopSession.h"
#include "Measurement.h"
#include "Rounds.h"
#include "RunInFolder.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "TestNetwork.h"
#include "stage.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Script = std::map<std::string, std::deque<EchoOutcome>>;
using Lines = std::vector<std::string>;

// The CSV's first line, the same in every run.
const Lines kCsvHeader = {"entry",       "status",         "ms",        "min_ms",
                          "max_ms",      "lost",           "rounds",    "transport",
                          "connect_ms",  "handshake_ms",   "reopened",  "uncached_ms",
                          "operator",    "as_number",      "country",   "dnssec",
                          "reliability", "dnssec_verdict", "dnssec_ede"};

namespace {

// --- Arguments ---------------------------------------------------------------

TEST(CommandLineTest, ReadsEveryCommandAndRefusesTheRest) {
    const auto test = cli::ParseCommandLine(
        {"test", "l.txt", "--timeout", "250", "--format=csv", "--checked", "c.txt", "--rounds=10"});
    EXPECT_EQ(test.kind, cli::Command::Kind::Test);
    EXPECT_EQ(test.test.listFile, "l.txt");
    EXPECT_EQ(test.test.timeoutMs, 250);
    EXPECT_EQ(test.test.format, cli::OutputFormat::Csv);
    EXPECT_EQ(test.test.checkedFile, "c.txt");
    EXPECT_EQ(test.test.rounds, 10);
    EXPECT_EQ(cli::ParseCommandLine({"test", "--rounds", "auto"}).test.rounds,
              nameserver::kAutoRounds);
    EXPECT_FALSE(test.test.method);
    EXPECT_FALSE(test.test.queryName);
    const auto dns = cli::ParseCommandLine({"test", "--method", "dns", "--query=Example.ORG"});
    EXPECT_EQ(dns.test.method, net::Method::Dns);
    EXPECT_EQ(dns.test.queryName, "Example.ORG");
    EXPECT_EQ(cli::ParseCommandLine({"test", "--method=icmp"}).test.method, net::Method::Icmp);
    // Any case, as the settings file takes it.
    EXPECT_EQ(cli::ParseCommandLine({"test", "--method", "DNS"}).test.method, net::Method::Dns);
    EXPECT_EQ(cli::ParseCommandLine({"test", "--method=Icmp"}).test.method, net::Method::Icmp);
    // A value that begins with "--" goes after "=".
    EXPECT_EQ(cli::ParseCommandLine({"test", "--checked=--out.txt"}).test.checkedFile, "--out.txt");
    // The window's word for automatic rounds.
    EXPECT_EQ(cli::ParseCommandLine({"test", "--rounds", "automatisch"}).test.rounds,
              nameserver::kAutoRounds);
    const auto update = cli::ParseCommandLine({"update", "--url", "http://x/", "--overwrite"});
    EXPECT_EQ(update.update.source, cli::UpdateCommand::Source::Url);
    EXPECT_EQ(update.update.where, "http://x/");
    EXPECT_TRUE(update.update.overwrite);
    // The list of encrypted resolvers: its source may follow, or the project's is meant.
    for (const auto& [arguments, where] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"update", "--resolvers"}, ""},
             {{"update", "--resolvers", "--overwrite"}, ""},
             {{"update", "--resolvers", "liste.md", "--overwrite"}, "liste.md"},
             {{"update", "--resolvers=https://x/l.md"}, "https://x/l.md"}}) {
        const auto resolvers = cli::ParseCommandLine(arguments);
        EXPECT_EQ(resolvers.update.source, cli::UpdateCommand::Source::Resolvers);
        EXPECT_EQ(resolvers.update.where, where) << arguments.back();
    }

    const std::vector<std::vector<std::string>> wrong = {
        {"tset"},
        {"test", "--timeout", "9"},
        {"test", "--timeout", "60001"},
        {"test", "--timeout", "12ms"},
        {"test", "--timeout"},
        {"test", "--rounds", "0"},
        {"test", "--rounds", "11"},
        {"test", "--rounds", "3x"},
        {"test", "--rounds", "AUTOMATISCH"},
        {"test", "--rounds="},
        {"test", "--checked=", "keep.txt"},
        {"test", "--checked"},
        {"test", "--format=", "json"},
        {"update", "--url=", "http://x/"},
        {"test", "--format", "xml"},
        {"test", "--method", "ping"},
        {"test", "--query", "--format", "json"},
        {"test", "--checked", "--format", "csv"},
        {"test", "--ca-file", "--rounds=3"},
        {"test", "--method"},
        {"test", "--query", "zwei Worte"},
        {"test", "--query", "a..b"},
        {"test", "--query="},
        {"test", "a.txt", "b.txt"},
        {"test", "--verbose"},
        {"update"},
        {"update", "--web", "--file", "x"},
        {"update", "--resolvers", "--web"},
        {"--help", "test"},
    };
    for (const auto& arguments : wrong)
        EXPECT_THROW(cli::ParseCommandLine(arguments), cli::UsageError) << arguments[0];
}

TEST(CommandLineTest, ManualPageListsTheOptionsOfTheHelp) {
    // Collects option names as a set, so repeated mentions count once and the order of the two
    // texts does not matter. The pattern stops at the first character that is not a lower-case
    // letter: "--ca-file" is collected as "ca", and "--dnssec-names" as "dnssec".
    const auto options = [](const std::string& text) {
        std::set<std::string> found;
        const std::regex option(R"(--([a-z]+))");
        for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
            found.insert((*it)[1]);
        return found;
    };
    // If the page cannot be opened, the text stays empty and the comparison with the help fails,
    // so a wrong path does not pass unnoticed.
    std::ifstream manual(LUMIDRA_MANUAL);
    std::string page((std::istreambuf_iterator<char>(manual)), std::istreambuf_iterator<char>());
    // roff writes a dash as "\-".
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    // Equality works in both directions: an option documented only in the manual fails just like
    // one that only the help knows.
    EXPECT_EQ(options(page), options(cli::HelpText()));
    // Two empty sets would be equal too. The lower bound makes sure that the pattern really found
    // options.
    EXPECT_GE(options(cli::HelpText()).size(), 9u);
}

// --- Formats, in-process with scripted echoes ----------------------------------

class HeadlessFormats : public ::testing::Test {
protected:
    // The program path decides in which folder the default list, the settings and the details file
    // are looked up. It is a setting of the whole process, so the destructor clears it again for
    // the tests that follow.
    HeadlessFormats() { stage::SetProgramPathForTesting(dir_.file("lumidra")); }
    ~HeadlessFormats() override { stage::SetProgramPathForTesting(std::nullopt); }

    int run(const std::vector<std::string>& arguments) {
        // Both streams are emptied first, so a test can call run several times and compare the
        // output of the latest call alone. Exceptions are not caught here; failures are expected
        // as an exit status and a message in err_.
        out_.str({});
        err_.str({});
        return cli::RunCommandLine(arguments, ScriptedEchoFactory(script_, log_), out_, err_);
    }

    TempDir dir_;
    // Lets tests name files relatively, as in "test list.txt". It is declared after dir_ because
    // it is built from the folder's path, and it is therefore also destroyed before the folder.
    CurrentDirectory cwd_{dir_.path()};
    // Seven lines give five entries: the ";" comment and the blank line yield nothing. The third
    // entry is faulty and holds a comma and quotes, so it also checks the quoting in CSV and JSON.
    const std::string list_ =
        "; Liste\r\n127.0.0.1\r\n127.0.0.2\r\nzwei,\"drei\"\r\n\r\n127.0.0.3\r\n127.0.0.4\r\n";
    const std::string settings_ = "[ICMP]\r\nTimeout=300\r\n";
    Script script_ = {{"127.0.0.1", {EchoOutcome::Reply(30)}},
                      {"127.0.0.2", {EchoOutcome::Reply(20)}},
                      {"127.0.0.3", {EchoOutcome::Silent()}},
                      {"127.0.0.4", {EchoOutcome::Reply(25)}}};
    std::shared_ptr<EchoLog> log_ = std::make_shared<EchoLog>();
    std::ostringstream out_, err_;
};

TEST_F(HeadlessFormats, TextIsTheWindowsTranscript) {
    // The expected text is not written down here but taken from a run of the window with the same
    // list, settings and script. A change of wording has to reach both ways of running to keep
    // this test passing.
    const auto window = RunInFolder(list_, settings_, ScriptedEchoFactory(script_, log_));
    dir_.write("nameserver.txt", list_);
    dir_.write("lumidra.ini", settings_);
    // Without a list argument the run takes nameserver.txt from the program's folder, and its
    // timeout of 300 ms from lumidra.ini.
    EXPECT_EQ(run({"test"}), cli::kExitProposal);
    std::string expected;
    for (const auto& line : window.view.lines)
        expected += line + "\n";
    EXPECT_EQ(out_.str(), expected);
}

TEST_F(HeadlessFormats, ControlCharactersFromTheListReachTheTerminalEscaped) {
    // A cursor-up-and-erase sequence and an OSC 52 clipboard write inside
    // entries, as a hostile list from any URL could hold them.
    const std::string list = "x\x1b[1A\x1b[2K\r\ny\x1b]52;c;aGVsbG8=\x07z\r\n";
    dir_.write("nameserver.txt", list);
    dir_.write("lumidra.ini", settings_);
    for (const char* format : {"text", "csv"}) {
        run({"test", "--format", format});
        // find_first_of looks for either byte, escape or bell, anywhere in the output. The next
        // two checks show that the entries were not simply dropped: each control byte appears as a
        // backslash, an x and two upper-case hex digits.
        EXPECT_EQ(out_.str().find_first_of("\x1b\x07"), std::string::npos) << out_.str();
        EXPECT_NE(out_.str().find("x\\x1B[1A\\x1B[2K"), std::string::npos) << out_.str();
        EXPECT_NE(out_.str().find("y\\x1B]52;c;aGVsbG8=\\x07z"), std::string::npos) << out_.str();
    }
    // The messages of a list update name the new entries.
    dir_.write("import.txt", list + "9.9.9.9\r\n");
    EXPECT_EQ(run({"update", "--file", dir_.file("import.txt")}), cli::kExitProposal);
    // An update writes its messages to the error stream, which needs the same escaping as the
    // results on standard output.
    EXPECT_EQ(err_.str().find_first_of("\x1b\x07"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("\\x1B[2K"), std::string::npos) << err_.str();
    // The list itself keeps its bytes.
    EXPECT_NE(dir_.read("nameserver.txt").find("\x1b]52"), std::string::npos);
}

// A mistake of the user's own setup is named, with the file and the cause,
// before any server is asked: never reported as dead servers.
TEST_F(HeadlessFormats, SetupMistakesAreNamedBeforeAnythingIsSent) {
    dir_.write("list.txt", "127.0.0.53#dot.test\r\n127.0.0.1\r\n");
    dir_.write("leer.pem", "");
    dir_.write("kein.pem", "kein Zertifikat\n");
    std::filesystem::create_directory(dir_.file("ordner"));
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    // The second part of each case must follow "lumidra: " in the error output. Messages repeat a
    // path the way it was given: the list "ordner" is named without its folder, while the options
    // below use full paths and are reported with them.
    const std::vector<Case> cases = {
        {{"--ca-file", dir_.file("fehlt.pem")},
         "Zertifikatsdatei " + dir_.file("fehlt.pem") + " nicht gefunden"},
        {{"--ca-file", dir_.file("ordner")},
         "Zertifikatsdatei " + dir_.file("ordner") + " ist ein Ordner"},
        {{"--ca-file", dir_.file("leer.pem")},
         "Zertifikatsdatei " + dir_.file("leer.pem") + " ist leer"},
        {{"--ca-file", dir_.file("kein.pem")},
         "Zertifikatsdatei " + dir_.file("kein.pem") + " enth\u00e4lt kein PEM-Zertifikat"},
        {{"--checked", dir_.file("fehlt/ok.txt")},
         "Ordner " + dir_.file("fehlt") + " f\u00fcr " + dir_.file("fehlt/ok.txt") +
             " gibt es nicht"},
        {{"--checked", dir_.file("list.txt/ok.txt")},
         dir_.file("list.txt") + " f\u00fcr " + dir_.file("list.txt/ok.txt") + " ist kein Ordner"},
        {{"--checked", dir_.file("ordner")}, dir_.file("ordner") + " ist ein Ordner"},
        // A list named on the command line is the user's: no "please update".
        {{"gibtsnicht.txt"}, "Datei gibtsnicht.txt nicht gefunden"},
        {{"ordner"}, "ordner ist ein Ordner"},
    };
    for (const Case& c : cases) {
        // A new log for each case starts its counter at zero, so a server asked in one case cannot
        // blur the result of the next.
        log_ = std::make_shared<EchoLog>();
        // A case with a single word replaces the list itself; one with two is an option and its
        // value, added to a run over list.txt. So {"ordner"} becomes "test ordner --method dns",
        // and {"--checked", path} becomes "test list.txt --method dns --checked path".
        const bool namesList = c.options.size() == 1;
        std::vector<std::string> arguments = {"test", namesList ? c.options[0] : "list.txt",
                                              "--method", "dns"};
        if (!namesList)
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run(arguments), cli::kExitFileError) << c.said;
        EXPECT_NE(err_.str().find("lumidra: " + c.said), std::string::npos) << err_.str();
        EXPECT_EQ(log_->created, 0) << c.said;  // no server was asked
        // Even the heading must be missing: the checks come before the first line of results, so a
        // script that reads standard output gets nothing at all.
        EXPECT_TRUE(out_.str().empty()) << out_.str();
    }
}

TEST_F(HeadlessFormats, CsvParsesBackWithQuotedEntries) {
    dir_.write("list.txt", list_);
    EXPECT_EQ(run({"test", "list.txt", "--format", "csv", "--timeout", "300"}), cli::kExitProposal);
    // The rows keep the order of the list, and the comment and the blank line leave no row. With
    // one round, ms, min_ms and max_ms are equal. A faulty entry was never asked, so its columns
    // after the status are empty, while the silent server counts 1 lost of 1 round.
    EXPECT_EQ(ParseCsv(out_.str()),
              (std::vector<Lines>{kCsvHeader,
                                  {"127.0.0.1", "answered", "30", "30", "30", "0", "1", "icmp", "",
                                   "", "0", "", "", "", "", "", "", "", ""},
                                  {"127.0.0.2", "answered", "20", "20", "20", "0", "1", "icmp", "",
                                   "", "0", "", "", "", "", "", "", "", ""},
                                  {"zwei,\"drei\"", "faulty", "", "", "", "", "", "", "", "", "",
                                   "", "", "", "", "", "", "", ""},
                                  {"127.0.0.3", "no-answer", "", "", "", "1", "1", "icmp", "", "",
                                   "0", "", "", "", "", "", "", "", ""},
                                  {"127.0.0.4", "answered", "25", "25", "25", "0", "1", "icmp", "",
                                   "", "0", "", "", "", "", "", "", "", ""}}));
}

// A downloaded list may carry lines a spreadsheet would run as formulas:
// they reach the CSV behind a "'", as text.
TEST_F(HeadlessFormats, CsvKeepsFormulasOfAListAsText) {
    dir_.write("list.txt", "=HYPERLINK(\"http://x\")\r\n@SUM(1)\r\n+1+1\r\n-2+3\r\n127.0.0.1\r\n");
    EXPECT_EQ(run({"test", "list.txt", "--format", "csv", "--timeout", "300"}), cli::kExitProposal);
    const auto rows = ParseCsv(out_.str());
    // One header and five entries. The assertion stops the test here, since the loop below indexes
    // rows up to 5.
    ASSERT_EQ(rows.size(), 6u);
    // Entries that begin with =, @, + or - get the apostrophe in front. The plain address at the
    // end stays as it is, which shows that the prefix is not added to every field.
    const std::vector<std::string> entries = {"'=HYPERLINK(\"http://x\")", "'@SUM(1)", "'+1+1",
                                              "'-2+3", "127.0.0.1"};
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(rows[i + 1][0], entries[i]);
}

TEST_F(HeadlessFormats, RoundsGiveMedianSpreadAndLossInEveryFormat) {
    dir_.write("list.txt", "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n");
    const Script script = {
        {"127.0.0.1", {EchoOutcome::Reply(30), EchoOutcome::Reply(90), EchoOutcome::Reply(20)}},
        {"127.0.0.2", {EchoOutcome::Reply(25), EchoOutcome::Silent(), EchoOutcome::Silent()}},
        {"127.0.0.3", {EchoOutcome::Silent(), EchoOutcome::Silent(), EchoOutcome::Silent()}}};
    // Does the same as run, but with the local script of three outcomes for each server instead of
    // the fixture's script_, which holds one.
    const auto runWith = [&](const char* format) {
        out_.str({});
        err_.str({});
        return cli::RunCommandLine(
            {"test", "list.txt", "--timeout", "300", "--rounds", "3", "--format", format},
            ScriptedEchoFactory(script, log_), out_, err_);
    };

    EXPECT_EQ(runWith("text"), cli::kExitProposal);
    EXPECT_NE(out_.str().find("127.0.0.1: 30ms (20\u201390ms, 0 von 3 ohne Antwort)\n"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("127.0.0.2: 25ms, aber 2 von 3 ohne Antwort.\n"), std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("DNS1: 127.0.0.1\n"), std::string::npos) << out_.str();

    EXPECT_EQ(runWith("csv"), cli::kExitProposal);
    EXPECT_EQ(ParseCsv(out_.str()),
              (std::vector<Lines>{kCsvHeader,
                                  {"127.0.0.1", "answered", "30", "20", "90", "0", "3", "icmp", "",
                                   "", "0", "", "", "", "", "", "", "", ""},
                                  {"127.0.0.2", "unreliable", "25", "25", "25", "2", "3", "icmp",
                                   "", "", "0", "", "", "", "", "", "", "", ""},
                                  {"127.0.0.3", "no-answer", "", "", "", "3", "3", "icmp", "", "",
                                   "0", "", "", "", "", "", "", "", ""}}));

    EXPECT_EQ(runWith("json"), cli::kExitProposal);
    const auto document = nlohmann::json::parse(out_.str());
    EXPECT_EQ(document["rounds"], 3);
    // Compares the whole object, so a key that is added, renamed or removed shows up here. Values
    // that do not apply are present as null and not left out, which lets readers rely on the same
    // keys for an entry.
    EXPECT_EQ(document["entries"][1], (nlohmann::json{{"entry", "127.0.0.2"},
                                                      {"status", "unreliable"},
                                                      {"ms", 25},
                                                      {"min_ms", 25},
                                                      {"max_ms", 25},
                                                      {"uncached_ms", nullptr},
                                                      {"lost", 2},
                                                      {"rounds", 3},
                                                      {"transport", "icmp"},
                                                      {"connect_ms", nullptr},
                                                      {"handshake_ms", nullptr},
                                                      {"reopened", 0},
                                                      {"reason", nullptr},
                                                      {"dnssec", nullptr},
                                                      {"details", nullptr}}));
    EXPECT_TRUE(document["entries"][2]["ms"].is_null());
    // A default-constructed json is null, so this expects an explicit "no second server" and not
    // an empty object.
    EXPECT_EQ(document["proposal"]["dns2"], nlohmann::json());
}

// "intercepted" says whether the network answered where no server can be;
// an echo run asks nothing of the kind.
TEST_F(HeadlessFormats, JsonSaysWhetherTheNetworkIntercepts) {
    dir_.write("list.txt", "10.0.0.1\r\n");
    // The two numbers are the time of the normal answer and of the uncached one, here 9 and 30 ms.
    script_ = {{"10.0.0.1", {EchoOutcome::Resolved(9, 30)}}};
    const std::vector<std::string> dns = {"test", "list.txt", "--method",
                                          "dns",  "--format", "json"};
    run(dns);
    EXPECT_EQ(nlohmann::json::parse(out_.str())["intercepted"], false);
    script_["192.0.2.1"] = {EchoOutcome::Dns(net::DnsVerdict::Answered, 1)};
    script_["10.0.0.1"] = {EchoOutcome::Resolved(9, 30)};
    run(dns);
    EXPECT_EQ(nlohmann::json::parse(out_.str())["intercepted"], true);
    // An echo run gives null and not false, because false would claim that the question had been
    // asked.
    run({"test", "list.txt", "--format", "json"});
    EXPECT_TRUE(nlohmann::json::parse(out_.str())["intercepted"].is_null());
}

// "pair" says what DNS1 and DNS2 share and names the independent
// alternative; the text says the same under the proposal.
TEST_F(HeadlessFormats, ThePairCheckInTextAndJson) {
    dir_.write("list.txt", "10.0.0.1\r\n10.0.0.2\r\n10.1.0.3\r\n");
    dir_.write("nameserver_details.csv",
               "ip_address,as_number,as_org\r\n10.0.0.1,64500,Beispiel\r\n"
               "10.0.0.2,64500,Beispiel\r\n10.1.0.3,64501,Anders\r\n");
    const auto script = Script{{"10.0.0.1", {EchoOutcome::Resolved(20, 40)}},
                               {"10.0.0.2", {EchoOutcome::Resolved(10, 40)}},
                               {"10.1.0.3", {EchoOutcome::Resolved(30, 40)}}};
    script_ = script;
    run({"test", "list.txt", "--method", "dns", "--format", "json"});
    const auto document = nlohmann::json::parse(out_.str());
    // The alternative is the server at 30 ms: slower than DNS2, but independent of DNS1. It is
    // only named; the proposal itself does not change. The order of the reasons is part of the
    // comparison.
    EXPECT_EQ(document["pair"],
              (nlohmann::json{{"shared", true},
                              {"reasons", {"same-network", "same-prefix"}},
                              {"alternative", {{"entry", "10.1.0.3"}, {"ms", 30}}}}));
    // A DNS query races by default: two rounds settle 10 against 20 ms.
    EXPECT_EQ(document["rounds"], "auto");
    // The margin is the distance between the proposed servers, 20 - 10 = 10 ms. It is larger than
    // the uncertainty of 2 ms, so the two are not tied and the race can stop after 2 rounds.
    EXPECT_EQ(document["confidence"], (nlohmann::json{{"tied", false},
                                                      {"within_ms", 2},
                                                      {"margin_ms", 10},
                                                      {"indistinguishable", 0},
                                                      {"rounds_used", 2}}));
    EXPECT_EQ(document["entries"][0]["rounds"], 2);
    // The outcomes are set again before the next run, so that the text is made from the same
    // replies as the JSON.
    script_ = script;
    run({"test", "list.txt", "--method", "dns"});
    EXPECT_NE(out_.str().find("DNS2: 10.0.0.1\n"
                              "Sicherheit: DNS1 ist 10 ms schneller als DNS2 (\u00b1 2 ms).\n"
                              "Hinweis: DNS1 und DNS2 geh\u00f6ren zu AS64500 "
                              "(Beispiel) und liegen im selben Netz 10.0.0.0/24; "
                              "unabh\u00e4ngiger DNS2: 10.1.0.3 (30 ms).\n"),
              std::string::npos)
        << out_.str();
    // Without a second server there is no pair to check.
    script_ = script;
    run({"test", "list.txt", "--format", "json"});
    EXPECT_TRUE(nlohmann::json::parse(out_.str())["pair"].is_null());
}

// The details file is UTF-8: its text comes out as it is, in CSV and JSON
// alike, and in the transcript's hint.
TEST_F(HeadlessFormats, Utf8DetailsKeepTheirTextInEveryFormat) {
    dir_.write("list.txt", "10.0.0.1\r\n10.0.0.2\r\n");
    // The operator's name is written here as raw bytes and below as the character U+00F3. Both
    // give the same two bytes in UTF-8, so a conversion to another encoding on the way, or a
    // second one to UTF-8, would break the comparison.
    dir_.write("nameserver_details.csv",
               "ip_address,as_number,as_org\r\n10.0.0.1,64500,Telef\xC3\xB3nica Brasil S.A\r\n"
               "10.0.0.2,64500,Telef\xC3\xB3nica Brasil S.A\r\n");
    const auto script = Script{{"10.0.0.1", {EchoOutcome::Resolved(20, 40)}},
                               {"10.0.0.2", {EchoOutcome::Resolved(10, 40)}}};
    const std::string name = "Telef\u00f3nica Brasil S.A";
    script_ = script;
    run({"test", "list.txt", "--method", "dns", "--rounds", "1", "--format", "csv"});
    const auto rows = ParseCsv(out_.str());
    ASSERT_EQ(rows.size(), 3u);
    // Column 12, counted from 0, is "operator" in kCsvHeader. Inserting a column before it moves
    // this index.
    EXPECT_EQ(rows[1][12], name);
    script_ = script;
    run({"test", "list.txt", "--method", "dns", "--rounds", "1", "--format", "json"});
    EXPECT_EQ(nlohmann::json::parse(out_.str())["entries"][0]["details"]["operator"], name);
    script_ = script;
    run({"test", "list.txt", "--method", "dns", "--rounds", "1"});
    // The operator reaches the transcript only through the hint about the pair, which appears
    // because both servers belong to AS64500.
    EXPECT_NE(out_.str().find("geh\u00f6ren zu AS64500 (" + name + ")"), std::string::npos)
        << out_.str();
}

TEST_F(HeadlessFormats, JsonHoldsEntriesTimeoutAndProposal) {
    dir_.write("list.txt", list_);
    EXPECT_EQ(run({"test", "list.txt", "--format", "json", "--timeout", "300"}),
              cli::kExitProposal);
    const auto document = nlohmann::json::parse(out_.str());
    EXPECT_EQ(document["timeout_ms"], 300);
    const auto& entries = document["entries"];
    // Stops the test before the entries are indexed. The faulty line is an entry too and keeps its
    // place at index 2, with its original text and without a time.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0]["entry"], "127.0.0.1");
    EXPECT_EQ(entries[0]["ms"], 30);
    EXPECT_EQ(entries[2]["entry"], "zwei,\"drei\"");
    EXPECT_EQ(entries[2]["status"], "faulty");
    EXPECT_TRUE(entries[2]["ms"].is_null());
    EXPECT_EQ(entries[3]["status"], "no-answer");
    EXPECT_EQ(document["proposal"]["dns1"], (nlohmann::json{{"entry", "127.0.0.2"}, {"ms", 20}}));
    // DNS2 is the fastest other server, wherever the list holds it.
    EXPECT_EQ(document["proposal"]["dns2"], (nlohmann::json{{"entry", "127.0.0.4"}, {"ms", 25}}));
    // An echo run asks once: no statement.
    EXPECT_EQ(document["rounds"], 1);
    EXPECT_TRUE(document["confidence"].is_null());
}

// The DNS method's statuses: each in its words, with a time whenever a
// reply came, its uncached time and the details kept beside the list, and
// the method and name in the JSON document. The servers the race is done
// with after their first chances have their lines at once, before the
// race's end.
TEST_F(HeadlessFormats, DnsStatusesInEveryFormat) {
    using net::DnsVerdict;
    dir_.write("list.txt",
               "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n127.0.0.4\r\n127.0.0.5\r\nx\r\n");
    dir_.write("nameserver_details.csv",
               "ip_address,as_number,as_org,country_code,dnssec,reliability\r\n"
               "127.0.0.1,64500,\"Beispiel, Netz\",DE,true,0.95\r\n");
    script_ = {{"127.0.0.1", {EchoOutcome::Resolved(30, 95)}},
               {"127.0.0.2", {EchoOutcome::Dns(DnsVerdict::Refused, 2, 5)}},
               {"127.0.0.3", {EchoOutcome::Dns(DnsVerdict::Failed, 3, 2)}},
               {"127.0.0.4", {EchoOutcome::Dns(DnsVerdict::Redirects, 4)}},
               {"127.0.0.5", {EchoOutcome::Silent()}}};
    const std::vector<std::string> dns = {"test",           "list.txt",    "--method",  "dns",
                                          "--query",        "example.org", "--timeout", "300",
                                          "--dnssec-names", "aus"};
    const auto with = [&](std::vector<std::string> arguments, const char* format) {
        arguments.insert(arguments.end(), {"--format", format});
        return arguments;
    };

    EXPECT_EQ(run(with(dns, "text")), cli::kExitProposal);
    EXPECT_EQ(log_->measurement.method, net::Method::Dns);
    EXPECT_EQ(log_->measurement.queryName, "example.org");
    EXPECT_EQ(out_.str(),
              "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: example.org).\n"
              "127.0.0.2: verweigert die Aufl\u00f6sung.\n"
              "127.0.0.3: Fehler bei der Aufl\u00f6sung (SERVFAIL).\n"
              "127.0.0.4: 4ms, leitet nicht existierende Namen um.\n"
              "127.0.0.5: Host antwortet nicht oder zu langsam. (300ms = Timeout).\n"
              "127.0.0.1: 30ms, ungecacht 95ms\n"
              "Fehlerhafter Eintrag: x\n\nAuswertung:\nDNS1: 127.0.0.1\nDNS2: \n");

    // Lost counts the rounds without an address, whatever the status; the
    // silent server was asked once more.
    EXPECT_EQ(run(with(dns, "csv")), cli::kExitProposal);
    EXPECT_EQ(
        ParseCsv(out_.str()),
        (std::vector<Lines>{
            kCsvHeader,
            {"127.0.0.1", "answered", "30", "30", "30", "0", "1", "udp", "", "", "0", "95",
             "Beispiel, Netz", "64500", "DE", "true", "0.95", "", ""},
            {"127.0.0.2", "refused", "2", "2", "2", "1", "1", "udp", "", "", "0", "", "", "", "",
             "", "", "", ""},
            {"127.0.0.3", "failed", "3", "3", "3", "1", "1", "udp", "", "", "0", "", "", "", "", "",
             "", "", ""},
            {"127.0.0.4", "redirects", "4", "4", "4", "0", "1", "udp", "", "", "0", "", "", "", "",
             "", "", "", ""},
            {"127.0.0.5", "no-answer", "", "", "", "2", "2", "udp", "", "", "0", "", "", "", "", "",
             "", "", ""},
            {"x", "faulty", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}}));

    EXPECT_EQ(run(with(dns, "json")), cli::kExitProposal);
    const auto document = nlohmann::json::parse(out_.str());
    EXPECT_EQ(document["method"], "dns");
    EXPECT_EQ(document["query"], "example.org");
    std::vector<std::string> statuses;
    for (const auto& entry : document["entries"])
        statuses.push_back(entry["status"]);
    EXPECT_EQ(statuses,
              (Lines{"answered", "refused", "failed", "redirects", "no-answer", "faulty"}));
    EXPECT_EQ(document["entries"][1]["ms"], 2);
    EXPECT_EQ(document["entries"][0]["uncached_ms"], 95);
    EXPECT_TRUE(document["entries"][1]["uncached_ms"].is_null());
    EXPECT_EQ(document["entries"][0]["details"], (nlohmann::json{{"operator", "Beispiel, Netz"},
                                                                 {"as_number", 64500},
                                                                 {"country", "DE"},
                                                                 {"dnssec", true},
                                                                 {"reliability", 0.95}}));
    EXPECT_TRUE(document["entries"][1]["details"].is_null());
    EXPECT_TRUE(document["entries"][4]["ms"].is_null());
    EXPECT_EQ(document["proposal"]["dns1"], (nlohmann::json{{"entry", "127.0.0.1"}, {"ms", 30}}));

    // The command line's method wins over the settings'; without either, the echo.
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\n");
    run({"test", "list.txt", "--method", "icmp", "--format", "json"});
    EXPECT_EQ(log_->measurement.method, net::Method::Icmp);
    EXPECT_EQ(nlohmann::json::parse(out_.str())["method"], "icmp");
    EXPECT_TRUE(nlohmann::json::parse(out_.str())["query"].is_null());
    dir_.write("lumidra.ini", "");
    run({"test", "list.txt"});
    EXPECT_EQ(log_->measurement.method, net::Method::Icmp);
}

// --- The program itself, without a display -----------------------------------

// The built program in a folder of its own, with its settings and list there;
// no display, and a Qt platform that would fail if Qt's GUI were started.
class HeadlessProgram : public ::testing::Test {
protected:
    // The program looks for its list and settings beside itself. A copy in the test's folder keeps
    // it away from the files next to the built binary, and each test starts with a clean folder.
    HeadlessProgram() {
        std::filesystem::copy_file(LUMIDRA_BINARY, dir_.file("lumidra"));
        ::chmod(dir_.file("lumidra").c_str(), 0755);
    }

    // Runs the program; what it printed on both outputs in `output`, unless
    // `resultsOnly`, which keeps standard output alone.
    int run(const std::vector<std::string>& arguments, std::string* output = nullptr,
            bool resultsOnly = false) {
        // The shell only sets up the redirection. "$0" is the program's path that follows, "$@"
        // the arguments, passed on without being split or expanded again. exec replaces the shell
        // with the program, so the exit status and any signal belong to the program itself.
        std::vector<std::string> argv = {
            "/bin/sh", "-c",
            resultsOnly ? "exec \"$0\" \"$@\" 2>/dev/null" : "exec \"$0\" \"$@\" 2>&1",
            dir_.file("lumidra")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        int status = -1;
        // Status starts at -1, which is no exit status of a program, so a run that never sets it
        // cannot pass for success.
        const std::string printed = e2e::Run(argv, kNoDisplay, std::chrono::seconds(60), &status);
        if (output)
            *output = printed;
        return status;
    }

    const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY",
                                                 "QT_QPA_PLATFORM=nonsense"};
    TempDir dir_;
};

TEST_F(HeadlessProgram, ExitStatuses) {
    // The first case needs a real reply from the loopback address, and so the right to open an
    // ICMP socket. Without it the program would end with a different status, and the test would
    // say nothing about the table.
    if (!CanOpenIcmpSocket())
        GTEST_SKIP() << "no rights for ICMP sockets";
    dir_.write("answering.txt", "127.0.0.1\r\n");
    dir_.write("faulty.txt", "kaputt\r\n");
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"test", dir_.file("answering.txt")}, cli::kExitProposal},
        {{"test", dir_.file("faulty.txt")}, cli::kExitNoProposal},
        {{"test", "--format", "yaml"}, cli::kExitUsage},
        {{"test", dir_.file("no-such-list.txt")}, cli::kExitFileError},
        {{"test", dir_.file("answering.txt"), "--checked", dir_.file("no-folder/checked.txt")},
         cli::kExitFileError},
        {{"--version"}, 0},
        {{"--help"}, 0},
        {{"help"}, 0},
        {{"test", "--help"}, 0},
        {{"update", "--url", "http://x/", "-h"}, 0},
        {{"apply", "--help"}, 0},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(run(c.arguments, &output), c.status) << c.arguments.back() << "\n" << output;
    }
    // A checked list's missing folder is named before the run, not after it.
    std::string output;
    EXPECT_EQ(
        run({"test", dir_.file("answering.txt"), "--checked", dir_.file("no-folder/checked.txt")},
            &output),
        cli::kExitFileError);
    EXPECT_NE(output.find("lumidra: Ordner " + dir_.file("no-folder") + " f\u00fcr " +
                          dir_.file("no-folder/checked.txt") + " gibt es nicht"),
              std::string::npos)
        << output;
    // The heading is the first line of a run, so its absence shows that the program stopped before
    // testing anything.
    EXPECT_EQ(output.find("Teste DNS-Server"), std::string::npos) << output;
    run({"--help"}, &output);
    EXPECT_NE(output.find("Aufruf: lumidra"), std::string::npos);
}

TEST_F(HeadlessProgram, OutputThatCannotBeWrittenIsAFailure) {
    dir_.write("faulty.txt", "kaputt\r\n");
    for (const std::string format : {"text", "csv", "json"}) {
        // The order of the redirections matters. First the error output goes to the pipe that the
        // test reads, then standard output alone goes to /dev/full, where each write fails for
        // lack of space. The other way round, the error message would be lost there too.
        std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "exec \"$0\" \"$@\" 2>&1 >/dev/full",
                                         dir_.file("lumidra"),
                                         "test",
                                         dir_.file("faulty.txt"),
                                         "--format",
                                         format};
        int status = -1;
        const std::string printed = e2e::Run(argv, kNoDisplay, std::chrono::seconds(60), &status);
        // The faulty list alone would end with kExitNoProposal. The failed write has to take
        // precedence, or a script would take a cut-off result for a complete one.
        EXPECT_EQ(status, cli::kExitFileError) << format;
        EXPECT_NE(printed.find("Die Ausgabe konnte nicht geschrieben werden."), std::string::npos)
            << printed;
    }
    int status = -1;
    e2e::Run({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", dir_.file("lumidra")}, kNoDisplay,
             std::chrono::seconds(60), &status);
    EXPECT_EQ(status, cli::kExitFileError);
}

// On a terminal the progress line and the results share one screen.
TEST_F(HeadlessProgram, TheProgressLineIsClearedBeforeEachResultOnATerminal) {
    dir_.write("faulty.txt", "kaputt\r\nauch kaputt\r\nnoch einer\r\n");
    const std::string command = "\"" + dir_.file("lumidra") + "\" test " + dir_.file("faulty.txt");
    int status = -1;
    // script runs the command on a pseudo-terminal, since a pipe would not count as a terminal and
    // show no progress line. The options keep it quiet, flush at once, pass on the command's exit
    // status and name the command; its own record goes to /dev/null.
    const std::string screen = e2e::Run({"script", "-qfec", command, "/dev/null"}, kNoDisplay,
                                        std::chrono::seconds(60), &status);
    EXPECT_NE(screen.find("Teste DNS-Server: "), std::string::npos) << screen;
    for (const char* entry : {"kaputt", "auch kaputt", "noch einer"}) {
        const std::string line = std::string("Fehlerhafter Eintrag: ") + entry;
        const auto at = screen.find(line);
        ASSERT_NE(at, std::string::npos) << screen;
        // The four bytes before the result are a carriage return and the sequence that erases to
        // the end of the line. Without them a short result would leave the tail of the progress
        // line visible. The assertion above guarantees that the text was found before 4 is
        // subtracted.
        EXPECT_EQ(screen.substr(at - 4, 4), "\r\x1b[K") << screen;
    }
}

TEST_F(HeadlessProgram, UpdateFromAFileWritesTheListAndTellsEachStage) {
    dir_.write("import.txt", "9.9.9.9\r\n");
    std::string output;
    EXPECT_EQ(run({"update", "--file", dir_.file("import.txt"), "--overwrite"}, &output),
              cli::kExitProposal);
    EXPECT_EQ(dir_.read("nameserver.txt"), "9.9.9.9\r\n");
    EXPECT_NE(output.find("Liste eingelesen."), std::string::npos) << output;
    EXPECT_EQ(run({"update", "--file", dir_.file("missing.txt")}, &output), cli::kExitFileError);
    EXPECT_NE(output.find("lumidra: Datei " + dir_.file("missing.txt") + " nicht gefunden"),
              std::string::npos)
        << output;

    // An import ends with its totals; one without a single entry (an error
    // page) is no list, and the list stays as it was.
    dir_.write("more.txt", "# Kommentar\r\n9.9.9.9\r\n1.1.1.1\r\nkaputt\r\n\r\n");
    EXPECT_EQ(run({"update", "--file", dir_.file("more.txt")}, &output), cli::kExitProposal);
    EXPECT_NE(output.find("Zusammen: 1 neu, 1 schon in der Liste, 1 fehlerhaft\n"),
              std::string::npos)
        << output;
    const std::string list = dir_.read("nameserver.txt");
    // A resolver list from a file that is not there is named as the user's
    // own mistake; one without its signature is refused, and nothing changes.
    EXPECT_EQ(run({"update", "--resolvers", dir_.file("fehlt.md")}, &output), cli::kExitFileError);
    EXPECT_NE(output.find("Datei " + dir_.file("fehlt.md") + " nicht gefunden"), std::string::npos)
        << output;
    dir_.write("resolvers.md",
               "## r\n\nsdns://AgcAAAAAAAAABzEuMC4wLjEAB2Rucy5leGEKL2Rucy1xdWVyeQ\n");
    EXPECT_EQ(run({"update", "--resolvers", dir_.file("resolvers.md")}, &output),
              cli::kExitNoProposal);
    EXPECT_NE(output.find("Signatur der Resolverliste ung\u00fcltig: keine Signaturdatei"),
              std::string::npos)
        << output;
    EXPECT_EQ(dir_.read("nameserver.txt"), list);
    dir_.write("page.html", "<html><body>502 Bad Gateway</body></html>\n");
    EXPECT_EQ(run({"update", "--file", dir_.file("page.html")}, &output), cli::kExitNoProposal);
    EXPECT_NE(output.find("Keine IP-Liste erhalten"), std::string::npos) << output;
    EXPECT_EQ(output.find("Liste eingelesen"), std::string::npos) << output;
    EXPECT_EQ(dir_.read("nameserver.txt"), list);
    EXPECT_EQ(dir_.read("nameserver.new"), "");
    // A list that cannot be replaced is no success, and the download stays.
    std::filesystem::remove(dir_.file("nameserver.txt"));
    std::filesystem::create_directory(dir_.file("nameserver.txt"));
    EXPECT_EQ(run({"update", "--file", dir_.file("import.txt"), "--overwrite"}, &output),
              cli::kExitNoProposal);
    EXPECT_NE(
        output.find("Liste nicht ersetzt: " + dir_.file("nameserver.txt") + " (ist ein Ordner)"),
        std::string::npos)
        << output;
    EXPECT_EQ(dir_.read("nameserver.new"), "9.9.9.9\r\n");
    EXPECT_EQ(run({"update", "--url", "http://127.0.0.1:1/none"}, &output), cli::kExitNoProposal);
    EXPECT_NE(output.find("Fehler beim Lesen von der URL."), std::string::npos) << output;
}

TEST_F(HeadlessProgram, CtrlCEndsARunAtOnceAndWritesNothing) {
    // The body reports through its return value: an empty string is a pass, other text names what
    // went wrong. The parentheses around the lambda keep the commas inside it from splitting the
    // macro's arguments.
    EXPECT_CHILD_PASSES(([this] {
                            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                                return reason;
                            // Tells the kernel not to answer echoes, so even loopback addresses
                            // stay silent. It comes after the switch to a private network, because
                            // the value belongs to that network and the machine's own must not
                            // change.
                            if (!WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
                                return std::string("skip: sysctl");
                            std::string list;
                            for (int i = 1; i <= 50; ++i)
                                list += "127.0.1." + std::to_string(i) + "\r\n";
                            dir_.write("silent.txt", list);
                            // With a timeout of 60 seconds the run cannot finish by itself while
                            // the test is watching. An end within the 5 seconds below can only
                            // come from the signal.
                            e2e::Process lumidra(
                                {dir_.file("lumidra"), "test", dir_.file("silent.txt"), "--timeout",
                                 "60000", "--checked", dir_.file("checked.txt")},
                                kNoDisplay);
                            // Gives the program time to start and to be waiting for replies, so
                            // that the signal hits a run in progress and not the start-up.
                            std::this_thread::sleep_for(500ms);
                            ::kill(lumidra.pid(), SIGINT);
                            int status = -1;
                            if (!e2e::WaitFor([&] { return lumidra.ended(&status); }, 5s))
                                return std::string("still running after Ctrl+C");
                            std::string failures;
                            // The program has to end by its own exit. If the signal killed it,
                            // WIFEXITED would be false, and that counts as a failure even though
                            // the process is gone.
                            if (!WIFEXITED(status) || WEXITSTATUS(status) != cli::kExitInterrupted)
                                failures += "exit status " + std::to_string(status) + "; ";
                            if (dir_.exists("checked.txt"))
                                failures += "a checked list was written; ";
                            return failures;
                        }),
                        30s);
}

// Runs `program test LIST` as the user nobody; its exit status, what it
// printed on standard output in `out` and on standard error in `err`.
int RunAsNobody(const std::string& program, const std::string& list, const TempDir& dir,
                std::string& out, std::string& err) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The files are opened while the process still has its rights, since nobody may not create
        // files in this folder. The open descriptors stay usable after the change of user and
        // across execl.
        const int outFd = ::open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        constexpr uid_t kNobody = 65534;
        // The order is fixed: groups first, the user last, because after setuid the process may no
        // longer change its groups. If a step fails the child leaves with 126, and with 127 if the
        // program cannot be started. _exit skips the exit handlers and buffers copied from the
        // test process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(126);
        // A program with file capabilities cannot be looked into by the leak
        // checker of a sanitizer build.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl(program.c_str(), program.c_str(), "test", list.c_str(), "--timeout", "2000",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // Read only after waitpid, when the program has ended and both files are complete.
    out = dir.read("out.txt");
    err = dir.read("err.txt");
    // An end by a signal has no exit status and gives -1, which matches none of the program's own.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user outside net.ipv4.ping_group_range, as on some distributions and in
// many containers: without the file capability the run tests nothing and
// says why; with it, as the package's postinst gives it, the servers answer.
TEST_F(HeadlessProgram, WithoutEchoRightsTheRunSaysWhyAndTheCapabilityHelps) {
    EXPECT_CHILD_PASSES(
        ([this] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            // The lower bound is above the upper one, so the range is empty and no group may open
            // the unprivileged echo sockets.
            if (!WriteSysctl("/proc/sys/net/ipv4/ping_group_range", "1 0"))
                return std::string("skip: cannot set ping_group_range");
            TempDir dir;  // a folder the user nobody may read
            ::chmod(dir.path().c_str(), 0755);
            dir.write("list.txt", "127.0.0.1\r\n");
            // Two copies of the same program, which differ only in the capability given to one of
            // them below. The other is the control: if it could send echoes as well, the test
            // would prove nothing about the capability.
            for (const char* name : {"plain", "capable"}) {
                std::filesystem::create_directory(dir.file(name));
                std::filesystem::copy_file(dir_.file("lumidra"), dir.file(name) + "/lumidra");
                ::chmod(dir.file(name).c_str(), 0755);
                ::chmod((dir.file(name) + "/lumidra").c_str(), 0755);
            }
            const std::string capable = dir.file("capable") + "/lumidra";
            // The capability is stored with the file, so it is set on the finished copy. "+p" only
            // permits it; the program has to make it effective itself before it opens the socket.
            if (std::system(("setcap cap_net_raw+p " + capable).c_str()) != 0)
                return std::string("skip: setcap failed (libcap2-bin, extended attributes)");

            std::string failures, out, err;
            const int plain =
                RunAsNobody(dir.file("plain") + "/lumidra", dir.file("list.txt"), dir, out, err);
            if (plain != cli::kExitNoEchoRights)
                failures += "plain program: exit " + std::to_string(plain) + "; ";
            // The message has to name the missing right and both remedies, the sysctl and the
            // setcap command.
            if (err.find("Keine Rechte für ICMP-Echos") == std::string::npos ||
                err.find("ping_group_range") == std::string::npos ||
                err.find("setcap cap_net_raw+p") == std::string::npos)
                failures += "plain program said: " + err + "; ";
            if (out.find("Host antwortet nicht") != std::string::npos)
                failures += "a server was reported silent: " + out + "; ";

            // out and err are overwritten by this second run. The pattern asks for a result line
            // with some number of milliseconds, as the real time is not known beforehand.
            const int withRight = RunAsNobody(capable, dir.file("list.txt"), dir, out, err);
            if (withRight != cli::kExitProposal ||
                !std::regex_search(out, std::regex("\n127\\.0\\.0\\.1: \\d+ms\n")))
                failures +=
                    "capable program: exit " + std::to_string(withRight) + ", " + out + err + "; ";
            return failures;
        }),
        60s);
}

TEST_F(HeadlessProgram, EveryFormatOnTheTestNetwork) {
    EXPECT_CHILD_PASSES(
        ([this] {
            // Declared outside the condition so that the responder lives until the end of the
            // lambda, through all three runs.
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(SocketKind::Raw, net); !reason.empty())
                return reason;
            // The second server is the faster one, 12 against 25 ms, so DNS1 differs from the
            // first entry of the list. The third stays silent and must run into the 200 ms set
            // below.
            net.responder->script("198.18.30.1", HostBehaviour::Answer(25ms));
            net.responder->script("198.18.30.2", HostBehaviour::Answer(12ms));
            net.responder->script("198.18.30.3", HostBehaviour::Silent());
            dir_.write("nameserver.txt", "198.18.30.1\r\n198.18.30.2\r\n198.18.30.3\r\n");
            dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n");
            std::string failures;
            std::string text, csv, json;
            // Each format is a separate run of the program with the standard output alone, so that
            // messages on the error output cannot get into the CSV or JSON.
            if (run({"test"}, &text, true) != 0 ||
                run({"test", "--format", "csv"}, &csv, true) != 0 ||
                run({"test", "--format", "json"}, &json, true) != 0) {
                return "no proposal:\n" + text + csv + json;
            }
            // Measured times differ from run to run and are replaced by T. The colon in the
            // pattern leaves "(200ms = Timeout)" alone, so the configured timeout is still
            // compared exactly.
            const std::string masked = std::regex_replace(text, std::regex(R"(: \d+ms)"), ": Tms");
            if (masked !=
                "Teste DNS-Server auf Reaktionszeit.\n198.18.30.1: Tms\n198.18.30.2: Tms\n"
                "198.18.30.3: Host antwortet nicht oder zu langsam. (200ms = Timeout).\n\n"
                "Auswertung:\nDNS1: 198.18.30.2\nDNS2: 198.18.30.1\n") {
                failures += "text: " + text;
            }
            const auto rows = ParseCsv(csv);
            // The number of rows is checked first, and || stops there if it is wrong, so the
            // indexes behind it are valid. The time may not be below the scripted 12 ms, and 20 ms
            // above it are allowed for a busy machine.
            if (rows.size() != 4 || rows[2][0] != "198.18.30.2" || rows[3][1] != "no-answer" ||
                std::stoi(rows[2][2]) < 12 || std::stoi(rows[2][2]) > 32) {
                failures += "csv: " + csv;
            }
            // With exceptions switched off, unreadable text gives a discarded value, which is
            // tested before any key is looked up. The output then appears in the failure message.
            const auto document = nlohmann::json::parse(json, nullptr, false);
            if (document.is_discarded() || document["proposal"]["dns1"]["entry"] != "198.18.30.2" ||
                document["entries"][0]["ms"].get<int>() < 25) {
                failures += "json: " + json;
            }
            return failures;
        }),
        60s);
}

// Both methods from the built program on the test network: the same hosts
// answer echoes and queries differently, and each method proposes its own.
TEST_F(HeadlessProgram, BothMethodsOnTheTestNetwork) {
    EXPECT_CHILD_PASSES(
        ([this] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(SocketKind::Raw, net); !reason.empty())
                return reason;
            using Kind = DnsBehaviour::Kind;
            // .1 does both; .2 answers echoes fast but refuses queries; .3
            // ignores echoes but resolves fast.
            net.responder->script("198.18.31.1", HostBehaviour::Answer(25ms));
            net.responder->scriptDns("198.18.31.1",
                                     DnsBehaviour::Of(Kind::Resolve, 25ms, "www.zone.test"));
            net.responder->script("198.18.31.2", HostBehaviour::Answer(12ms));
            net.responder->scriptDns("198.18.31.2", DnsBehaviour::Of(Kind::Refuse, 5ms));
            net.responder->scriptDns("198.18.31.3",
                                     DnsBehaviour::Of(Kind::Resolve, 8ms, "www.zone.test"));
            dir_.write("nameserver.txt", "198.18.31.1\r\n198.18.31.2\r\n198.18.31.3\r\n");
            dir_.write("lumidra.ini",
                       "[ICMP]\r\nTimeout=300\r\n[Messung]\r\nMethode=DNS\r\nName=www.zone.test\r\n"
                       "DNSSEC_Namen=aus\r\n");
            std::string failures;
            std::string icmp, text, csv, json;
            if (run({"test", "--method", "icmp"}, &icmp, true) != 0 ||
                run({"test"}, &text, true) != 0 ||
                run({"test", "--format", "csv"}, &csv, true) != 0 ||
                run({"test", "--format", "json", "--method=dns", "--query", "www.zone.test"}, &json,
                    true) != 0) {
                return "no proposal:\n" + icmp + text + csv + json;
            }
            // Times, the spread of a DNS run's automatic rounds and its
            // statement vary with the machine's load.
            const auto masked = [](const std::string& output) {
                std::string text = std::regex_replace(
                    output, std::regex(" \\(\\d+\u2013\\d+ms, 0 von \\d+ ohne Antwort\\)"), " (R)");
                text = std::regex_replace(text, std::regex("Sicherheit: [^\n]*"), "Sicherheit: S");
                return std::regex_replace(text, std::regex(R"((: |ungecacht )\d+ms)"), "$1Tms");
            };
            if (masked(icmp) !=
                "Teste DNS-Server auf Reaktionszeit.\n198.18.31.1: Tms\n198.18.31.2: Tms\n"
                "198.18.31.3: Host antwortet nicht oder zu langsam. (300ms = Timeout).\n\n"
                "Auswertung:\nDNS1: 198.18.31.2\nDNS2: 198.18.31.1\n")
                failures += "icmp: " + icmp;
            if (masked(text) !=
                "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: www.zone.test).\n"
                "198.18.31.2: verweigert die Aufl\u00f6sung.\n198.18.31.1: Tms (R), ungecacht Tms\n"
                "198.18.31.3: Tms (R), ungecacht Tms\n\n"
                "Auswertung:\nDNS1: 198.18.31.3\nDNS2: 198.18.31.1\nSicherheit: S\n"
                "Hinweis: DNS1 und DNS2 liegen im selben Netz 198.18.31.0/24; kein "
                "unabh\u00e4ngiger DNS2 unter den Servern, die geantwortet haben.\n")
                failures += "text: " + text;
            const auto rows = ParseCsv(csv);
            if (rows.size() != 4 || rows[1][1] != "answered" || rows[2][1] != "refused" ||
                rows[2][2].empty() || rows[3][1] != "answered" || std::stoi(rows[3][2]) < 8 ||
                std::stoi(rows[3][2]) > 308)
                failures += "csv: " + csv;
            const auto document = nlohmann::json::parse(json, nullptr, false);
            if (document.is_discarded() || document["method"] != "dns" ||
                document["proposal"]["dns1"]["entry"] != "198.18.31.3" ||
                document["entries"][0]["ms"].get<int>() < 25 || document["rounds"] != "auto" ||
                document["confidence"].is_null() ||
                document["confidence"]["rounds_used"].get<int>() < 2)
                failures += "json: " + json;
            return failures;
        }),
        60s);
}

}  // namespace
