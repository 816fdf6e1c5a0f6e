// The settings dialog on the offscreen platform with a real settings file.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "Modal.h"
#include "QtPrinters.h"
#include "TempDir.h"
#include "Unit4.h"
#include "UpDown.h"
#include "stage.h"

using namespace testing_support;

namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    SettingsDialogTest() { stage::SetProgramPathForTesting(dir_.file("lumidra")); }
    ~SettingsDialogTest() override { stage::SetProgramPathForTesting(std::nullopt); }

    std::string settings() const {
        return dir_.exists("lumidra.ini") ? dir_.read("lumidra.ini") : "<none>";
    }

    // Runs the dialog; `interact` sees it open and must close it.
    void run(const std::function<void()>& interact) {
        WhileModal(interact, [this] { form_.Run(); });
    }

    TempDir dir_;
    ui::TForm4 form_;
};

TEST_F(SettingsDialogTest, WithoutSettingsFileShows100AndUnchecked) {
    QString shown;
    bool checked = true;
    run([&] {
        shown = form_.Edit1->text();
        checked = form_.CheckBox1->isChecked();
        form_.Button2->click();
    });
    EXPECT_EQ(shown, "100");
    EXPECT_FALSE(checked);
    EXPECT_EQ(settings(), "<none>");
}

TEST_F(SettingsDialogTest, OutOfRangeValueShows100AndOnlyOkStoresIt) {
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=5000\r\n");
    QString shown;
    run([&] {
        shown = form_.Edit1->text();
        form_.Button2->click();
    });
    EXPECT_EQ(shown, "100");
    EXPECT_EQ(settings(), "[ICMP]\r\nTimeout=5000\r\n");

    run([&] { form_.Button1->click(); });
    EXPECT_EQ(settings(),
              "[ICMP]\r\nTimeout=100\r\n\r\n[DNSliste]\r\nBereinigte_Liste=0\r\n"
              "[Messung]\r\nDurchgaenge=1\r\n");
}

TEST_F(SettingsDialogTest, OkStoresBothValues) {
    for (const bool checked : {true, false}) {
        run([&] {
            form_.Edit1->setText("250");
            form_.CheckBox1->setChecked(checked);
            form_.Button1->click();
        });
        EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout"), "250");
        EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "DNSliste", "Bereinigte_Liste"),
                  checked ? "1" : "0");
    }
}

TEST_F(SettingsDialogTest, EveryChangeOutside10To1000Becomes100) {
    struct Edit {
        const char* typed;
        const char* shown;
    };
    for (const Edit& edit :
         {Edit{"", "100"}, Edit{"9", "100"}, Edit{"1001", "100"}, Edit{"abc", "100"},
          Edit{"10", "10"}, Edit{"1000", "1000"}, Edit{"+250", "+250"}, Edit{" 250", " 250"},
          Edit{"$FA", "$FA"}, Edit{"1.000", "100"}}) {
        form_.Edit1->setText("555");
        form_.Edit1->setText(edit.typed);
        EXPECT_EQ(form_.Edit1->text(), edit.shown) << edit.typed;
    }
    form_.Edit1->setText("999");
    form_.Edit1->setCursorPosition(3);
    QTest::keyClick(form_.Edit1, Qt::Key_5);  // 9995
    EXPECT_EQ(form_.Edit1->text(), "100");
    form_.Edit1->selectAll();
    QTest::keyClick(form_.Edit1, Qt::Key_Backspace);
    EXPECT_EQ(form_.Edit1->text(), "100");
}

