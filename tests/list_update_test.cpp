// The list update through scripted dialog operations, real files in a
// temporary program directory and a real HTTP server.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>

#include "Capabilities.h"
#include "Formats.h"
#include "HttpTestServer.h"
#include "IoError.h"
#include "ListUpdate.h"
#include "ServerDetails.h"
#include "ServerList.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "http/HttpFetcher.h"
#include "stage.h"

using namespace testing_support;
using nameserver::ListSource;
using Statuses = std::vector<std::string>;

namespace {

// Plays the user of the update dialog: UpdateServerList asks it for the source, the mode, a URL or
// a file, and it answers from public fields that a test sets beforehand. What the update reports
// is recorded in order, so tests can compare the complete list of statuses. Untouched, it stands
// for the web list in merge mode, an empty URL and a cancelled file choice. The fixture below
// combines it with a temporary program directory, a server and a real fetcher; a download is
// staged in nameserver.new and then replaces nameserver.txt or is merged into it.
class ScriptedUpdateDialog : public nameserver::UpdateDialog {
public:
    ListSource selectedSource() override { return source; }
    bool overwriteChosen() override { return overwrite; }
    std::string askForUrl() override { return url; }
    void setProposedFileName(const std::string& fileName) override { proposed = fileName; }
    std::optional<std::string> askForFileToRead() override { return chosenFile; }
    void showStatus(const std::string& text) override { statuses.push_back(text); }

    ListSource source = ListSource::WebList;
    bool overwrite = false;
    std::string url;
    std::optional<std::string> chosenFile;
    std::string proposed;
    Statuses statuses;
};

// Gives each test its own directory, server, fetcher and dialog. A test sets body_, details_ or
// the dialog's fields, calls update() and then reads the files and statuses.
class ListUpdateTest : public ::testing::Test {
protected:
    ListUpdateTest() {
        // The program path decides where the list files are looked for, so this moves them into
        // the temporary directory.
        stage::SetProgramPathForTesting(dir_.file("lumidra"));
        server_.routes().Get(
            "/list", [this](const auto&, auto& res) { res.set_content(body_, "text/plain"); });
        server_.routes().Get("/missing", [](const auto&, auto& res) { res.status = 404; });
        server_.routes().Get("/utf8", [this](const auto&, auto& res) {
            res.set_content(body_, "text/plain; charset=utf-8");
        });
        // A web list with its details beside it, as the default source has.
        server_.routes().Get("/nameserver/de.txt", [this](const auto&, auto& res) {
            res.set_content(body_, "text/plain");
        });
        // Answers 503 as long as details_ is empty, so a test without details of its own sees a
        // failed details fetch.
        server_.routes().Get("/nameserver/de.csv", [this](const auto&, auto& res) {
            if (details_)
                res.set_content(*details_, "text/csv; charset=utf-8");
            else
                res.status = 503;
        });
        server_.start();
    }
    // The path is set outside the fixture and would otherwise still point at the deleted directory
    // in later tests.
    ~ListUpdateTest() override { stage::SetProgramPathForTesting(std::nullopt); }

    // The last argument is the address for the web list source; with ListSource::Url the dialog's
    // own URL is fetched instead.
    void update() { nameserver::UpdateServerList(dialog_, fetcher_, server_.url("/list")); }
    std::string list() const { return dir_.read("nameserver.txt"); }

