// The response-time test run, through a scripted echo client and real files.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "Capabilities.h"
#include "Dnssec.h"
#include "EntryVerdict.h"
#include "IoError.h"
#include "Measurement.h"
#include "RunEntries.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "TestRun.h"

using namespace testing_support;
using Lines = std::vector<std::string>;
using Script = std::map<std::string, std::deque<EchoOutcome>>;

namespace {

// The first line of an echo run. A DNS run puts the query name before the full stop, so tests of
// that method spell the line out.
const std::string kStart = "Teste DNS-Server auf Reaktionszeit.";
// Stands in place of the "Auswertung:" block when no server could be ranked.
const std::string kNoProposal = "Leider kein Vorschlag vorhanden";

// The timeout is printed just as it is stored, so a stored -5 gives "(-5ms = Timeout).".
std::string NoAnswer(const std::string& entry, int timeout) {
    return entry + ": Host antwortet nicht oder zu langsam. (" + std::to_string(timeout) +
           "ms = Timeout).";
}

// Gives each test a folder of its own with the server list and the settings as real files, a view
// that records what the run shows, and a log of what the clients were asked.
class ResponseTestRun : public ::testing::Test {
protected:
    // Relies on dir_ being declared before cwd_: members are built in the order of their
    // declaration, and cwd_ needs the finished folder's path.
    ResponseTestRun() : cwd_(dir_.path()) {}

    // The bytes are written as given, so a test chooses its own line ends and whether the last
    // line has one.
    void writeList(const std::string& bytes) { dir_.write("nameserver.txt", bytes); }
    void writeSettings(const std::string& bytes) { dir_.write("lumidra.ini", bytes); }

    // A host missing from the script gives no answer, so run() without arguments is a run in which
    // every server is silent. The script is taken by value and moved on; a test that keeps its own
    // copy can run it again.
    void run(Script script = {}) {
        nameserver::RunResponseTest(view_, ScriptedEchoFactory(std::move(script), log_),
                                    dir_.file("lumidra.ini"), "");
    }

