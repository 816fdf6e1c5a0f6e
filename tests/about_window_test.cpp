// The about window on the offscreen platform with a real settings file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "Capabilities.h"
#include "ErrorReport.h"
#include "Modal.h"
#include "QtPrinters.h"
#include "TempDir.h"
#include "WindowTest.h"
#include "stage.h"
#include "ueber.h"

using namespace testing_support;

namespace {

class AboutWindowTest : public WindowTest {
protected:
    // Opens the window, notes where it is, and closes it.
    QPoint openAndClose(const std::function<void()>& whileOpen = {}) {
        QPoint shownAt;
        // exec() blocks until the window closes, so the first callback works meanwhile and must
        // end with the click. The position is taken before whileOpen runs, so a move made there is
        // not in the returned point.
        WhileModal(
            [&] {
                shownAt = form_.pos();
                if (whileOpen)
                    whileOpen();
                form_.Button1->click();
            },
            [&] { form_.exec(); });
        return shownAt;
    }
    std::string setting(const char* key) const {
        // Read from the file, not from the form, so the tests see what closing really stored.
        return stage::ReadSetting(dir_.file("lumidra.ini"), "Window->Fueber", key);
    }

    ui::TFueber form_;
};

TEST_F(AboutWindowTest, FirstOpeningAtTheDesignPositionAndClosingStoresIt) {
    EXPECT_EQ(openAndClose(), QPoint(190, 174));
    EXPECT_EQ(setting("CoordX"), "190");
    EXPECT_EQ(setting("CoordY"), "174");
    EXPECT_EQ(openAndClose(), QPoint(190, 174));  // unchanged, written back the same
    EXPECT_EQ(setting("CoordX"), "190");
}

TEST_F(AboutWindowTest, StoredZeroKeepsThatEdge) {
    // Zero is a real coordinate, not a missing value: X stays 0 instead of becoming the default
    // 190.
    dir_.write("lumidra.ini", "[Window->Fueber]\r\nCoordX=0\r\nCoordY=300\r\n");
    EXPECT_EQ(openAndClose(), QPoint(190, 300));
}

TEST_F(AboutWindowTest, NegativeAndUnreadableValues) {
    // Each coordinate is judged alone: -40 is taken as it is, while abc falls back to the design
    // value 174.
    dir_.write("lumidra.ini", "[Window->Fueber]\r\nCoordX=-40\r\nCoordY=abc\r\n");
    EXPECT_EQ(openAndClose(), QPoint(-40, 174));
}

TEST_F(AboutWindowTest, AMoveWhileOpenIsKept) {
    // The move comes before the closing click, so closing stores 400 and 220.
    openAndClose([&] { form_.move(400, 220); });
    EXPECT_EQ(setting("CoordX"), "400");
    EXPECT_EQ(setting("CoordY"), "220");
    EXPECT_EQ(openAndClose(), QPoint(400, 220));
}

TEST_F(AboutWindowTest, SizeIsFixed) {
    const QSize size = form_.size();
    form_.resize(900, 500);
    EXPECT_EQ(form_.size(), size);
    EXPECT_EQ(size, QSize(696, 304));
    EXPECT_FALSE(form_.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form_.windowTitle(), QString::fromUtf8(" Über Lumidra"));
}

TEST_F(AboutWindowTest, ContentAndLink) {
    const QStringList lines = form_.Memo1->toPlainText().split('\n');
    // Ends the test on a mismatch, since the indexes below reach up to 12.
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[0], QString::fromUtf8("Kavrosil®"));
    EXPECT_EQ(lines[6], "Lumidra 2010/04");
    EXPECT_TRUE(lines[5].isEmpty() && lines[7].isEmpty() && lines[12].isEmpty());
    EXPECT_TRUE(form_.Memo1->isReadOnly());
    EXPECT_EQ(form_.Image1->pixmap().size(), QSize(310, 255));
    EXPECT_EQ(form_.Button1->text(), QString::fromUtf8("Schließen"));

    QList<QUrl> opened;
    form_.setUrlOpenerForTesting([&](const QUrl& url) { opened << url; });
    QTest::mouseClick(form_.Label1, Qt::LeftButton);
    // The label shows the bare host, while the click opens the full address with scheme and slash.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("http://www.kavrosil.example/")});
    EXPECT_EQ(form_.Label1->text(), "www.kavrosil.example");
}

TEST_F(AboutWindowTest, FocusStartsOnSchliessen) {
    QWidget* focus = nullptr;
    // Asked of the form, not the application, so the answer does not depend on the window being
    // active.
    openAndClose([&] { focus = form_.focusWidget(); });
    EXPECT_EQ(focus, form_.Button1);
}

TEST_F(AboutWindowTest, UnreadableSettingsAreReportedAndTheWindowStillWorks) {
    dir_.write("lumidra.ini", "[Window->Fueber]\r\nCoordX=50\r\n");
    ::chmod(dir_.file("lumidra.ini").c_str(), 0);
    // Mode 0 alone does not stop root from reading. The returned object stays in scope until after
    // the window has closed, for closing touches the file too.
    auto enforced = WithFilePermissionsEnforced();
    // The stored 50 cannot be read, so both coordinates take their design values.
    EXPECT_EQ(openAndClose(), QPoint(190, 174));
    // Opening reports the read error; storing on close finds the file
    // unopenable and changes nothing without a report.
    EXPECT_EQ(reports_, (QStringList{"File access denied."}));
    EXPECT_FALSE(form_.isVisible());
}

}  // namespace