    TempDir dir_;
    HttpTestServer server_;
    net::HttpFetcher fetcher_;
    ScriptedUpdateDialog dialog_;
    // A bare line feed inside and no line end at the close, so the tests can tell whether the body
    // was stored as it came and what was added to it.
    std::string body_ = "1.1.1.1\n9.9.9.9";
    std::optional<std::string> details_;
};

TEST_F(ListUpdateTest, WebListReplacesTheListWithBodyAndLineEnd) {
    dir_.write("nameserver.txt", "old\r\n");
    dialog_.overwrite = true;
    update();
    // The inner line feed is kept as received and only the closing CR LF is added.
    EXPECT_EQ(list(), "1.1.1.1\n9.9.9.9\r\n");
    EXPECT_FALSE(dir_.exists("nameserver.new"));
    EXPECT_EQ(dialog_.statuses, (Statuses{" URL wurde eingelesen", " Liste eingelesen."}));
    EXPECT_EQ(dialog_.proposed, dir_.file("nameserver_checked.txt"));
    const auto requests = server_.requests();
    // This address does not end in .txt, so no details URL can be derived and the list is the only
    // thing requested.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "www.kavrosil.example Lumidra 0.98");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic Og==");
}

TEST_F(ListUpdateTest, WithoutAListTheStagedOneMovesIntoPlace) {
    update();
    // Merge mode is set, but with no list to merge into the staged file is moved as it is. The
    // bare line feed shows this, since a merge writes CR LF after each entry.
    EXPECT_EQ(list(), "1.1.1.1\n9.9.9.9\r\n");
    EXPECT_FALSE(dir_.exists("nameserver.new"));
}

TEST_F(ListUpdateTest, AListThatCannotBeReplacedKeepsTheDownloadAndSaysWhy) {
    // A directory cannot be replaced by a file, so the last step fails after the download has been
    // staged.
    std::filesystem::create_directory(dir_.file("nameserver.txt"));  // where the list should be
    dialog_.overwrite = true;
    EXPECT_FALSE(nameserver::UpdateServerList(dialog_, fetcher_, server_.url("/list")));
    EXPECT_EQ(dir_.read("nameserver.new"), "1.1.1.1\n9.9.9.9\r\n");
    ASSERT_EQ(dialog_.statuses.size(), 3u);
    EXPECT_EQ(dialog_.statuses.back(), " Liste nicht ersetzt: " + dir_.file("nameserver.txt") +
                                           " (ist ein Ordner). Die neue Liste liegt in " +
                                           dir_.file("nameserver.new") + ".");
}

TEST_F(ListUpdateTest, MergeAppendsOnlyNewEntries) {
    // The second entry differs from the staged one in the case of its hex digits, and the third
    // has a trailing blank. These are the two comparisons the test is about.
    dir_.write("nameserver.txt", "1.1.1.1\r\n0xAB.0.0.1\r\n8.8.4.4 \r\n");
    // Staged lines are trimmed, so the blanks and the tab around the second entry disappear. The
    // last entry repeats the second one.
    body_ = "1.1.1.1\r\n  9.9.9.9\t\r\n0Xab.0.0.1\r\n8.8.4.4\r\n9.9.9.9\r\n";
    update();
    // The line end added after the body gives an empty staged line, which is new here too.
    EXPECT_EQ(list(), "1.1.1.1\r\n0xAB.0.0.1\r\n8.8.4.4 \r\n9.9.9.9\r\n8.8.4.4\r\n9.9.9.9\r\n\r\n");
    EXPECT_EQ(dialog_.statuses,
              (Statuses{" URL wurde eingelesen", " Liste eingelesen.", " DNS doppelt: 1.1.1.1",
                        " Neuer DNS: 9.9.9.9", " DNS doppelt: 0Xab.0.0.1", " Neuer DNS: 8.8.4.4",
                        " Neuer DNS: 9.9.9.9", " Neuer DNS: ", " Liste aktualisiert."}));
    EXPECT_FALSE(dir_.exists("nameserver.new"));
}

TEST_F(ListUpdateTest, MergeOfKnownEntriesLeavesTheListAlone) {
    // The list already has an empty line, so the empty staged line is known too and nothing is
    // left to append.
    dir_.write("nameserver.txt", "1.1.1.1\r\n9.9.9.9\r\n\r\n");
    body_ = "1.1.1.1\r\n9.9.9.9\r\n";
    update();
    EXPECT_EQ(list(), "1.1.1.1\r\n9.9.9.9\r\n\r\n");
    EXPECT_EQ(dialog_.statuses.back(), " Liste aktualisiert.");
    // The two source messages come first, then one per staged line, so index 4 is the third line,
    // the empty one.
    EXPECT_EQ(dialog_.statuses[4], " DNS doppelt: ");
}

TEST_F(ListUpdateTest, MergeEndsAnUnfinishedLastLineFirst) {
    // Without a line end written first, the new entry would run on directly behind the old one and
    // spoil both.
    dir_.write("nameserver.txt", "1.1.1.1");
    body_ = "9.9.9.9";
    update();
    EXPECT_EQ(list(), "1.1.1.1\r\n9.9.9.9\r\n");
}

TEST_F(ListUpdateTest, FailedFetchKeepsTheListAndLeavesAnEmptyStagingFile) {
    dir_.write("nameserver.txt", "1.1.1.1\r\n");
    dialog_.source = ListSource::Url;
    dialog_.url = server_.url("/missing");
    update();
    EXPECT_EQ(dialog_.statuses,
              (Statuses{" Fehler beim Lesen von der URL.", " Keine IP-Liste erhalten"}));
    EXPECT_EQ(list(), "1.1.1.1\r\n");
    // The staging file is created even though nothing arrived, unlike after a cancelled file
    // dialog.
    EXPECT_EQ(dir_.read("nameserver.new"), "");
}

// An https list from a TLS test server whose certificate is `pick`ed from a
// set signed by a test authority that the fetcher trusts.
class HttpsListUpdateTest : public ListUpdateTest {
protected:
    using Pick = const TestCertificates::Pair& (TestCertificates::*)() const;