    TempDir dir_;
    CurrentDirectory cwd_;
    RecordingView view_;
    // Shared with the clients, so it can still be read once the run has let go of them. It lives
    // as long as the fixture and is not emptied between two runs of one test.
    std::shared_ptr<EchoLog> log_ = std::make_shared<EchoLog>();
};

// Without a list file the hint is added below what the view already shows. With a file, even an
// empty one, the run replaces the earlier output, as the next test shows.
TEST_F(ResponseTestRun, WithoutServerListOnlyAsksForAnUpdate) {
    view_.lines = {"earlier output"};
    run();
    EXPECT_EQ(view_.lines,
              (Lines{"earlier output", "Keine Serverliste vorhanden. Bitte erst updaten."}));
    // No client is asked for either, so a missing list is noticed before the factory is called.
    EXPECT_EQ(log_->created, 0);
    EXPECT_TRUE(view_.progress.empty());
}

TEST_F(ResponseTestRun, EmptyListSendsNoEcho) {
    writeList("");
    view_.lines = {"earlier output"};
    run();
    EXPECT_EQ(view_.lines, (Lines{kStart, "", kNoProposal}));
    EXPECT_TRUE(log_->hosts.empty());
    // Compared with each other and not with a number: what counts is that no client outlives the
    // run, however many were made.
    EXPECT_EQ(log_->released, log_->created);
    EXPECT_FALSE(view_.progressVisible);
}

// A line of blanks or a single tab counts as empty, not as a faulty entry.
TEST_F(ResponseTestRun, CommentsAndBlankLinesGiveNoOutput) {
    writeList("; comment\r\n# other\r\n   \r\n\t\r\n");
    run();
    EXPECT_EQ(view_.lines, (Lines{kStart, "", kNoProposal}));
}

// Traced through: 30 ms makes .1 DNS1, 20 ms makes .2 DNS1 and moves .1 to DNS2, and 25 ms makes
// .3 DNS2. That is three changes, so three repaints. The last list line has no line end and is
// tested all the same.
TEST_F(ResponseTestRun, ProposesTheFastestAndTheFastestOtherServer) {
    writeSettings("[ICMP]\r\nTimeout=250\r\n");
    writeList("127.0.0.1\r\n127.0.0.2\r\n127.0.0.3");
    run({{"127.0.0.1", {EchoOutcome::Reply(30)}},
         {"127.0.0.2", {EchoOutcome::Reply(20)}},
         {"127.0.0.3", {EchoOutcome::Reply(25)}}});
    EXPECT_EQ(view_.lines, (Lines{kStart, "127.0.0.1: 30ms", "127.0.0.2: 20ms", "127.0.0.3: 25ms",
                                  "", "Auswertung:", "DNS1: 127.0.0.2", "DNS2: 127.0.0.3"}));
    // Each change of DNS1 or DNS2 repaints the panels once.
    EXPECT_EQ(view_.statusRepaints, 3);
    EXPECT_EQ(log_->timeout, 250);
}

// DNS2 is the fastest ranked server whose address differs from DNS1's,
// whatever the list's order; ties go to the earlier entry.
TEST_F(ResponseTestRun, Dns2IsTheFastestOtherServer) {
    // dns1 and dns2 are the addresses in the last two lines of the transcript, panel0 and panel1
    // the recorded panels with address and time. No second server is an empty address, and "@0" in
    // its panel.
    struct Case {
        const char* what;
        std::string list;
        Script script;
        std::string dns1, dns2, panel0, panel1;
    };
    // Makes a host's queue of replies, taken one per request. An address listed twice with {30,
    // 20} answers 30 ms to its first entry and 20 ms to its second.
    const auto reply = [](std::initializer_list<std::uint32_t> times) {
        std::deque<EchoOutcome> outcomes;
        for (const std::uint32_t ms : times)
            outcomes.push_back(EchoOutcome::Reply(ms));
        return outcomes;
    };
    const std::vector<Case> cases = {
        {"fastest first",
         "127.0.0.1\n127.0.0.2\n127.0.0.3\n",
         {{"127.0.0.1", reply({20})}, {"127.0.0.2", reply({30})}, {"127.0.0.3", reply({25})}},
         "127.0.0.1",
         "127.0.0.3",
         "DNS1: 127.0.0.1@20",
         "DNS2: 127.0.0.3@25"},
        {"fastest last",
         "127.0.0.1\n127.0.0.2\n127.0.0.3\n",
         {{"127.0.0.1", reply({30})}, {"127.0.0.2", reply({25})}, {"127.0.0.3", reply({20})}},
         "127.0.0.3",
         "127.0.0.2",
         "DNS1: 127.0.0.3@20",
         "DNS2: 127.0.0.2@25"},
        {"fastest in the middle",
         "127.0.0.1\n127.0.0.2\n127.0.0.3\n127.0.0.4\n",
         {{"127.0.0.1", reply({54})},
          {"127.0.0.2", reply({20})},
          {"127.0.0.3", reply({22})},
          {"127.0.0.4", reply({38})}},
         "127.0.0.2",
         "127.0.0.3",
         "DNS1: 127.0.0.2@20",
         "DNS2: 127.0.0.3@22"},
        {"one server answers",
         "127.0.0.1\n127.0.0.2\n",
         {{"127.0.0.1", reply({7})}},
         "127.0.0.1",
         "",
         "DNS1: 127.0.0.1@7",
         "DNS2: @0"},
        {"the same address twice is one server",
         "127.0.0.1\n127.0.0.1\n127.0.0.2\n",
         {{"127.0.0.1", reply({30, 20})}, {"127.0.0.2", reply({40})}},
         "127.0.0.1",
         "127.0.0.2",
         "DNS1: 127.0.0.1@20",
         "DNS2: 127.0.0.2@40"},
        {"only the same address",
         "127.0.0.1\n127.0.0.1\n",
         {{"127.0.0.1", reply({30, 20})}},
         "127.0.0.1",
         "",
         "DNS1: 127.0.0.1@20",
         "DNS2: @0"},
        {"an IPv4-mapped address is the IPv4 server",
         "127.0.0.1\n::ffff:127.0.0.1\n127.0.0.2\n",
         {{"127.0.0.1", reply({20})},
          {"::ffff:127.0.0.1", reply({10})},
          {"127.0.0.2", reply({30})}},
         "::ffff:127.0.0.1",
         "127.0.0.2",
         "DNS1: ::ffff:127.0.0.1@10",
         "DNS2: 127.0.0.2@30"},
        {"ties go to the earlier entry",
         "127.0.0.1\n127.0.0.2\n127.0.0.3\n",
         {{"127.0.0.1", reply({5})}, {"127.0.0.2", reply({5})}, {"127.0.0.3", reply({5})}},
         "127.0.0.1",
         "127.0.0.2",
         "DNS1: 127.0.0.1@5",
         "DNS2: 127.0.0.2@5"},
    };
    for (const Case& c : cases) {
        // Starts from a fresh view, since a run that ranks nothing leaves the panels as they were
        // and a case could then pass on the previous one's values.
        view_ = RecordingView{};
        writeList(c.list);
        run(c.script);
        // Must stop the test: with fewer than two lines the unsigned size() - 2 below would wrap
        // around to a huge index.
        ASSERT_GE(view_.lines.size(), 2u) << c.what;
        EXPECT_EQ(view_.lines[view_.lines.size() - 2], "DNS1: " + c.dns1) << c.what;
        EXPECT_EQ(view_.lines.back(), "DNS2: " + c.dns2) << c.what;
        EXPECT_EQ(view_.panels[0], c.panel0) << c.what;
        EXPECT_EQ(view_.panels[1], c.panel1) << c.what;
    }
}

// With a single server the second panel is still written, as an empty entry with time 0, and the
// last line ends in the blank after "DNS2:".
TEST_F(ResponseTestRun, FirstAnswerShowsAnEmptySecondServer) {
    writeList("127.0.0.1\n");
    run({{"127.0.0.1", {EchoOutcome::Reply(7)}}});
    EXPECT_EQ(view_.panels[0], "DNS1: 127.0.0.1@7");
    EXPECT_EQ(view_.panels[1], "DNS2: @0");
    EXPECT_EQ(view_.lines.back(), "DNS2: ");
}

// Too few parts, too many, an empty part in the middle and one at the end are all faulty. The last
// entry is valid once the blanks and the tab around it are cut off.
TEST_F(ResponseTestRun, ReportsFaultyEntriesAndTestsTrimmedOnes) {
    writeList("1.2.3\n1.2.3.4.5\n1..2.3\n1.2.3.\n  127.0.0.9 \t\n");
    run({{"127.0.0.9", {EchoOutcome::Reply(1)}}});
    EXPECT_EQ(view_.lines,
              (Lines{kStart, "Fehlerhafter Eintrag: 1.2.3", "Fehlerhafter Eintrag: 1.2.3.4.5",
                     "Fehlerhafter Eintrag: 1..2.3", "Fehlerhafter Eintrag: 1.2.3.",
                     "127.0.0.9: 1ms", "", "Auswertung:", "DNS1: 127.0.0.9", "DNS2: "}));
    // Faulty entries cost no request, and the client gets the trimmed text.
    EXPECT_EQ(log_->hosts, (Lines{"127.0.0.9"}));
}

TEST_F(ResponseTestRun, NoAnswerFromAnyKindOfFailure) {
    writeSettings("[ICMP]\nTimeout=100\n");
    writeList("127.0.0.1\n127.0.0.2\n127.0.0.3\n300.1.1.1\n");
    view_.panels[0] = "DNS1: previous@1";
    run({{"127.0.0.1", {EchoOutcome::Silent()}},
         {"127.0.0.2", {EchoOutcome::Unreachable()}},
         {"127.0.0.3", {EchoOutcome::Raise()}},
         {"300.1.1.1", {EchoOutcome::Raise()}}});
    EXPECT_EQ(view_.lines,
              (Lines{kStart, NoAnswer("127.0.0.1", 100), NoAnswer("127.0.0.2", 100),
                     NoAnswer("127.0.0.3", 100), NoAnswer("300.1.1.1", 100), "", kNoProposal}));
    // Nothing was ranked, so the proposal of an earlier run stays in the panel and no repaint
    // happens.
    EXPECT_EQ(view_.panels[0], "DNS1: previous@1");
    EXPECT_EQ(view_.statusRepaints, 0);
}

// The default of 100 stands in for a missing or empty value only. A stored number reaches the
// client unchanged, 0 and negative ones included.
TEST_F(ResponseTestRun, TimeoutIs100WhenNoneIsStoredAndAStoredOneAsItIs) {
    const std::pair<const char*, int> cases[] = {
        {"", 100},                         // no settings file
        {"[ICMP]\r\n", 100},               // no entry
        {"[ICMP]\r\nTimeout=\r\n", 100},   // an empty one
        {"[ICMP]\r\nTimeout=0\r\n", 0},    // a hand-edited 0 still waits 0 ms
        {"[ICMP]\r\nTimeout=-5\r\n", -5},  // the echo client counts it as 0
        {"[ICMP]\r\nTimeout=250\r\n", 250},
    };
    for (const auto& [settings, timeout] : cases) {
        writeSettings(settings);
        writeList("127.0.0.1\n");
        run();
        EXPECT_EQ(log_->timeout, timeout) << settings;
        // The line names the same number the client was given, so the two cannot drift apart.
        EXPECT_EQ(view_.lines[1], NoAnswer("127.0.0.1", timeout)) << settings;
    }
}

// The 42 lines give 43 values: the 0 at the start and one more after each line, comments included,
// since progress counts lines and not requests.
TEST_F(ResponseTestRun, ProgressMovesForEveryLineAndEndsAt99) {
    std::string list;
    for (int i = 0; i < 42; ++i)
        list += i % 2 ? "# comment\n" : "127.0.0.1\n";
    writeList(list);
    run();
    // Must hold before index 21 is read below.
    ASSERT_EQ(view_.progress.size(), 43u);
    EXPECT_EQ(view_.progress.front(), 0);
    // Half of 99 is 49.5, which shows as 49 here but as 50 in the two-line run of
    // OneRoundIsTodaysRunLineForLine. A change to how the steps are added up or rounded can break
    // one of the two.
    EXPECT_EQ(view_.progress[21], 49);
    EXPECT_EQ(view_.progress.back(), 99);
    // The first value, 0, is set without a repaint, hence one fewer than there are values.
    EXPECT_EQ(view_.progressRepaints, 42);
    EXPECT_FALSE(view_.progressVisible);
}

TEST_F(ResponseTestRun, CheckedListHoldsEachAnsweringEntryOnce) {
    writeSettings("[DNSliste]\r\nBereinigte_Liste=1\r\n");
    writeList("$a.0.0.1\n127.0.0.2\n$A.0.0.1\n127.0.0.3\n");
    run({{"$a.0.0.1", {EchoOutcome::Reply(3)}},
         {"$A.0.0.1", {EchoOutcome::Reply(3)}},
         {"127.0.0.3", {EchoOutcome::Reply(4)}}});
    EXPECT_EQ(dir_.read("nameserver_checked.txt"), "$a.0.0.1\r\n127.0.0.3\r\n");
}

// Both no setting and 0 mean off. An old checked list must then survive untouched, even though a
// server answered.
TEST_F(ResponseTestRun, CheckedListLeftAloneWhenSwitchedOff) {
    for (const char* settings : {"", "[DNSliste]\nBereinigte_Liste=0\n"}) {
        writeSettings(settings);
        dir_.write("nameserver_checked.txt", "keep me\r\n");
        writeList("127.0.0.1\n");
        run({{"127.0.0.1", {EchoOutcome::Reply(1)}}});
        EXPECT_EQ(dir_.read("nameserver_checked.txt"), "keep me\r\n") << settings;
    }
}

// "Y" switches the list on just as 1 does. When no server answers, the old content has to go:
// leaving it would pass off servers from an earlier run as checked.
TEST_F(ResponseTestRun, EmptyCheckedListReplacesAnOldOne) {
    writeSettings("[DNSliste]\nBereinigte_Liste=Y\n");
    dir_.write("nameserver_checked.txt", "old\r\n");
    writeList("127.0.0.1\n");
    run();
    EXPECT_EQ(dir_.read("nameserver_checked.txt"), "");
}

// A folder of the same name makes creating the file fail, and does so for root too, whom file
// permissions would not stop.
TEST_F(ResponseTestRun, CheckedListThatCannotBeCreatedFailsAfterTheEvaluation) {
    writeSettings("[DNSliste]\nBereinigte_Liste=1\n");
    writeList("127.0.0.1\n");
    ::mkdir(dir_.file("nameserver_checked.txt").c_str(), 0755);
    // FAIL leaves the test at once, so the checks after the block are reached only when the
    // expected error was thrown.
    try {
        run({{"127.0.0.1", {EchoOutcome::Reply(1)}}});
        FAIL() << "no error";
    } catch (const stage::FileError& e) {
        EXPECT_STREQ(e.what(), "Cannot create file nameserver_checked.txt");
    }
    // The complete evaluation is on screen before the file is tried, and the progress bar is
    // hidden even though the run ends with an exception.
    EXPECT_EQ(view_.lines.back(), "DNS2: ");
    EXPECT_FALSE(view_.progressVisible);
}

TEST_F(ResponseTestRun, UnreadableListEndsTheRunAfterTheStartLine) {
    writeList("127.0.0.1\n");
    ::chmod(dir_.file("nameserver.txt").c_str(), 0);
    // Mode 0 does not keep root from opening a file, so the test depends on this guard. It is held
    // in a variable to last through the run.
    auto enforced = WithFilePermissionsEnforced();
    try {
        run();
        FAIL() << "no error";
    } catch (const stage::FileError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file nameserver.txt");
    }
    // The start line is written before the list is opened, so it is the one line left when opening
    // fails.
    EXPECT_EQ(view_.lines, (Lines{kStart}));
}

// 70000 lines are more than a 16-bit counter can hold (65535), so an index or count of that size
// would show up as missing requests or a wrong last progress.
TEST_F(ResponseTestRun, TestsEveryLineOfAVeryLongList) {
    std::string list;
    for (int i = 0; i < 70000; ++i)
        list += "127.0.0.1\n";
    writeList(list);
    run();
    EXPECT_EQ(log_->hosts.size(), 70000u);
    EXPECT_EQ(view_.progress.back(), 99);
}

}  // namespace

