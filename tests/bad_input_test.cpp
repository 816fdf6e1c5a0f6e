// Bad input end to end through the windows: each gets a clear error or the
// specified behaviour, nothing hangs, and no file is lost.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextBlock>
#include <random>

#include "Capabilities.h"
#include "ErrorReport.h"
#include "HttpTestServer.h"
#include "Modal.h"
#include "QtPrinters.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "WindowTest.h"
#include "http/HttpFetcher.h"
#include "stage.h"

using namespace testing_support;

namespace {

// Runs the server test through a real main window while the echo results come from a script, which
// holds one reply of 1 ms for 127.0.0.1. Tests put their input into dir_, trigger the window's
// action, then compare Memo1, reports_ and log_: what was displayed, which errors were raised and
// which hosts were asked.
class BadInputTest : public WindowTest {
protected:
    BadInputTest() {
        form1_.setEchoClientFactory(
            ScriptedEchoFactory({{"127.0.0.1", {EchoOutcome::Reply(1)}}}, log_));
    }

    std::shared_ptr<EchoLog> log_ = std::make_shared<EchoLog>();
    ui::TForm1 form1_;
};

TEST_F(BadInputTest, BinaryServerListGivesFaultyEntries) {
    std::string bytes(64 * 1024, '\0');
    // The fixed seed gives the same bytes in every run. The remainder lies in 0 to 254, so adding
    // 1 maps it to 1 to 255 and leaves out zero.
    std::mt19937 random(7);
    for (char& c : bytes)
        c = static_cast<char>(random() % 255 + 1);  // no NUL, which would end the list
    dir_.write("nameserver.txt", bytes + "\r\n127.0.0.1\r\n");
    form1_.Suche1->trigger();
    EXPECT_TRUE(reports_.isEmpty());
    EXPECT_TRUE(form1_.Memo1->toPlainText().endsWith("DNS1: 127.0.0.1\nDNS2: "));
    EXPECT_EQ(log_->hosts, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(BadInputTest, TenMegabyteLineIsReportedWithoutHanging) {
    dir_.write("nameserver.txt", std::string(10 * 1024 * 1024, 'x') + "\r\n127.0.0.1\r\n");
    form1_.show();
    QElapsedTimer took;
    took.start();
    form1_.Suche1->trigger();
    EXPECT_LT(took.elapsed(), 30'000);
    EXPECT_TRUE(reports_.isEmpty());
    EXPECT_TRUE(form1_.Memo1->toPlainText().startsWith(
        "Teste DNS-Server auf Reaktionszeit.\nFehlerhafter Eintrag: xxx"));
    EXPECT_TRUE(form1_.Memo1->toPlainText().endsWith("DNS1: 127.0.0.1\nDNS2: "));
    const QString faulty = form1_.Memo1->document()->findBlockByNumber(1).text();
    // 4096 characters plus the ellipsis U+2026. The limit covers the whole displayed line: the 22
    // characters of "Fehlerhafter Eintrag: " leave 4074 for the entry.
    EXPECT_EQ(faulty.size(), 4097);  // cut short for display
    EXPECT_TRUE(faulty.endsWith(QChar(0x2026)));
}

TEST_F(BadInputTest, HundredThousandLinesAreAllTested) {
    std::string list;
    for (int i = 0; i < 100'000; ++i)
        list += "127.0.0.1\r\n";
    dir_.write("nameserver.txt", list);
    form1_.Suche1->trigger();
    EXPECT_EQ(log_->hosts.size(), 100'000u);
    // One heading, 100,000 results and four closing lines (a blank one, "Auswertung:", DNS1 and
    // DNS2) make 100,005. Equal addresses are not merged; each line is asked.
    EXPECT_EQ(form1_.Memo1->document()->blockCount(), 100'005);
}

TEST_F(BadInputTest, SettingsFileThatIsAFolder) {
    ::mkdir(dir_.file("lumidra.ini").c_str(), 0755);
    dir_.write("nameserver.txt", "127.0.0.1\r\n");
    form1_.Suche1->trigger();
    // Something does exist under the settings file's name, so this differs from absent settings:
    // the read must end in one report, and the write below must return false.
    EXPECT_EQ(reports_, QStringList{"File access denied."});
    EXPECT_FALSE(stage::WriteSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout", "100"));
}

TEST_F(BadInputTest, FiftyMegabyteSettingsFileIsReadAndRewrittenWhole) {
    std::string big = "[ICMP]\r\nTimeout=250\r\n[Ballast]\r\n";
    // The current length becomes part of the key and grows with each line, so no key occurs twice.
    while (big.size() < 50u * 1024 * 1024)
        big += "k" + std::to_string(big.size()) + "=" + std::string(100, 'v') + "\r\n";
    dir_.write("lumidra.ini", big);
    dir_.write("nameserver.txt", "127.0.0.2\r\n");
    form1_.Suche1->trigger();
    EXPECT_TRUE(form1_.Memo1->toPlainText().contains("(250ms = Timeout)"));
    ASSERT_TRUE(stage::WriteSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout", "300"));
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout"), "300");
    EXPECT_GT(dir_.read("lumidra.ini").size(), 50u * 1024 * 1024);
}

TEST_F(BadInputTest, ReadOnlyProgramFolderDuringUpdateAndSettingsWrite) {
    HttpTestServer server;
    server.routes().Get("/list",
                        [](const auto&, auto& res) { res.set_content("9.9.9.9", "text/plain"); });
    server.start();
    dir_.write("nameserver.txt", "127.0.0.1\r\n");
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=250\r\n");
    // The program found its folder writable at start-up; now it is not.
    ASSERT_TRUE(stage::ProgramFiles().portable);
    ::chmod(dir_.path().c_str(), 0555);
    // Mode bits do not stop root, so 0555 alone would not make the folder read-only for a
    // privileged test run. The returned object stays in scope to the end of the test, over both
    // the update and the settings write.
    auto enforced = WithFilePermissionsEnforced();

    ui::TForm2 form2;
    form2.setWebListUrlForTesting(server.url("/list"));
    form2.Button2->click();
    EXPECT_EQ(reports_, QStringList{"File access denied."});
    EXPECT_EQ(dir_.read("nameserver.txt"), "127.0.0.1\r\n");

    // "Ok" that cannot store the values says so, with the reason.
    ui::TForm4 form4;
    WhileModal([&] { form4.Button1->click(); },
               [&] { ui::RunReportingErrors(&form4, [&] { form4.Run(); }); });
    // This is the second report, after the one from the update. value(1) yields an empty string if
    // there is none, so the comparison fails instead of reading past the end.
    EXPECT_EQ(reports_.value(1),
              QString::fromStdString("Cannot create file " + dir_.file("lumidra.ini") +
                                     ": File access denied."));
    EXPECT_EQ(dir_.read("lumidra.ini"), "[ICMP]\r\nTimeout=250\r\n");
    EXPECT_FALSE(dir_.exists("lumidra.ini-"));
}

TEST_F(BadInputTest, TenMegabyteLineMergedFromAFile) {
    dir_.write("nameserver.txt", "127.0.0.1\r\n");
    dir_.write("import.txt", std::string(10 * 1024 * 1024, 'y') + "\r\n9.9.9.9\r\n");
    ui::TForm2 form2;
    form2.RadioButton2->setChecked(true);
    form2.setFileDialogAnswerForTesting([&](const QString&) {
        return std::optional(QString::fromStdString(dir_.file("import.txt")));
    });
    QElapsedTimer took;
    took.start();
    form2.Button2->click();
    EXPECT_LT(took.elapsed(), 30'000);
    EXPECT_EQ(form2.StatusBar1->currentMessage(), " Liste aktualisiert.");
    EXPECT_EQ(dir_.read("nameserver.txt").size(), 11u + 10 * 1024 * 1024 + 2 + 9);
}

TEST_F(BadInputTest, EndlessBodyAndHugeUrlFailTheFetch) {
    HttpTestServer server;
    server.routes().Get("/endless", [](const auto&, auto& res) {
        // The provider never declares the body finished, so the response ends only when the client
        // gives up and the write fails.
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, 'z');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    // The long address would get a valid list if the request went through. Its length is therefore
    // the only reason for the expected failure.
    server.routes().Get(R"(/x+)",
                        [](const auto&, auto& res) { res.set_content("1.1.1.1", "text/plain"); });
    server.start();
    dir_.write("nameserver.txt", "127.0.0.1\r\n");

    ui::TForm2 form2;
    ui::TForm3 form3;
    form2.setUrlPrompt(&form3);
    form2.RadioButton3->setChecked(true);
    for (const std::string& url :
         {server.url("/endless"), server.url("/" + std::string(100 * 1024, 'x'))}) {
        QElapsedTimer took;
        took.start();
        WhileModal(
            [&] {
                form3.Edit1->setText(QString::fromStdString(url));
                form3.Button1->click();
            },
            [&] { form2.Button2->click(); });
        EXPECT_LT(took.elapsed(), 30'000);
        EXPECT_EQ(form2.StatusBar1->currentMessage(), " Keine IP-Liste erhalten");
        EXPECT_EQ(dir_.read("nameserver.txt"), "127.0.0.1\r\n");
        EXPECT_EQ(dir_.read("nameserver.new"), "");
    }
}

}  // namespace