    // Runs one complete update against a TLS server that lives just for this call and presents the
    // picked certificate. The statuses are cleared first, so what is returned belongs to this
    // update alone.
    Statuses updateOverHttps(Pick pick) {
        const auto& pair = (certificates_.*pick)();
        HttpTestServer tlsServer(pair.certificate, pair.key);
        tlsServer.routes().Get(
            "/list", [](const auto&, auto& res) { res.set_content("4.4.4.4\r\n", "text/plain"); });
        tlsServer.start();
        dialog_.statuses.clear();
        dialog_.source = ListSource::Url;
        dialog_.url = tlsServer.url("/list");
        // With overwriting chosen, a certificate accepted by mistake would replace the list, so a
        // kept list really shows the refusal.
        dialog_.overwrite = true;
        fetcher_.setCertificateAuthorityForTesting(certificates_.authority());
        update();
        return dialog_.statuses;
    }

    // Must be declared before certificates_, which is initialised with its path.
    TempDir certificateDir_;
    TestCertificates certificates_{certificateDir_.path()};
};

TEST_F(HttpsListUpdateTest, CertificateOfTheTrustedAuthorityIsTaken) {
    dir_.write("nameserver.txt", "1.1.1.1\r\n");
    EXPECT_EQ(updateOverHttps(&TestCertificates::good),
              (Statuses{" URL wurde eingelesen", " Liste eingelesen."}));
    // The body already ends in CR LF and the update adds another, hence the empty last line.
    EXPECT_EQ(list(), "4.4.4.4\r\n\r\n");
}

TEST_F(HttpsListUpdateTest, UntrustedCertificatesAreRefusedAndTheListKept) {
    // Each case breaks a different part of the check: the issuer, the host name and the validity
    // period. They must all fail like an ordinary failed fetch.
    const std::pair<const char*, Pick> cases[] = {
        {"self-signed", &TestCertificates::selfSigned},
        {"for another host", &TestCertificates::otherHost},
        {"expired", &TestCertificates::expired},
    };
    for (const auto& [what, pick] : cases) {
        // Written anew for each case, so one case cannot affect the next.
        dir_.write("nameserver.txt", "1.1.1.1\r\n");
        EXPECT_EQ(updateOverHttps(pick),
                  (Statuses{" Fehler beim Lesen von der URL.", " Keine IP-Liste erhalten"}))
            << what;
        EXPECT_EQ(list(), "1.1.1.1\r\n") << what;
    }
}

TEST_F(ListUpdateTest, CancelledUrlPromptCreatesAnEmptyStagingFile) {
    dir_.write("nameserver.txt", "1.1.1.1\r\n");
    dialog_.source = ListSource::Url;
    // The dialog's URL is still empty, which is how a cancelled prompt arrives. No request is
    // made, so the status about a failed read is missing as well.
    update();
    EXPECT_EQ(dialog_.statuses, (Statuses{" Keine IP-Liste erhalten"}));
    EXPECT_EQ(dir_.read("nameserver.new"), "");
    EXPECT_TRUE(server_.requests().empty());
}

// A body that holds no server at all (the error page of a proxy, answered
// with 200) is no list: the failure path, and the list stays as it was.
TEST_F(ListUpdateTest, ABodyWithoutASingleEntryIsNoList) {
    dir_.write("nameserver.txt", "1.1.1.1\r\n");
    // Both modes matter: overwriting would lose the old list, and merging would append the lines
    // of the page to it.
    for (const bool overwrite : {false, true}) {
        body_ = "<!DOCTYPE html>\n<html><body>Anmeldung erforderlich</body></html>\n";
        dialog_.overwrite = overwrite;
        dialog_.statuses.clear();
        update();
        EXPECT_EQ(dialog_.statuses,
                  (Statuses{" URL wurde eingelesen", " Keine IP-Liste erhalten"}));
        EXPECT_EQ(list(), "1.1.1.1\r\n");
        // The page was read successfully, but none of it may remain in the staging file.
        EXPECT_EQ(dir_.read("nameserver.new"), "");
    }
}

TEST_F(ListUpdateTest, TypedUrlIsFetched) {
    dialog_.source = ListSource::Url;
    dialog_.url = server_.url("/list");
    dialog_.overwrite = true;
    update();
    EXPECT_EQ(list(), "1.1.1.1\n9.9.9.9\r\n");
}

TEST_F(ListUpdateTest, FileIsCopiedLineByLine) {
    // Covers the line ends in one file: CR LF, an empty line, a lone CR, a bare line feed and a
    // Ctrl-Z at a line start.
    dir_.write("import.txt",
               "2.2.2.2\r\n\r\n3.3.3.3\r4.4.4.4\n\x1a"
               "5.5.5.5\n");
    dialog_.source = ListSource::File;
    dialog_.chosenFile = dir_.file("import.txt");
    dialog_.overwrite = true;
    update();
    // The empty line is kept, the lone CR is dropped so that its two entries join, and the bare
    // line feed becomes CR LF. Reading ends at the Ctrl-Z, so the entry after it is missing.
    EXPECT_EQ(list(), "2.2.2.2\r\n\r\n3.3.3.34.4.4.4\r\n");
    EXPECT_EQ(dialog_.statuses, (Statuses{" Liste eingelesen."}));
}

// A list saved as "UTF-8 mit BOM": the mark is no part of its first line,
// from a file, from a URL with or without a declared charset, and in the
// list itself.
TEST_F(ListUpdateTest, AByteOrderMarkIsNoPartOfTheFirstEntry) {
    const std::string bom = "\xEF\xBB\xBF";
    dir_.write("import.txt", bom + "2.2.2.2\r\n3.3.3.3\r\n");
    dialog_.source = ListSource::File;
    dialog_.chosenFile = dir_.file("import.txt");
    dialog_.overwrite = true;
    update();
    EXPECT_EQ(list(), "2.2.2.2\r\n3.3.3.3\r\n");

    body_ = bom + "1.1.1.1\n9.9.9.9";
    dialog_.source = ListSource::Url;
    // Without a charset the mark arrives as its three raw bytes. With UTF-8 declared the body is
    // decoded to Latin-1, which has no such character, so the mark has to be dealt with on that
    // way separately.
    for (const char* path : {"/list", "/utf8"}) {
        dialog_.url = server_.url(path);
        update();
        EXPECT_EQ(list(), "1.1.1.1\n9.9.9.9\r\n") << path;
    }

    dir_.write("nameserver.txt", bom + "8.8.8.8\r\n9.9.9.9\r\n");
    EXPECT_EQ(nameserver::LoadLines(dir_.file("nameserver.txt")),
              (std::vector<std::string>{"8.8.8.8", "9.9.9.9"}));
    // Merging finds the first entry listed already.
    dir_.write("import.txt", "8.8.8.8\r\n");
    dialog_.source = ListSource::File;
    dialog_.overwrite = false;
    dialog_.statuses.clear();
    update();
    // The mark is still in the file on disk. If the merge compared it as part of the first line,
    // this entry would be reported as new.
    EXPECT_NE(std::find(dialog_.statuses.begin(), dialog_.statuses.end(), " DNS doppelt: 8.8.8.8"),
              dialog_.statuses.end());
}

TEST_F(ListUpdateTest, CopiedLineStartingWithCtrlZLosesNothingInTheMerge) {
    // The lone CR is dropped, so the second line starts with Ctrl-Z; copied
    // to a line start unguarded, it would end the staging file there.
    dir_.write("nameserver.txt", "1.1.1.1\r\n");
    dir_.write("import.txt",
               "1.1.1.1\n\r\x1a"
               "2.2.2.2\n3.3.3.3\n");
    dialog_.source = ListSource::File;
    dialog_.chosenFile = dir_.file("import.txt");
    update();
    // The Ctrl-Z is gone from the second entry, and the third one, which a Ctrl-Z at a line start
    // would have cut off, is present.
    EXPECT_EQ(list(), "1.1.1.1\r\n2.2.2.2\r\n3.3.3.3\r\n");
}

TEST_F(ListUpdateTest, CancelledFileDialogCreatesNoStagingFile) {
    dialog_.source = ListSource::File;
    update();
    EXPECT_EQ(dialog_.statuses, (Statuses{" Keine IP-Liste erhalten"}));
    // An existing staging file is left alone by the cancelled choice too early to matter here; the
    // test shows that none is created.
    EXPECT_FALSE(dir_.exists("nameserver.new"));
}

TEST_F(ListUpdateTest, EmptyFileObtainsNothing) {
    dir_.write("empty.txt", "");
    dialog_.source = ListSource::File;
    dialog_.chosenFile = dir_.file("empty.txt");
    update();
    EXPECT_EQ(dialog_.statuses, (Statuses{" Keine IP-Liste erhalten"}));
    // The file was opened and simply held nothing, so the staging file exists and is empty, while
    // the status is the same as after a cancelled choice.
    EXPECT_EQ(dir_.read("nameserver.new"), "");
}

TEST_F(ListUpdateTest, MissingFileFailsBeforeTheStagingFileExists) {
    dialog_.source = ListSource::File;
    dialog_.chosenFile = dir_.file("no-such-file.txt");
    try {
        update();
        FAIL() << "no error";
    } catch (const stage::IoError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_FALSE(dir_.exists("nameserver.new"));
}

TEST_F(ListUpdateTest, UnreadableListForTheMergeRaisesCannotOpen) {
    dir_.write("nameserver.txt", "1.1.1.1\r\n");
    ::chmod(dir_.file("nameserver.txt").c_str(), 0);
    // Kept in a named variable so that it lasts until the end of the test and covers the update
    // below.
    auto enforced = WithFilePermissionsEnforced();
    try {
        update();
        FAIL() << "no error";
    } catch (const stage::FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir_.file("nameserver.txt"));
    }
    // The list is opened only after the download has been staged, so the new entries survive the
    // error in nameserver.new.
    EXPECT_EQ(dialog_.statuses.back(), " Liste eingelesen.");
    EXPECT_EQ(dir_.read("nameserver.new"), "1.1.1.1\n9.9.9.9\r\n");
}

// --- The servers' details beside the web list ---------------------------------

// Both of the source's header layouts, read by their names; a line that is
// no server's record is skipped.
TEST_F(ListUpdateTest, TheWebListBringsItsServersDetailsInEitherLayout) {
    // The operator name contains a comma and is quoted, so splitting at commas alone would shift
    // the columns after it. The second record has no address and the third never closes its quote;
    // both are skipped, which leaves one server.
    const std::string current =
        "ip_address,name,as_number,as_org,country_code,city,version,error,dnssec,reliability,"
        "checked_at,created_at\r\n"
        "1.1.1.1,one.one.one.one.,13335,\"Cloudflare, Inc.\",US,,,,true,1.00,2026-12-01,\r\n"
        "not-an-address,x,1,Broken,DE,,,,true,1.00,,\r\n"
        "\"9.9.9.9,unterminated\r\n";
    // This layout has another name for the address column and no columns for the network. Its
    // second record stops after the address, which is still enough to count as a server.
    const std::string older =
        "ip,name,country_id,city,version,error,dnssec,reliability,checked_at,created_at\n"
        "2001:4860:4860:0:0:0:0:8888,dns.google.,US,,,,false,0.97,,\n"
        "9.9.9.9\n";
    for (const std::string& csv : {current, older}) {
        details_ = csv;
        dialog_.statuses.clear();
        // The address ends in .txt, so the details are fetched from the same path with .csv.
        nameserver::UpdateServerList(dialog_, fetcher_, server_.url("/nameserver/de.txt"));
        EXPECT_EQ(list(), "1.1.1.1\n9.9.9.9\r\n") << csv;
        // The file is stored byte for byte, including the records that parsing skips.
        EXPECT_EQ(dir_.read("nameserver_details.csv"), csv);
        EXPECT_FALSE(dir_.exists("nameserver_details.csv.new"));
        // The dialog is in merge mode, so a list left over from the first layout would be merged
        // into instead of being created anew.
        std::filesystem::remove(dir_.file("nameserver.txt"));
    }
    const auto table = nameserver::ParseDetailsCsv(current);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 1u);
    const nameserver::ServerDetails cloudflare{"Cloudflare, Inc.", 13335, "US", true, 1.0};
    ASSERT_NE(table->find("1.1.1.1"), nullptr);
    EXPECT_EQ(*table->find("1.1.1.1"), cloudflare);
    EXPECT_EQ(table->find("9.9.9.9"), nullptr);