namespace {

// A client that may send echoes of one family only, as on a system that
// refuses this user both kinds of ICMP socket for the other.
class OneFamilyEchoClient : public ScriptedEchoClient {
public:
    // The empty script leaves every host silent; this client matters for which family it may use,
    // not for its replies.
    OneFamilyEchoClient(int allowed, std::shared_ptr<EchoLog> log)
        : ScriptedEchoClient({}, std::move(log)), allowed_(allowed) {}
    // An empty text means that echoes of this family can be sent. Anything else is the reason why
    // not, which the run is expected to pass on in its error.
    std::string cannotSend(int family) const override {
        return family == allowed_ ? ""
                                  : "ping socket: Permission denied, raw socket: "
                                    "Operation not permitted";
    }

private:
    // An address family, AF_INET or AF_INET6. Any other value, such as 0, matches neither and so
    // refuses both.
    int allowed_;
};

TEST_F(ResponseTestRun, WithoutRightsForEchoesNothingIsTestedAndTheRunSaysWhy) {
    struct Case {
        const char* list;
        int allowed;
        bool refused;
    };
    // One entry of a refused family is enough to stop the run, as the third list shows, where the
    // mapped address alone could have been tested. Faulty entries and comments need no family: the
    // last list runs although IPv4 is refused.
    const Case cases[] = {
        {"127.0.0.1\r\n", AF_INET6, true},
        {"2001:db8::1\r\n", AF_INET, true},
        {"::ffff:127.0.0.1\r\n2001:db8::1\r\n", AF_INET, true},
        {"::ffff:127.0.0.1\r\n", AF_INET, false},  // goes out over IPv4
        {"kaputt\r\n; 2001:db8::1\r\n", AF_INET6, false},
    };
    for (const auto& c : cases) {
        writeList(c.list);
        view_ = RecordingView{};
        // Stands in for the scripted factory that run() would pass, so the tests here call
        // RunResponseTest themselves.
        const auto create = [&](const net::Measurement&) -> std::unique_ptr<net::RequestClient> {
            return std::make_unique<OneFamilyEchoClient>(c.allowed, log_);
        };
        if (!c.refused) {
            EXPECT_NO_THROW(
                nameserver::RunResponseTest(view_, create, dir_.file("lumidra.ini"), ""))
                << c.list;
            continue;
        }
        try {
            nameserver::RunResponseTest(view_, create, dir_.file("lumidra.ini"), "");
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining cases.
            ADD_FAILURE() << "no error for " << c.list;
        } catch (const nameserver::EchoRightsMissing& error) {
            // The message must carry the client's own reason and both ways out: the group range
            // for ping sockets and the capability for raw ones.
            const std::string message = error.what();
            EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
            EXPECT_NE(message.find("net.ipv4.ping_group_range"), std::string::npos) << message;
            EXPECT_NE(message.find("setcap cap_net_raw+p"), std::string::npos) << message;
        }
        // No server is reported silent for it.
        EXPECT_EQ(view_.lines, (Lines{"Teste DNS-Server auf Reaktionszeit."})) << c.list;
    }
}

// A DNS query needs no rights for echoes: without them the run goes on.
TEST_F(ResponseTestRun, TheDnsMethodNeedsNoRightsForEchoes) {
    writeList("127.0.0.1\r\n2001:db8::53\r\n");
    writeSettings("[Messung]\r\nDurchgaenge=1\r\nMethode=DNS\r\nName=example.org\r\n");
    const auto create = [&](const net::Measurement&) -> std::unique_ptr<net::RequestClient> {
        // 0 is neither AF_INET nor AF_INET6, so the client refuses echoes of both families. A run
        // that asked for these rights under the DNS method would throw.
        return std::make_unique<OneFamilyEchoClient>(0, log_);
    };
    EXPECT_NO_THROW(nameserver::RunResponseTest(view_, create, dir_.file("lumidra.ini"), ""));
    EXPECT_EQ(view_.lines.size(), 5u);  // two silent servers, no proposal
    // The IPv6 server lies beyond this machine: the network is checked first.
    EXPECT_EQ(log_->hosts, (Lines{"2001:db8::1", "127.0.0.1", "2001:db8::53"}));
}

// A network that answers where no server can be is named on the second
// line and under the proposal; only the families of servers beyond this
// machine are checked, and an echo run checks nothing.
TEST_F(ResponseTestRun, AnInterceptingNetworkIsNamedBeforeTheEntries) {
    const auto answered = [](std::uint32_t ms) {
        return EchoOutcome::Dns(net::DnsVerdict::Answered, ms);
    };
    // One server beyond this machine and one on it. The first is what makes the run check the IPv4
    // network.
    writeList("10.0.0.1\r\n127.0.0.2\r\n");
    writeSettings(
        "[ICMP]\r\nTimeout=300\r\n[Messung]\r\nDurchgaenge=1\r\nMethode=DNS\r\nName=example."
        "org\r\n");
    run({{"192.0.2.1", {EchoOutcome::Dns(net::DnsVerdict::Failed, 2, 3)}},
         {"10.0.0.1", {answered(2)}},
         {"127.0.0.2", {answered(1)}}});
    // The texts are single bytes as in Windows-1252. The literal is split after \xFC because a hex
    // escape takes in every hex digit that follows, and the "b" of "ber" is one.
    EXPECT_EQ(view_.lines,
              (Lines{"Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: example.org).",
                     "Warnung: Dieses Netz f\xE4ngt DNS-Anfragen ab: 192.0.2.1 antwortete nach 2ms "
                     "(NXDOMAIN), obwohl dort kein DNS-Server sein kann.",
                     "10.0.0.1: 2ms", "127.0.0.2: 1ms", "", "Auswertung:", "DNS1: 127.0.0.2",
                     "DNS2: 10.0.0.1",
                     "Hinweis: Gemessen wurde das abfangende Netz, nicht die Server; die Zeiten "
                     "sagen nichts \xFC"
                     "ber DNS1 und DNS2."}));
    // The check comes before the first entry and is made for IPv4 alone, as the list has no IPv6
    // server.
    EXPECT_EQ(log_->hosts, (Lines{"192.0.2.1", "10.0.0.1", "127.0.0.2"}));

    // Servers on this machine alone, or echoes: no check.
    for (const std::string& settings : {std::string("[Messung]\r\nMethode=DNS\r\n"),
                                        std::string("[Messung]\r\nMethode=ICMP\r\n")}) {
        // The log gathers hosts over all runs of a test, and the run above did ask 192.0.2.1.
        log_->hosts.clear();
        // The DNS run gets loopback servers only, the echo run a server beyond this machine, so
        // each setting has its own reason for making no check.
        writeList(settings.find("DNS") != std::string::npos ? "127.0.0.2\r\n::1\r\n"
                                                            : "10.0.0.1\r\n");
        writeSettings(settings);
        run({{"192.0.2.1", {answered(2)}}});
        EXPECT_EQ(std::count(log_->hosts.begin(), log_->hosts.end(), "192.0.2.1"), 0) << settings;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the line begins with "Warnung".
        EXPECT_EQ(view_.lines[1].rfind("Warnung", 0), std::string::npos) << settings;
    }
}

// --- Several rounds per server -----------------------------------------------

TEST_F(ResponseTestRun, RoundsLinesRankingAndCheckedListFollowTheMedian) {
    // .1 is fastest once, by a lucky packet, but slow by its median; .3
    // loses one of three and is not ranked; .4 answers nothing.
    const Script script = {
        {"10.0.0.1", {EchoOutcome::Reply(2), EchoOutcome::Reply(40), EchoOutcome::Reply(44)}},
        {"10.0.0.2", {EchoOutcome::Reply(9), EchoOutcome::Reply(30), EchoOutcome::Reply(11)}},
        {"10.0.0.3", {EchoOutcome::Reply(1), EchoOutcome::Silent(), EchoOutcome::Reply(1)}},
        {"10.0.0.4", {EchoOutcome::Silent(), EchoOutcome::Unreachable(), EchoOutcome::Silent()}},
    };
    // The comment and the faulty entry stand between the servers to show that neither disturbs
    // which rounds belong to which entry.
    writeList("10.0.0.1\r\n; Kommentar\r\n10.0.0.2\r\n10.0.0.3\r\nkaputt\r\n10.0.0.4\r\n");
    writeSettings(
        "[ICMP]\r\nTimeout=200\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n"
        "[Messung]\r\nDurchgaenge=3\r\n");
    run(script);
    // Sorted, .1 gives 2, 40, 44 and .2 gives 9, 11, 30, so the medians are 40 and 11 and DNS1
    // leads by 29 ms. The range in brackets is the fastest and slowest reply. \x96 is the dash in
    // Windows-1252, split from the "44" and "30" that a hex escape would swallow.
    EXPECT_EQ(view_.lines,
              (Lines{"Teste DNS-Server auf Reaktionszeit.",
                     "10.0.0.1: 40ms (2\x96"
                     "44ms, 0 von 3 ohne Antwort)",
                     "10.0.0.2: 11ms (9\x96"
                     "30ms, 0 von 3 ohne Antwort)",
                     "10.0.0.3: 1ms, aber 1 von 3 ohne Antwort.", "Fehlerhafter Eintrag: kaputt",
                     "10.0.0.4: Host antwortet nicht oder zu langsam. (200ms = Timeout).", "",
                     "Auswertung:", "DNS1: 10.0.0.2", "DNS2: 10.0.0.1",
                     "Sicherheit: DNS1 ist 29 ms schneller als DNS2 (\xB1 10 ms)."}));
    // The panels show the median too, not the best or the last time.
    EXPECT_EQ(view_.panels[0], "DNS1: 10.0.0.2@11");
    EXPECT_EQ(view_.panels[1], "DNS2: 10.0.0.1@40");
    EXPECT_EQ(dir_.read("nameserver_checked.txt"), "10.0.0.1\r\n10.0.0.2\r\n");
    // Every request of every entry, the entries in list order.
    EXPECT_EQ(log_->hosts.size(), 12u);
    // The progress counts the 12 requests and one step for each of the two
    // lines that send none: 14 steps, the last at 99.
    EXPECT_EQ(view_.progress.size(), 15u);
    EXPECT_EQ(view_.progress.back(), 99);
}

TEST_F(ResponseTestRun, OneRoundIsTodaysRunLineForLine) {
    const Script script = {{"10.0.0.1", {EchoOutcome::Reply(5)}},
                           {"10.0.0.2", {EchoOutcome::Silent()}}};
    // No setting and one that is not a number both mean a single round.
    for (const char* setting :
         {"", "[Messung]\r\nDurchgaenge=1\r\n", "[Messung]\r\nDurchgaenge=x\r\n"}) {
        view_ = RecordingView();
        writeList("10.0.0.1\r\n10.0.0.2\r\n");
        writeSettings(std::string("[ICMP]\r\nTimeout=100\r\n") + setting);
        run(script);
        EXPECT_EQ(view_.lines,
                  (Lines{"Teste DNS-Server auf Reaktionszeit.", "10.0.0.1: 5ms",
                         "10.0.0.2: Host antwortet nicht oder zu langsam. (100ms = Timeout).", "",
                         "Auswertung:", "DNS1: 10.0.0.1", "DNS2: "}))
            << setting;
        // One value at the start and one per entry. With two entries the middle value is 50.
        EXPECT_EQ(view_.progress, (std::vector<int>{0, 50, 99})) << setting;
    }
}

// Without a method of its own in the settings, a run is the echo run line
// for line, and asks the factory for an echo client.
TEST_F(ResponseTestRun, WithoutTheDnsMethodTheRunIsTheEchoRun) {
    const Script script = {{"10.0.0.1", {EchoOutcome::Reply(5)}}};
    // An unknown method such as "Ping" falls back to echoes, and a stored query name has no effect
    // without the DNS method.
    for (const char* setting :
         {"", "[Messung]\r\nDurchgaenge=1\r\n", "[Messung]\r\nMethode=Ping\r\nName=example.org\r\n",
          "[Messung]\r\nMethode=ICMP\r\n"}) {
        view_ = RecordingView();
        // Set to the DNS method beforehand, so that finding ICMP below proves that this run handed
        // its own measurement to the factory.
        log_->measurement = {net::Method::Dns, "unset", {}};
        writeList("10.0.0.1\r\n");
        writeSettings(std::string("[ICMP]\r\nTimeout=100\r\n") + setting);
        run(script);
        EXPECT_EQ(view_.lines,
                  (Lines{kStart, "10.0.0.1: 5ms", "", "Auswertung:", "DNS1: 10.0.0.1", "DNS2: "}))
            << setting;
        EXPECT_EQ(log_->measurement.method, net::Method::Icmp) << setting;
    }
}

// The stored name is asked for; none, or one no query can ask for, gives
// the default name.
TEST_F(ResponseTestRun, TheDnsMethodAsksForTheStoredNameOrTheDefault) {
    // The letter case is kept and blanks around the name are cut off. A blank inside the name or
    // an empty label, as in "a..b", makes it unusable, and the default is taken without an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Name=Example.ORG\r\n", "Example.ORG"},
        {"Name=  example.org  \r\n", "example.org"},
        {"", "www.wikipedia.org"},
        {"Name=\r\n", "www.wikipedia.org"},
        {"Name=zwei Worte\r\n", "www.wikipedia.org"},
        {"Name=a..b\r\n", "www.wikipedia.org"}};
    for (const auto& [stored, name] : cases) {
        view_ = RecordingView();
        // An empty list is enough, because the factory is called and the start line written
        // whether or not there are entries.
        writeList("");
        writeSettings("[Messung]\r\nMethode=DNS\r\n" + stored);
        run();
        EXPECT_EQ(log_->measurement.method, net::Method::Dns) << stored;
        EXPECT_EQ(log_->measurement.queryName, name) << stored;
        // The start line must show the name really asked for, not the unusable one from the
        // settings.
        EXPECT_EQ(view_.lines.at(0),
                  "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: " + name + ").")
            << stored;
    }
}