TEST_F(SettingsDialogTest, NonDecimalTextsAreStoredAsTheyAre) {
    run([&] {
        form_.Edit1->setText("$FA");
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout"), "$FA");
    EXPECT_EQ(stage::SettingToInt("$FA"), 250);
    run([&] {
        form_.Edit1->setText(" 250");
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout"), "250");
}

TEST_F(SettingsDialogTest, SpinnerStepsWithinItsRangeInPlainDigits) {
    auto* up = form_.UpDown1->findChild<QToolButton*>("UpButton");
    auto* down = form_.UpDown1->findChild<QToolButton*>("DownButton");
    form_.Edit1->setText("999");
    up->click();
    EXPECT_EQ(form_.Edit1->text(), "1000");
    up->click();
    EXPECT_EQ(form_.Edit1->text(), "1000");  // no wrap-around
    form_.Edit1->setText("10");
    down->click();
    EXPECT_EQ(form_.Edit1->text(), "100");  // 9 fails the check
    form_.Edit1->setText("$FA");
    QTest::keyClick(form_.Edit1, Qt::Key_Up);
    EXPECT_EQ(form_.Edit1->text(), "251");
    QTest::keyClick(form_.Edit1, Qt::Key_Down);
    QTest::keyClick(form_.Edit1, Qt::Key_Down);
    EXPECT_EQ(form_.Edit1->text(), "249");
    EXPECT_EQ(form_.UpDown1->focusPolicy(), Qt::NoFocus);
}

TEST_F(SettingsDialogTest, CancelledChangesAreGoneAtTheNextOpening) {
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=300\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n");
    run([&] {
        form_.Edit1->setText("400");
        form_.CheckBox1->setChecked(false);
        form_.close();  // the close box cancels like "Abbruch"
    });
    QString shown;
    bool checked = false;
    run([&] {
        shown = form_.Edit1->text();
        checked = form_.CheckBox1->isChecked();
        form_.Button2->click();
    });
    EXPECT_EQ(shown, "300");
    EXPECT_TRUE(checked);
    EXPECT_EQ(settings(), "[ICMP]\r\nTimeout=300\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n");
}

TEST_F(SettingsDialogTest, KeyboardFocusAndButtons) {
    QWidget* firstFocus = nullptr;
    bool openAfterEscape = false;
    run([&] {
        firstFocus = form_.focusWidget();
        QTest::keyClick(form_.Button1, Qt::Key_Escape);
        openAfterEscape = form_.isVisible();
        form_.Button2->setFocus();
        QTest::keyClick(form_.Button2, Qt::Key_Return);  // presses "Abbruch"
    });
    EXPECT_EQ(firstFocus, form_.Button1);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(settings(), "<none>");
    EXPECT_FALSE(form_.Button1->isDefault() || form_.Button1->autoDefault());
    EXPECT_FALSE(form_.Button2->isDefault() || form_.Button2->autoDefault());

    QWidget* secondFocus = nullptr;
    bool stillOpen = false;
    run([&] {
        secondFocus = form_.focusWidget();
        form_.Edit1->setFocus();
        QTest::keyClick(form_.Edit1, Qt::Key_Return);  // Enter in the field presses nothing
        stillOpen = form_.isVisible();
        form_.CheckBox1->setFocus();
        form_.Button1->click();
    });
    EXPECT_EQ(secondFocus, form_.Button2);  // where the focus was when it last closed
    EXPECT_TRUE(stillOpen);
    QWidget* thirdFocus = nullptr;
    run([&] {
        thirdFocus = form_.focusWidget();
        form_.Button2->click();
    });
    EXPECT_EQ(thirdFocus, form_.CheckBox1);

    EXPECT_EQ(form_.Button1->nextInFocusChain(), form_.Button2);
    QWidget* next = form_.Button2->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, form_.Edit1);
}

// The number of rounds: stored values shown within 1..10, the choice
// stored on "Ok", the spinner reached by Tab after the older controls.
TEST_F(SettingsDialogTest, RoundsSpinnerShowsStoresAndFollowsTheOlderControls) {
    const std::vector<std::pair<const char*, int>> shownFor = {
        {"", 1},
        {"[Messung]\r\nDurchgaenge=7\r\n", 7},
        {"[Messung]\r\nDurchgaenge=11\r\n", 1},
        {"[Messung]\r\nDurchgaenge=zwei\r\n", 1}};
    for (const auto& [stored, rounds] : shownFor) {
        dir_.write("lumidra.ini", stored);
        int shown = 0;
        run([&] {
            shown = form_.SpinEdit1->value();
            form_.Button2->click();
        });
        EXPECT_EQ(shown, rounds) << stored;
    }

    run([&] {
        form_.CheckBox1->setFocus();
        QTest::keyClick(form_.CheckBox1, Qt::Key_Tab);
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Up);
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Up);
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Return);  // presses nothing
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Durchgaenge"), "3");
    EXPECT_EQ(form_.SpinEdit1->minimum(), 1);
    EXPECT_EQ(form_.SpinEdit1->maximum(), 10);

    // The older controls keep their places; the group lies below them.
    EXPECT_EQ(form_.Button1->geometry(), QRect(120, 144, 75, 25));
    EXPECT_EQ(form_.GroupBox3->title(), " Messung ");
    EXPECT_GE(form_.GroupBox3->geometry().top(), form_.Button1->geometry().bottom());
    EXPECT_LE(form_.GroupBox3->geometry().bottom(), form_.StatusBar1->geometry().top());
}

}  // namespace