    const auto old = nameserver::ParseDetailsCsv(older);
    ASSERT_TRUE(old);
    // Any text of the address finds it; a record with the address alone has no details.
    const nameserver::ServerDetails google{"", std::nullopt, "US", false, 0.97};
    // The record spells out its zero groups and the look-up uses the short form, so addresses must
    // be compared by value and not by text.
    ASSERT_NE(old->find("2001:4860:4860::8888"), nullptr);
    EXPECT_EQ(*old->find("2001:4860:4860::8888"), google);
    EXPECT_EQ(*old->find("9.9.9.9"), nameserver::ServerDetails{});
    // The statuses were cleared in each pass, so this belongs to the second layout, whose two
    // records both count.
    EXPECT_EQ(dialog_.statuses.back(), " Serverdetails eingelesen (2 Server).");
}

// A details fetch that fails, or brings no details, keeps the old ones and
// never fails the list's update.
TEST_F(ListUpdateTest, DetailsThatCannotBeHadKeepTheOldOnes) {
    const std::string kept = "ip,as_org\r\n1.1.1.1,Old\r\n";
    dir_.write("nameserver_details.csv", kept);
    struct Case {
        std::optional<std::string> served;
        std::string status;
    };
    // In turn a 503 from the server, a page that is no table, and a valid header without a single
    // record. The last is refused as well, since storing it would wipe out the known details.
    for (const Case& c :
         {Case{std::nullopt, " Keine Serverdetails erhalten; die bisherigen bleiben."},
          Case{"<html>Wartung</html>", " Serverdetails unlesbar; die bisherigen bleiben."},
          Case{"ip,as_org\r\n", " Serverdetails unlesbar; die bisherigen bleiben."}}) {
        details_ = c.served;
        dialog_.statuses.clear();
        dialog_.overwrite = true;
        // The result speaks for the list alone, so it stays true while the details fail.
        EXPECT_TRUE(
            nameserver::UpdateServerList(dialog_, fetcher_, server_.url("/nameserver/de.txt")));
        EXPECT_EQ(list(), "1.1.1.1\n9.9.9.9\r\n");
        EXPECT_EQ(dir_.read("nameserver_details.csv"), kept);
        EXPECT_EQ(dialog_.statuses.back(), c.status);
    }
    // A list from elsewhere brings no details: the old ones stay untouched.
    details_ = "ip,as_org\r\n1.1.1.1,New\r\n";
    update();
    EXPECT_EQ(dir_.read("nameserver_details.csv"), kept);
}