// Each DNS reply's line; only answered servers are ranked and checked, even
// when a refusing or redirecting one is faster.
TEST_F(ResponseTestRun, DnsRepliesEachGiveTheirLineAndOnlyAnsweredOnesRank) {
    using net::DnsVerdict;
    const Script script = {
        {"10.0.0.1", {EchoOutcome::Dns(DnsVerdict::Answered, 30)}},
        {"10.0.0.2", {EchoOutcome::Dns(DnsVerdict::Refused, 1, 5)}},
        {"10.0.0.3", {EchoOutcome::Dns(DnsVerdict::Failed, 2, 2)}},
        {"10.0.0.4", {EchoOutcome::Dns(DnsVerdict::Failed, 3, 0)}},
        {"10.0.0.5", {EchoOutcome::Dns(DnsVerdict::Failed, 3, 4)}},
        {"10.0.0.6", {EchoOutcome::Dns(DnsVerdict::Redirects, 4)}},
        {"10.0.0.7", {EchoOutcome::Unreachable()}},
        {"10.0.0.8", {EchoOutcome::Silent()}},
        {"10.0.0.9", {EchoOutcome::Dns(DnsVerdict::Answered, 12)}},
    };
    writeList(
        "10.0.0.1\r\n10.0.0.2\r\n10.0.0.3\r\n10.0.0.4\r\n10.0.0.5\r\n10.0.0.6\r\n"
        "10.0.0.7\r\nkaputt\r\n10.0.0.8\r\n10.0.0.9\r\n");
    writeSettings(
        "[ICMP]\r\nTimeout=300\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n"
        "[Messung]\r\nDurchgaenge=1\r\nMethode=DNS\r\nName=example.org\r\nDNSSEC_Namen=aus\r\n");
    run(script);
    EXPECT_EQ(
        view_.lines,
        (Lines{"Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: example.org).", "10.0.0.1: 30ms",
               "10.0.0.2: verweigert die Aufl\xF6sung.",
               "10.0.0.3: Fehler bei der Aufl\xF6sung (SERVFAIL).",
               "10.0.0.4: Fehler bei der Aufl\xF6sung (keine Adresse).",
               "10.0.0.5: Fehler bei der Aufl\xF6sung (NOTIMP).",
               "10.0.0.6: 4ms, leitet nicht existierende Namen um.", NoAnswer("10.0.0.7", 300),
               "Fehlerhafter Eintrag: kaputt", NoAnswer("10.0.0.8", 300), "10.0.0.9: 12ms", "",
               "Auswertung:", "DNS1: 10.0.0.9", "DNS2: 10.0.0.1",
               "Hinweis: DNS1 und DNS2 liegen im selben Netz 10.0.0.0/24; kein "
               "unabh\xE4ngiger DNS2 unter den Servern, die geantwortet haben."}));
    // The refusing server replied in 1 ms and the redirecting one in 4, yet the 12 ms of a real
    // answer win.
    EXPECT_EQ(view_.panels[0], "DNS1: 10.0.0.9@12");
    EXPECT_EQ(view_.panels[1], "DNS2: 10.0.0.1@30");
    EXPECT_EQ(dir_.read("nameserver_checked.txt"), "10.0.0.1\r\n10.0.0.9\r\n");
    // The value at the start and one for each of the ten lines, the faulty one included.
    EXPECT_EQ(view_.progress.size(), 11u);
}

