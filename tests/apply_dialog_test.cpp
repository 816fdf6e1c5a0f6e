// "Vorschlag übernehmen…" and "Übernahme rückgängig machen" in the main
// window on the offscreen platform, after real runs on scripted echoes.
// NetworkManager is asked on a bus address where none is, so the dialog
// shows what it offers then: the lines to write by hand.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include "ApplyDialog.h"
#include "DnsApply.h"
#include "Modal.h"
#include "ScriptedEcho.h"
#include "Unit1.h"
#include "WindowTest.h"

using namespace testing_support;

namespace {

const char* kNoBus = "unix:path=/nonexistent/lumidra-test-bus";

class ApplyCommandsTest : public WindowTest {
protected:
    ApplyCommandsTest() { form_.setSystemBusForTesting(kNoBus); }

    void runSearch(std::map<std::string, std::deque<EchoOutcome>> script) {
        form_.setEchoClientFactory(
            ScriptedEchoFactory(std::move(script), std::make_shared<EchoLog>()));
        form_.Suche1->trigger();
    }

    ui::TForm1 form_;
};

const auto Answers = [](std::uint32_t ms) {
    return std::deque<EchoOutcome>(10, EchoOutcome::Dns(net::DnsVerdict::Answered, ms));
};

// Apply waits for a run whose proposal was tested as DNS, on a network
// that does not answer for the servers; undo for something to undo.
TEST_F(ApplyCommandsTest, TheCommandsFollowTheLastRunAndTheUndoFile) {
    form_.show();
    EXPECT_FALSE(form_.VorschlagUebernehmen1->isEnabled());
    EXPECT_FALSE(form_.UebernahmeRueckgaengig1->isEnabled());
    dir_.write("nameserver.txt", "10.0.0.1\r\n10.0.0.2\r\n");
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\n");
    runSearch({{"10.0.0.1", Answers(20)}, {"10.0.0.2", Answers(10)}});
    EXPECT_TRUE(form_.VorschlagUebernehmen1->isEnabled());
    EXPECT_TRUE(form_.VorschlagUebernehmen1->statusTip().isEmpty());
    runSearch({});  // nobody answers: no proposal
    EXPECT_FALSE(form_.VorschlagUebernehmen1->isEnabled());

    // Where the network answers for a server that cannot be there, the
    // times say nothing: refused, with the reason at the command.
    runSearch({{"10.0.0.1", Answers(20)}, {"10.0.0.2", Answers(10)}, {"192.0.2.1", Answers(1)}});
    EXPECT_FALSE(form_.VorschlagUebernehmen1->isEnabled());
    EXPECT_TRUE(form_.VorschlagUebernehmen1->statusTip().contains(QString::fromUtf8("fängt")))
        << form_.VorschlagUebernehmen1->statusTip().toStdString();

    // An echo only shows that a host is there, not that it answers DNS.
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=ICMP\r\n");
    runSearch({{"10.0.0.1", {EchoOutcome::Reply(20)}}, {"10.0.0.2", {EchoOutcome::Reply(10)}}});
    EXPECT_FALSE(form_.VorschlagUebernehmen1->isEnabled());
    EXPECT_TRUE(form_.VorschlagUebernehmen1->statusTip().contains("Ping-Lauf"))
        << form_.VorschlagUebernehmen1->statusTip().toStdString();

    dir_.write("dns_vorher.txt", "uuid=x\r\n");
    emit form_.DNS1->aboutToShow();
    EXPECT_TRUE(form_.UebernahmeRueckgaengig1->isEnabled());
}

// Without NetworkManager the dialog changes nothing and shows the lines for
// resolved.conf and resolv.conf, DNS1 first.
TEST_F(ApplyCommandsTest, WithoutNetworkManagerTheDialogShowsTheLinesToWrite) {
    form_.show();
    dir_.write("nameserver.txt", "10.0.0.1\r\n10.0.0.2\r\n");
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\n");
    runSearch({{"10.0.0.1", Answers(20)}, {"10.0.0.2", Answers(10)}});
    QString lines;
    bool closable = false;
    WhileModal(
        [&] {
            auto* dialog = qobject_cast<ui::ApplyDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Vorschlag übernehmen"));
            QTRY_VERIFY(!dialog->busy());
            EXPECT_TRUE(dialog->ManualLines->isVisible());
            lines = dialog->ManualLines->toPlainText();
            closable = dialog->Buttons->button(QDialogButtonBox::Close) != nullptr &&
                       dialog->Buttons->button(QDialogButtonBox::Ok) == nullptr;
            dialog->reject();
        },
        [&] { form_.VorschlagUebernehmen1->trigger(); });
    EXPECT_TRUE(closable);
    EXPECT_TRUE(lines.contains("DNS=10.0.0.2 10.0.0.1\n")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("nameserver 10.0.0.2\nnameserver 10.0.0.1\n"))
        << lines.toStdString();
    EXPECT_FALSE(dir_.exists("dns_vorher.txt"));
}

// Without NetworkManager, taking the independent DNS2 changes the lines to
// write; the heading that says why stays.
TEST_F(ApplyCommandsTest, WithoutNetworkManagerTheAlternativeChangesTheLines) {
    form_.show();
    dir_.write("nameserver.txt", "10.0.0.1\r\n10.0.0.2\r\n10.1.0.3\r\n");
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\n");
    runSearch({{"10.0.0.1", Answers(20)}, {"10.0.0.2", Answers(10)}, {"10.1.0.3", Answers(30)}});
    QString heading, lines;
    bool offered = false;
    WhileModal(
        [&] {
            auto* dialog = qobject_cast<ui::ApplyDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QTRY_VERIFY(!dialog->busy());
            offered = dialog->AlternativeBox->isVisible();
            dialog->AlternativeBox->setChecked(true);
            QTRY_VERIFY(dialog->ManualLines->toPlainText().contains("10.1.0.3"));
            heading = dialog->ChangeLabel->text();
            lines = dialog->ManualLines->toPlainText();
            dialog->reject();
        },
        [&] { form_.VorschlagUebernehmen1->trigger(); });
    EXPECT_TRUE(offered);
    EXPECT_TRUE(heading.startsWith(QString::fromUtf8("NetworkManager läuft nicht")))
        << heading.toStdString();
    EXPECT_TRUE(lines.contains("nameserver 10.0.0.2\nnameserver 10.1.0.3\n"))
        << lines.toStdString();
}

// resolved.conf keeps a DoT server's name; DoH has no system-wide setting.
TEST(ManualDnsLines, DnsOverTlsKeepsItsNameAndHttpsIsLeftOut) {
    const std::string lines = systemdns::ManualDnsLines(
        {"9.9.9.9#dns.quad9.net", "https://dns.example/dns-query", "1.1.1.1"});
    EXPECT_NE(lines.find("DNS=9.9.9.9#dns.quad9.net 1.1.1.1\nDNSOverTLS=yes\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("nameserver 9.9.9.9\nnameserver 1.1.1.1\n"), std::string::npos) << lines;
}

}  // namespace