TEST(ServerDetailsUrl, IsTheListsPathWithCsvForTxt) {
    EXPECT_EQ(nameserver::DetailsUrlFor("https://public-dns.info/nameserver/de.txt"),
              "https://public-dns.info/nameserver/de.csv");
    // The ending is matched in any case and replaced within the path, so a query after it is kept.
    EXPECT_EQ(nameserver::DetailsUrlFor("http://h/l.TXT?x=1"), "http://h/l.csv?x=1");
    // An empty result means that there are no details to fetch for this list.
    EXPECT_EQ(nameserver::DetailsUrlFor("http://h/list"), "");
}

}  // namespace

// The details file is UTF-8, as the source writes it: its text is kept as
// valid, printable UTF-8 and turned into the program's bytes only for the
// transcript.
TEST(ServerDetailsText, IsPrintableUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t limit;
        std::string kept;
        std::string transcript;  // Windows-1252
    };
    // An invalid byte becomes the replacement character EF BF BD, one for each byte: the overlong
    // pair gives two and the encoded surrogate three. The limit counts bytes: 5 leaves room for
    // two characters of two bytes, and the third is dropped whole. In the transcript a character
    // outside Windows-1252 becomes one question mark, however many bytes it had, while the euro
    // sign becomes 80.
    const std::vector<Case> cases = {
        {"accented", "Telef\xC3\xB3nica Brasil S.A", 200, "Telef\xC3\xB3nica Brasil S.A",
         "Telef\xF3nica Brasil S.A"},
        {"euro sign", "\xE2\x82\xAC", 200, "\xE2\x82\xAC", "\x80"},
        {"beyond the code page", "\xE4\xB8\xAD\xF0\x9F\x98\x80", 200,
         "\xE4\xB8\xAD\xF0\x9F\x98\x80", "??"},
        {"Windows-1252 byte is no UTF-8", "Telef\xF3nica", 200, "Telef\xEF\xBF\xBDnica",
         "Telef?nica"},
        {"overlong and surrogate",
         "a\xC0\xAF"
         "b\xED\xA0\x80",
         200,
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "a??b???"},
        {"cut short at the end", "ab\xE2\x82", 200, "ab\xEF\xBF\xBD\xEF\xBF\xBD", "ab??"},
        {"controls, DEL and C1 left out",
         "a\tb\x7F"
         "c\xC2\x85"
         "d",
         200, "abcd", "abcd"},
        {"no character cut by the limit", "\xC3\xB3\xC3\xB3\xC3\xB3", 5, "\xC3\xB3\xC3\xB3",
         "\xF3\xF3"},
    };
    for (const Case& c : cases) {
        const std::string kept = nameserver::PrintableUtf8(c.bytes, c.limit);
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(nameserver::Windows1252FromUtf8(kept), c.transcript) << c.what;
        // Cleaning the result again must change nothing, so text that is stored and read back
        // stays the same.
        EXPECT_EQ(nameserver::PrintableUtf8(kept, c.limit), kept) << c.what;
    }
    const auto table = nameserver::ParseDetailsCsv(
        "ip_address,as_org,country_code\r\n192.0.2.1,Telef\xC3\xB3nica Brasil S.A,BR\r\n");
    ASSERT_TRUE(table);
    ASSERT_NE(table->find("192.0.2.1"), nullptr);
    // The name comes out of the table still in UTF-8; the conversion to Windows-1252 is a separate
    // step.
    EXPECT_EQ(table->find("192.0.2.1")->operatorName, "Telef\xC3\xB3nica Brasil S.A");
}