// Several rounds: one redirect makes a redirecting server; an answer in
// enough rounds ranks a server, its other replies counting as lost; without
// any answer, a refusal comes before a failure.
TEST_F(ResponseTestRun, DnsRoundsAddUpToOneStatusPerServer) {
    using net::DnsVerdict;
    const auto answered = [](std::uint32_t ms) {
        return EchoOutcome::Dns(DnsVerdict::Answered, ms);
    };
    // Each queue holds one outcome per round. The bad reply is placed in the middle or at the
    // start, so that a status taken from the first or the last round alone would not give the
    // expected lines.
    const Script script = {
        {"10.0.0.1", {answered(8), EchoOutcome::Dns(DnsVerdict::Redirects, 9), answered(10)}},
        {"10.0.0.2", {answered(20), answered(22), answered(21)}},
        {"10.0.0.3", {answered(5), EchoOutcome::Dns(DnsVerdict::Failed, 6, 2), answered(7)}},
        {"10.0.0.4",
         {EchoOutcome::Dns(DnsVerdict::Failed, 6, 2), EchoOutcome::Dns(DnsVerdict::Refused, 4, 5),
          EchoOutcome::Silent()}},
        {"10.0.0.5",
         {EchoOutcome::Silent(), EchoOutcome::Dns(DnsVerdict::Failed, 6, 2),
          EchoOutcome::Dns(DnsVerdict::Failed, 9, 0)}},
    };
    writeList("10.0.0.1\r\n10.0.0.2\r\n10.0.0.3\r\n10.0.0.4\r\n10.0.0.5\r\n");
    writeSettings(
        "[ICMP]\r\nTimeout=300\r\n[Messung]\r\nDurchgaenge=3\r\nMethode=DNS\r\n"
        "Name=example.org\r\nDNSSEC_Namen=aus\r\n");
    run(script);
    EXPECT_EQ(view_.lines, (Lines{"Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: example.org).",
                                  "10.0.0.1: 9ms, leitet nicht existierende Namen um.",
                                  "10.0.0.2: 21ms (20\x96"
                                  "22ms, 0 von 3 ohne Antwort)",
                                  "10.0.0.3: 5ms, aber 1 von 3 ohne Antwort.",
                                  "10.0.0.4: verweigert die Aufl\xF6sung.",
                                  "10.0.0.5: Fehler bei der Aufl\xF6sung (SERVFAIL).", "",
                                  "Auswertung:", "DNS1: 10.0.0.2", "DNS2: "}));
}

}  // namespace

