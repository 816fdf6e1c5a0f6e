// "Verschlüsselte Resolver laden…" on the offscreen platform: the real
// dialog from the main window's menu, a real HTTPS server on 127.0.0.1 and
// a list signed at test time by minisign.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "HttpTestServer.h"
#include "MinisignFixture.h"
#include "Modal.h"
#include "QtPrinters.h"
#include "ResolverList.h"
#include "ResolverListDialog.h"
#include "TestCertificates.h"
#include "Unit1.h"
#include "WindowTest.h"
#include "entry/DnsStamp.h"

using namespace testing_support;

namespace {

class ResolverDialogTest : public WindowTest {
protected:
    ResolverDialogTest() {
        net::DnsStamp stamp;
        stamp.protocol = net::DnsStamp::Protocol::Doh;
        stamp.properties = 0x7;
        stamp.address = "192.0.2.1";
        stamp.hostName = "dns.example";
        stamp.path = "/dns-query";
        stamp_ = net::EncodeDnsStamp(stamp);
        list_ = "# public-resolvers\n\n## beispiel\n\nEin Resolver.\n\n" + stamp_ + "\n";
        dir_.write("public-resolvers.md", list_);
        server_.routes().Get("/public-resolvers.md", [this](const auto&, auto& res) {
            res.set_content(served_, "text/markdown");
        });
        server_.routes().Get("/public-resolvers.md.minisig", [this](const auto&, auto& res) {
            res.set_content(dir_.read("public-resolvers.md.minisig"), "text/plain");
        });
        server_.start();
        dir_.write("nameserver.txt", "9.9.9.9\r\n");
    }

    // Opens the dialog from the menu and works it with `act`.
    void withDialog(const std::function<void(ui::ResolverListDialog&)>& act) {
        WhileModal(
            [&] {
                ui::ResolverListDialog* dialog = form_.resolverDialog();
                ASSERT_NE(dialog, nullptr);
                dialog->setCertificateAuthorityForTesting(certificates_.authority());
                act(*dialog);
                dialog->CloseButton->click();
            },
            [&] { form_.ResolverLaden1->trigger(); });
    }

    TempDir certificateDir_;
    TestCertificates certificates_{certificateDir_.path()};
    HttpTestServer server_{certificates_.good().certificate, certificates_.good().key};
    MinisignFixture signer_{dir_};
    std::string stamp_, list_, served_;
    ui::TForm1 form_;
};

TEST_F(ResolverDialogTest, TheMenuItemLoadsASignedListAndSaysWhatItTook) {
    if (!signer_.ok())
        GTEST_SKIP() << "minisign is not installed";
    ASSERT_TRUE(signer_.sign("public-resolvers.md", "timestamp:1784887140"));
    dir_.write("lumidra.ini", "[Liste]\r\nSignaturschluessel=" + signer_.publicKey() + "\r\n");
    served_ = list_;
    EXPECT_EQ(form_.ResolverLaden1->text(), QString::fromUtf8("&Verschlüsselte Resolver laden…"));
    EXPECT_EQ(form_.Extras1->actions().indexOf(form_.ResolverLaden1), 2)
        << "after the list update and the settings, whose keys stay";

    form_.show();
    QString totals, status, source;
    withDialog([&](ui::ResolverListDialog& dialog) {
        source = dialog.SourceEdit->text();
        dialog.SourceEdit->setText(QString::fromStdString(server_.url("/public-resolvers.md")));
        dialog.LoadButton->click();
        totals = dialog.TotalsLabel->text();
        status = dialog.StatusLabel->text();
        if (const char* shots = std::getenv("LUMIDRA_SCREENSHOTS")) {
            dialog.SourceEdit->setText(QString::fromLatin1(nameserver::kResolverListUrl));
            dialog.SourceEdit->setCursorPosition(0);
            QTest::qWait(100);
            dialog.grab().save(QString::fromLocal8Bit(shots) + "/resolver-dialog.png");
        }
    });
    EXPECT_EQ(source, QString::fromLatin1(nameserver::kResolverListUrl));
    EXPECT_EQ(totals, QString::fromUtf8("Zusammen: 1 neu, 0 schon in der Liste, 0 fehlerhaft; "
                                        "davon 0 DNSCrypt, 1 DoH, 0 übersprungen"));
    EXPECT_EQ(dir_.read("nameserver.txt"), "9.9.9.9\r\n" + stamp_ + "\r\n") << status.toStdString();

    // A list changed on the way is refused, and the list stays.
    served_ = list_ + "sdns://AgcAAAAAAAAACjIwMy4wLjExMy45AAtkbnMuZXhhbXBsZQovZG5zLXF1ZXJ5\n";
    withDialog([&](ui::ResolverListDialog& dialog) {
        dialog.SourceEdit->setText(QString::fromStdString(server_.url("/public-resolvers.md")));
        dialog.LoadButton->click();
        totals = dialog.TotalsLabel->text();
        status = dialog.StatusLabel->text();
        EXPECT_FALSE(dialog.updated());
    });
    EXPECT_TRUE(status.startsWith(QString::fromUtf8("Signatur der Resolverliste ungültig:")))
        << status.toStdString();
    EXPECT_EQ(totals, "");
    EXPECT_EQ(dir_.read("nameserver.txt"), "9.9.9.9\r\n" + stamp_ + "\r\n");
}

TEST_F(ResolverDialogTest, AFileIsChosenByTheFileButton) {
    form_.show();
    QString source;
    withDialog([&](ui::ResolverListDialog& dialog) {
        dialog.setFileAnswerForTesting(
            [&] { return std::optional<QString>(QString::fromStdString(dir_.file("liste.md"))); });
        dialog.FileButton->click();
        source = dialog.SourceEdit->text();
        dialog.LoadButton->click();  // no such file: said, nothing changes
        EXPECT_TRUE(dialog.StatusLabel->text().contains("nicht lesbar"))
            << dialog.StatusLabel->text().toStdString();
    });
    EXPECT_EQ(source, QString::fromStdString(dir_.file("liste.md")));
    EXPECT_EQ(dir_.read("nameserver.txt"), "9.9.9.9\r\n");
}

}  // namespace