namespace {

// An entry's line with the DNSSEC verdict added: the addition joins the
// sentence, before its full stop, whatever the line says.
TEST(EntryLines, AnAdditionJoinsTheSentence) {
    using nameserver::RoundsSummary;
    using Status = nameserver::TestRunView::EntryStatus;
    // The summary's numbers are, in order, the median, fastest and slowest time, the rounds lost
    // and the rounds made: {12, 10, 15, 0, 3} reads "12ms (10-15ms, 0 von 3 ohne Antwort)".
    struct Case {
        Status status;
        RoundsSummary summary;
        const char* line;
    };
    // Lines of servers that answered have no full stop, so the addition simply ends them. The
    // other two do have one, and it must move behind the addition: "um." becomes "um, ... nicht.".
    const Case cases[] = {
        {Status::Answered,
         {RoundsSummary::Verdict::Ranked, 12, 12, 12, 0, 1},
         "9.9.9.9: 12ms, pr\xFC"
         "ft DNSSEC nicht"},
        {Status::Answered,
         {RoundsSummary::Verdict::Ranked, 12, 10, 15, 0, 3},
         "9.9.9.9: 12ms (10\x96"
         "15ms, 0 von 3 ohne Antwort), pr\xFC"
         "ft DNSSEC nicht"},
        {Status::Unreliable,
         {RoundsSummary::Verdict::Unreliable, 12, 12, 12, 1, 3},
         "9.9.9.9: 12ms, aber 1 von 3 ohne Antwort, pr\xFC"
         "ft DNSSEC nicht."},
        {Status::Redirects,
         {RoundsSummary::Verdict::Ranked, 12, 12, 12, 0, 1},
         "9.9.9.9: 12ms, leitet nicht existierende Namen um, pr\xFC"
         "ft DNSSEC nicht."},
    };
    for (const Case& c : cases) {
        nameserver::EntryVerdict verdict;
        verdict.status = c.status;
        verdict.summary = c.summary;
        // The addition brings its own comma and blank and has no full stop, so the line's own
        // punctuation decides how it ends. The text for a missing answer is passed too but must
        // not show up in these cases.
        EXPECT_EQ(nameserver::EntryLine("9.9.9.9", verdict, " antwortet nicht.", false,
                                        ", pr\xFC"
                                        "ft DNSSEC nicht"),
                  c.line);
    }
}

}  // namespace

namespace {

// One server is one key, however its entry is written: DNS2 is never DNS1's
// own address over another transport.
TEST(ServerKeys, AnAddressIsOneServerInEveryForm) {
    // The mapped prefix, the name after "#" and the scheme and path of the URL all fall away,
    // leaving the plain IPv4 address as the key.
    for (const char* line :
         {"192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1#dns.test", "https://192.0.2.1/dns-query"})
        EXPECT_EQ(nameserver::ServerKey(nameserver::JudgeListLine(line)), "192.0.2.1") << line;
    // A name not yet looked up is known by its text alone.
    EXPECT_EQ(nameserver::ServerKey(nameserver::JudgeListLine("https://dns.test/dns-query")),
              "https://dns.test/dns-query");
}

}  // namespace

namespace {

// A resolver's Extended DNS Error in words: the code's meaning, then its own
// text made printable, whatever bytes it sent.
TEST(ExtendedDnsErrors, DescribedWithTheirMeaningAndOwnText) {
    // Without a code there is no description, even if a text came along.
    EXPECT_EQ(nameserver::EdeDescription(std::nullopt, "x"), "");
    // Without a text of the server's own, the colon is left out too.
    EXPECT_EQ(nameserver::EdeDescription(6, ""), "EDE 6 (Signatur ung\u00fcltig erkannt)");
    EXPECT_EQ(nameserver::EdeDescription(7, "signature expired"),
              "EDE 7 (Signatur abgelaufen): signature expired");
    // An unknown code is given by its number alone. The length 7 covers all the bytes: "a",
    // escape, "[2Jb" and 0xFF. The escape character is dropped, which leaves "[2J" as ordinary
    // text, and 0xFF, which is not valid UTF-8, becomes the replacement character.
    EXPECT_EQ(nameserver::EdeDescription(4000, std::string("a\x1B[2Jb\xFF", 7)),
              "EDE 4000: a[2Jb\uFFFD");
}

}  // namespace
