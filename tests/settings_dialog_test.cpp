// The settings dialog on the offscreen platform with a real settings file.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "Modal.h"
#include "QtPrinters.h"
#include "Rounds.h"
#include "ScriptedUserManager.h"
#include "TempDir.h"
#include "Unit4.h"
#include "UpDown.h"
#include "stage.h"

using namespace testing_support;

namespace {

// Each test gets its own folder and one form. The form is built before the test writes its
// settings file, so the tests rely on the stored values being read at each opening, not at
// construction.
class SettingsDialogTest : public ::testing::Test {
protected:
    // The settings file is named after the program, so a program path inside the temporary folder
    // puts lumidra.ini there. The members, form_ included, already exist when this body runs.
    SettingsDialogTest() { stage::SetProgramPathForTesting(dir_.file("lumidra")); }
    // The override does not end with the fixture; unless withdrawn, it would point later tests to
    // this test's folder.
    ~SettingsDialogTest() override { stage::SetProgramPathForTesting(std::nullopt); }

    std::string settings() const {
        return dir_.exists("lumidra.ini") ? dir_.read("lumidra.ini") : "<none>";
    }

    // Runs the dialog; `interact` sees it open and must close it.
    void run(const std::function<void()>& interact) {
        // Run() lasts as long as the dialog is open. The tests therefore copy what they see into
        // locals inside `interact` and compare after run() has returned.
        WhileModal(interact, [this] { form_.Run(); });
    }

    TempDir dir_;
    // One form serves all run() calls of a test, so focus and edited texts are still in the
    // widgets when it opens again.
    ui::TForm4 form_;
};

TEST_F(SettingsDialogTest, WithoutSettingsFileShows100AndUnchecked) {
    QString shown;
    // Starts as the opposite of the expected value, so the check fails if the dialog was not read.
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
    // The 100 was only shown: cancelling leaves the 5000 in the file.
    EXPECT_EQ(settings(), "[ICMP]\r\nTimeout=5000\r\n");

    // Nothing is edited here, so the 100 that Ok stores comes from the correction at opening.
    run([&] { form_.Button1->click(); });
    // Ok also writes the keys the file lacked, with their defaults, and appends the new sections
    // behind the existing one. The history and certificate settings are absent because they were
    // not changed.
    EXPECT_EQ(settings(),
              "[ICMP]\r\nTimeout=100\r\n\r\n[DNSliste]\r\nBereinigte_Liste=0\r\n\r\n"
              "[Messung]\r\nDurchgaenge=1\r\nMethode=ICMP\r\nName=\r\n");
}

TEST_F(SettingsDialogTest, OkStoresBothValues) {
    // The false pass comes second, so "0" has to overwrite the "1" stored before it.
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
    // What counts is the number read, not its spelling: "+250", " 250" and "$FA" all mean 250 and
    // keep their text. "1.000" is no integer because of the dot, and 10 and 1000 themselves are
    // still inside the range.
    for (const Edit& edit :
         {Edit{"", "100"}, Edit{"9", "100"}, Edit{"1001", "100"}, Edit{"abc", "100"},
          Edit{"10", "10"}, Edit{"1000", "1000"}, Edit{"+250", "+250"}, Edit{" 250", " 250"},
          Edit{"$FA", "$FA"}, Edit{"1.000", "100"}}) {
        // Starting from 555 makes each typed text a real change, and a resulting 100 cannot be
        // left over from the case before.
        form_.Edit1->setText("555");
        form_.Edit1->setText(edit.typed);
        EXPECT_EQ(form_.Edit1->text(), edit.shown) << edit.typed;
    }
    // The check runs at each keystroke, not when the field is left. The 5 typed behind 999 makes
    // 9995, which turns into 100 at once, and deleting the whole text gives 100 instead of an
    // empty field.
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
    // The hexadecimal spelling goes into the file unchanged, so whoever reads the timeout has to
    // use SettingToInt, which understands it, and not a plain decimal conversion.
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout"), "$FA");
    EXPECT_EQ(stage::SettingToInt("$FA"), 250);
    run([&] {
        form_.Edit1->setText(" 250");
        form_.Button1->click();
    });
    // ReadSetting keeps a blank after the equals sign, so getting "250" back means the blank was
    // dropped on storing.
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout"), "250");
}

TEST_F(SettingsDialogTest, SpinnerStepsWithinItsRangeInPlainDigits) {
    // The buttons are found by object name; if those names change, findChild returns null and the
    // clicks below crash.
    auto* up = form_.UpDown1->findChild<QToolButton*>("UpButton");
    auto* down = form_.UpDown1->findChild<QToolButton*>("DownButton");
    form_.Edit1->setText("999");
    up->click();
    EXPECT_EQ(form_.Edit1->text(), "1000");
    up->click();
    EXPECT_EQ(form_.Edit1->text(), "1000");  // no wrap-around
    // The spinner does step from 10 to 9 instead of stopping; it is the field's own check that
    // then puts 100 there. At the upper end the spinner itself stops at 1000.
    form_.Edit1->setText("10");
    down->click();
    EXPECT_EQ(form_.Edit1->text(), "100");  // 9 fails the check
    // The arrow keys step from the number the text stands for and write it back in decimal: $FA is
    // 250, Up gives 251, and two Downs give 249.
    form_.Edit1->setText("$FA");
    QTest::keyClick(form_.Edit1, Qt::Key_Up);
    EXPECT_EQ(form_.Edit1->text(), "251");
    QTest::keyClick(form_.Edit1, Qt::Key_Down);
    QTest::keyClick(form_.Edit1, Qt::Key_Down);
    EXPECT_EQ(form_.Edit1->text(), "249");
    // The spinner stays out of the Tab order; from the keyboard the field's arrow keys do its
    // work.
    EXPECT_EQ(form_.UpDown1->focusPolicy(), Qt::NoFocus);
}

// The widgets still hold 400 and the cleared box after closing, so the second opening passes only
// if it loads both values from the file again.
TEST_F(SettingsDialogTest, CancelledChangesAreGoneAtTheNextOpening) {
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=300\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n");
    run([&] {
        form_.Edit1->setText("400");
        form_.CheckBox1->setChecked(false);
        form_.close();  // the close box cancels like "Abbruch"
    });
    QString shown;
    // False at first, as the file stores a ticked box.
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
        // Escape must leave the dialog open; it is closed three lines later by Return on the
        // focused button, which works without that button being a default one.
        QTest::keyClick(form_.Button1, Qt::Key_Escape);
        openAfterEscape = form_.isVisible();
        form_.Button2->setFocus();
        QTest::keyClick(form_.Button2, Qt::Key_Return);  // presses "Abbruch"
    });
    EXPECT_EQ(firstFocus, form_.Button1);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(settings(), "<none>");
    // In a Qt dialog, Enter in a field can press a default or auto-default button. Both properties
    // have to stay off for both buttons, or Enter in the timeout field would close the dialog.
    EXPECT_FALSE(form_.Button1->isDefault() || form_.Button1->autoDefault());
    EXPECT_FALSE(form_.Button2->isDefault() || form_.Button2->autoDefault());

    QWidget* secondFocus = nullptr;
    bool stillOpen = false;
    run([&] {
        secondFocus = form_.focusWidget();
        form_.Edit1->setFocus();
        QTest::keyClick(form_.Edit1, Qt::Key_Return);  // Enter in the field presses nothing
        stillOpen = form_.isVisible();
        // click() does not move the focus, so the check box still has it when Ok closes the
        // dialog. The third opening is expected to start there.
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
    // The focus chain also contains widgets that take no focus, which Tab passes over; the loop
    // skips them to find the next real stop.
    while (next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, form_.Edit1);
}

// The number of rounds: stored values shown within 1..10 or as
// "automatisch", the choice stored on "Ok", the spinner reached by Tab
// after the older controls.
TEST_F(SettingsDialogTest, RoundsSpinnerShowsStoresAndFollowsTheOlderControls) {
    // Anything but 1..10 or "auto" falls back to 1, as 11 and "zwei" show. Only a missing count
    // depends on the method; in the last case the stored 2 wins although DNS is chosen.
    const std::vector<std::pair<const char*, int>> shownFor = {
        {"", 1},
        {"[Messung]\r\nDurchgaenge=7\r\n", 7},
        {"[Messung]\r\nDurchgaenge=11\r\n", 1},
        {"[Messung]\r\nDurchgaenge=zwei\r\n", 1},
        {"[Messung]\r\nDurchgaenge=auto\r\n", nameserver::kAutoRounds},
        // Without a stored count a DNS query races, an echo run asks once.
        {"[Messung]\r\nMethode=DNS\r\n", nameserver::kAutoRounds},
        {"[Messung]\r\nDurchgaenge=2\r\nMethode=DNS\r\n", 2}};
    for (const auto& [stored, rounds] : shownFor) {
        dir_.write("lumidra.ini", stored);
        int shown = 0;
        run([&] {
            shown = form_.SpinEdit1->value();
            form_.Button2->click();
        });
        EXPECT_EQ(shown, rounds) << stored;
    }

    dir_.write("lumidra.ini", "");
    // The empty file shows 1, two steps up make 3, and Ok stores that.
    run([&] {
        form_.CheckBox1->setFocus();
        QTest::keyClick(form_.CheckBox1, Qt::Key_Tab);
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Up);
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Up);
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Return);  // presses nothing
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Durchgaenge"), "3");
    // The automatic choice has to be the spin box's minimum: a QSpinBox shows its special text
    // only at the lowest value. One step down from 1 must reach it.
    EXPECT_EQ(form_.SpinEdit1->minimum(), nameserver::kAutoRounds);
    EXPECT_EQ(form_.SpinEdit1->maximum(), 10);

    // Below 1 lies "automatisch", stored as "auto".
    QString shownText;
    run([&] {
        form_.SpinEdit1->setValue(1);
        form_.SpinEdit1->setFocus();
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Down);
        shownText = form_.SpinEdit1->text();
        form_.Button1->click();
    });
    EXPECT_EQ(shownText, "automatisch");
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Durchgaenge"), "auto");

    // A count nobody stored follows the method chosen in the dialog.
    dir_.write("lumidra.ini", "");
    // The dialog opens with 1 for an echo run. Choosing DNS without touching the rounds moves them
    // to automatic before Ok stores them.
    run([&] {
        form_.RadioButton2->click();
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Durchgaenge"), "auto");

    // Every group lies above the buttons that close the dialog.
    EXPECT_EQ(form_.GroupBox3->title(), " Messung ");
    // These rectangles are relative to each widget's parent, so comparing them makes sense only
    // while the groups, the buttons and the status bar share one.
    EXPECT_GE(form_.GroupBox3->geometry().top(), form_.GroupBox2->geometry().bottom());
    EXPECT_LT(form_.GroupBox3->geometry().bottom(), form_.Button1->geometry().top());
    EXPECT_LE(form_.Button1->geometry().bottom(), form_.StatusBar1->geometry().top());
}

// How the servers are asked: the stored method and name shown, the choice
// stored on "Ok", the name field only for the DNS query, reached by Tab
// after the rounds.
TEST_F(SettingsDialogTest, MethodAndNameShowStoreAndFollowTheRounds) {
    // A stored file and what the dialog must show for it: whether DNS is chosen, and the name.
    struct Shown {
        const char* stored;
        bool dns;
        const char* name;
    };
    // The method is compared without regard to case, and an unknown one such as "Ping" counts as
    // echo. The name appears trimmed, although ReadSetting leaves the blank after the equals sign
    // in place.
    const std::vector<Shown> cases = {
        {"", false, ""},
        {"[Messung]\r\nMethode=DNS\r\nName=example.org\r\n", true, "example.org"},
        {"[Messung]\r\nMethode=dns\r\n", true, ""},
        {"[Messung]\r\nMethode=Ping\r\nName= a.b \r\n", false, "a.b"}};
    for (const Shown& c : cases) {
        dir_.write("lumidra.ini", c.stored);
        bool dns = false, icmp = false, nameEnabled = false;
        QString name;
        run([&] {
            dns = form_.RadioButton2->isChecked();
            icmp = form_.RadioButton1->isChecked();
            name = form_.Edit2->text();
            nameEnabled = form_.Edit2->isEnabled();
            form_.Button2->click();
        });
        EXPECT_EQ(dns, c.dns) << c.stored;
        // Exactly one of the two radio buttons is checked, whatever the file holds.
        EXPECT_EQ(icmp, !c.dns) << c.stored;
        EXPECT_EQ(nameEnabled, c.dns) << c.stored;
        EXPECT_EQ(name, c.name) << c.stored;
    }
    EXPECT_EQ(form_.Edit2->placeholderText(), "www.wikipedia.org");

    // From the rounds: Tab to the checked radio button, an arrow key to the
    // other one, Tab to the name.
    dir_.write("lumidra.ini", "");
    QWidget* afterRounds = nullptr;
    QWidget* afterArrow = nullptr;
    QWidget* afterRadio = nullptr;
    run([&] {
        form_.SpinEdit1->setFocus();
        QTest::keyClick(form_.SpinEdit1, Qt::Key_Tab);
        afterRounds = form_.focusWidget();
        // The arrow key moves both the focus and the check mark within the pair. Choosing DNS this
        // way enables the name field, and only then can the following Tab stop there, since a
        // disabled field takes no focus.
        QTest::keyClick(form_.focusWidget(), Qt::Key_Right);
        afterArrow = form_.focusWidget();
        QTest::keyClick(form_.focusWidget(), Qt::Key_Tab);
        afterRadio = form_.focusWidget();
        QTest::keyClicks(form_.Edit2, "Example.COM");
        QTest::keyClick(form_.Edit2, Qt::Key_Return);  // presses nothing
        form_.Button1->click();
    });
    EXPECT_EQ(afterRounds, form_.RadioButton1);
    EXPECT_EQ(afterArrow, form_.RadioButton2);
    EXPECT_EQ(afterRadio, form_.Edit2);
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Methode"), "DNS");
    // The name keeps the capitals it was typed with.
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Name"), "Example.COM");

    run([&] {
        form_.RadioButton1->setChecked(true);
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Methode"), "ICMP");
    // Going back to echoes disables the name field but does not erase the stored name, so it is
    // there when DNS is chosen again.
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Name"), "Example.COM");

    // The new controls lie in the group.
    EXPECT_EQ(form_.SpinEdit1->parentWidget(), form_.GroupBox3);
    // The casts give the list one element type; the pointers belong to different classes, and the
    // loop could not deduce a common one.
    for (QWidget* control :
         {static_cast<QWidget*>(form_.RadioButton1), static_cast<QWidget*>(form_.RadioButton2),
          static_cast<QWidget*>(form_.Edit2), static_cast<QWidget*>(form_.Edit3),
          static_cast<QWidget*>(form_.Button3)}) {
        EXPECT_EQ(control->parentWidget(), form_.GroupBox3);
        EXPECT_TRUE(form_.GroupBox3->rect().contains(control->geometry()));
        EXPECT_GT(control->geometry().top(), form_.SpinEdit1->geometry().bottom());
    }
    EXPECT_LE(form_.GroupBox3->geometry().bottom(), form_.StatusBar1->geometry().top());
    // QRect::bottom() is top + height - 1, so a bar that ends on the form's last pixel row has
    // height() - 1, not height().
    EXPECT_EQ(form_.StatusBar1->geometry().bottom(), form_.height() - 1);
}

// A name no query can ask for keeps the dialog open with a message and
// stores nothing; emptied, it stands for the default name.
TEST_F(SettingsDialogTest, ANameNoQueryCanAskForIsNotStored) {
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\nName=example.org\r\n");
    // "a..b" has an empty label, and the third name contains a literal backslash followed by 032.
    // The first label of the last one has 64 characters, six times "sehr-lang-" plus "1234", one
    // more than DNS allows.
    for (const char* bad :
         {"zwei w\xC3\xB6rter.de", "a..b", "x\\032y.de",
          "sehr-lang-sehr-lang-sehr-lang-sehr-lang-sehr-lang-sehr-lang-1234.de"}) {
        bool stillOpen = false;
        QString message;
        run([&] {
            form_.Edit2->setText(QString::fromUtf8(bad));
            form_.Button1->click();
            stillOpen = form_.isVisible();
            message = form_.MessageLabel->text();
            // The refused Ok left the dialog open, so it has to be cancelled here or run() would
            // not return.
            form_.Button2->click();
        });
        EXPECT_TRUE(stillOpen) << bad;
        EXPECT_EQ(message,
                  QString::fromUtf8("Kein gültiger Name für eine DNS-Abfrage (Messung → Name)"))
            << bad;
        // The whole file is compared, because a refused Ok must not store the other settings
        // either; even the missing timeout is not added.
        EXPECT_EQ(settings(), "[Messung]\r\nMethode=DNS\r\nName=example.org\r\n") << bad;
    }
    // The form opens with example.org again, not with the last refused name, and the cleared field
    // passes the check that refused the names above.
    run([&] {
        form_.Edit2->clear();
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Name"), "");
}

// With "ICMP-Echo" chosen the name asks nothing: a stored one no query could
// ask stops no Ok, and the focus never goes to the disabled field.
TEST_F(SettingsDialogTest, AnUnaskableNameStopsNoOkWhileEchoesAreChosen) {
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=ICMP\r\nName=a..b\r\n");
    bool stillOpen = true;
    QString message;
    run([&] {
        // The changed timeout proves that Ok really stored something and did not merely close the
        // dialog.
        form_.Edit1->setText("250");
        form_.Button1->click();
        stillOpen = form_.isVisible();
        message = form_.MessageLabel->text();
    });
    EXPECT_FALSE(stillOpen);
    EXPECT_TRUE(message.isEmpty()) << message.toStdString();
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "ICMP", "Timeout"), "250");
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Methode"), "ICMP");
}

// The certificate file: shown and stored under Messung, checked on Ok
// while DNS queries are chosen, with a message that wraps and says where
// the setting lives; the timeout shows its unit.
TEST_F(SettingsDialogTest, TheCertificateFileIsShownCheckedAndStored) {
    // The file exists and can be read but holds no certificate, so a check for mere existence
    // would let it pass.
    dir_.write("ca.pem", "kein Zertifikat\n");
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\nZertifikate=/nirgends/ca.pem\r\n");
    QString shown, message;
    bool stillOpen = false, wraps = false;
    int messageBottom = 0;
    run([&] {
        // The stored path is shown as it is at opening; the check comes only with Ok.
        shown = form_.Edit3->text();
        form_.Edit3->setText(QString::fromStdString(dir_.file("ca.pem")));
        form_.Button1->click();
        stillOpen = form_.isVisible();
        message = form_.MessageLabel->text();
        // A wrapping label that is too small cuts off its last lines. heightForWidth gives the
        // height the text needs at the current width, and that must fit the label's height. It is
        // measured while the dialog is open with the message in place.
        wraps = form_.MessageLabel->wordWrap() &&
                form_.MessageLabel->heightForWidth(form_.MessageLabel->width()) <=
                    form_.MessageLabel->height();
        messageBottom = form_.MessageLabel->geometry().bottom();
        form_.Button2->click();
    });
    EXPECT_EQ(shown, "/nirgends/ca.pem");
    EXPECT_TRUE(stillOpen);
    // Only the beginning with the path and the end with the setting's place are fixed, so the
    // reason between them may be worded freely.
    EXPECT_TRUE(
        message.startsWith("Zertifikatsdatei " + QString::fromStdString(dir_.file("ca.pem"))))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QString::fromUtf8("(Messung → Zertifikate)")))
        << message.toStdString();
    EXPECT_TRUE(wraps) << "the message is clipped";
    EXPECT_LE(messageBottom, form_.StatusBar1->geometry().top());
    // The refused path was not stored; the file still holds the old one.
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Zertifikate"),
              "/nirgends/ca.pem");

    // Emptied, it stands for the system's authorities, and Ok stores that.
    run([&] {
        form_.Edit3->clear();
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Messung", "Zertifikate"), "");
    EXPECT_EQ(form_.TimeoutUnit->text(), "ms");
    EXPECT_EQ(form_.TimeoutUnit->parentWidget(), form_.GroupBox1);
}

// Keeping runs in the history: on until the user unticks it, and only a
// change is written.
TEST_F(SettingsDialogTest, TheHistoryCheckBoxKeepsOrStopsRuns) {
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=100\r\n");
    bool shown = false;
    run([&] {
        shown = form_.CheckBox2->isChecked();
        form_.Button1->click();
    });
    // A missing key means on, although SettingToBool reads an empty text as false. The default
    // therefore cannot come from that conversion alone.
    EXPECT_TRUE(shown);
    EXPECT_EQ(form_.CheckBox2->text(), QString::fromUtf8("Läufe im Verlauf speichern"));
    // Ok without a change leaves the key out of the file.
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Verlauf", "Speichern"), "");
    run([&] {
        form_.CheckBox2->click();
        form_.Button1->click();
    });
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Verlauf", "Speichern"), "0");
    // The next opening must follow the stored "0" and not fall back to the default.
    run([&] {
        shown = form_.CheckBox2->isChecked();
        form_.Button2->click();
    });
    EXPECT_FALSE(shown);
}

// The daily run: the check box shows what the user's systemd manager says,
// is disabled with the reason where it cannot be switched, and Ok switches
// the timer off the window's thread only when the user changed it.
TEST_F(SettingsDialogTest, TheDailyRunFollowsTheUsersSystemdManager) {
    PrivateSessionBus bus;
    if (!bus.fault().empty())
        GTEST_SKIP() << bus.fault();
    form_.setUserBusForTesting(bus.address());
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=100\r\n");
    const auto open = [&](const std::function<void()>& act) {
        run([&] {
            QTRY_VERIFY(form_.timerKnown());
            act();
        });
    };
    std::optional<std::pair<QString, bool>> switched;
    QObject::connect(&form_, &ui::TForm4::timerSwitched,
                     [&](const QString& outcome, bool done) { switched.emplace(outcome, done); });

    // No manager on the bus, then one without the timer's unit file, then a
    // masked timer: each disabled with its reason.
    struct Unusable {
        const char* what;
        std::function<void(ScriptedUserManager&)> script;
        const char* reason;
    };
    {
        open([&] { form_.Button2->click(); });
        EXPECT_FALSE(form_.CheckBox3->isEnabled());
        EXPECT_TRUE(form_.CheckBox3->toolTip().startsWith("Kein systemd-Benutzerdienst"))
            << form_.CheckBox3->toolTip().toStdString();
    }
    for (const Unusable& c : std::vector<Unusable>{
             {"not installed", [](ScriptedUserManager& m) { m.installed = false; },
              "ist nicht installiert"},
             {"masked", [](ScriptedUserManager& m) { m.masked = true; }, "unmask"}}) {
        ScriptedUserManager manager(bus.address());
        c.script(manager);
        open([&] { form_.Button1->click(); });
        EXPECT_FALSE(form_.CheckBox3->isEnabled()) << c.what;
        EXPECT_TRUE(form_.CheckBox3->toolTip().contains(c.reason))
            << c.what << ": " << form_.CheckBox3->toolTip().toStdString();
        EXPECT_EQ(manager.calls, QStringList{"GetUnitFileState"}) << c.what;
    }

    ScriptedUserManager manager(bus.address());
    open([&] { form_.Button1->click(); });
    EXPECT_TRUE(form_.CheckBox3->isEnabled());
    EXPECT_FALSE(form_.CheckBox3->isChecked());
    EXPECT_EQ(manager.calls, QStringList{"GetUnitFileState"}) << "Ok without a change";
    EXPECT_EQ(form_.CheckBox3->text(), QString::fromUtf8("Täglich im Hintergrund messen"));

    manager.calls.clear();
    open([&] {
        form_.CheckBox3->click();
        form_.Button1->click();
    });
    QTRY_VERIFY(switched.has_value());
    EXPECT_TRUE(switched->second);
    EXPECT_EQ(switched->first, QString::fromUtf8("Tägliche Messung im Hintergrund ist an."));
    EXPECT_EQ(manager.calls, (QStringList{"GetUnitFileState", "EnableUnitFiles", "Reload",
                                          "StartUnit", "GetUnitFileState"}));
    EXPECT_TRUE(manager.enabled && manager.active);
    EXPECT_EQ(stage::ReadSetting(dir_.file("lumidra.ini"), "Verlauf", "Speichern"), "")
        << "the timer lives with systemd, not in the settings";

    switched.reset();
    manager.calls.clear();
    open([&] {
        EXPECT_TRUE(form_.CheckBox3->isChecked()) << "read back when the dialog opens";
        form_.CheckBox3->click();
        form_.Button1->click();
    });
    QTRY_VERIFY(switched.has_value());
    EXPECT_EQ(switched->first, QString::fromUtf8("Tägliche Messung im Hintergrund ist aus."));
    EXPECT_EQ(manager.calls, (QStringList{"GetUnitFileState", "StopUnit", "DisableUnitFiles",
                                          "Reload", "GetUnitFileState"}));
    EXPECT_FALSE(manager.enabled || manager.active);

    // Refused half way: enabled but not started. What holds is read back and said.
    switched.reset();
    manager.refuse = "StartUnit";
    open([&] {
        form_.CheckBox3->click();
        form_.Button1->click();
    });
    QTRY_VERIFY(switched.has_value());
    EXPECT_FALSE(switched->second);
    EXPECT_TRUE(switched->first.contains("nicht erlaubt") &&
                switched->first.endsWith("der Zeitgeber ist an"))
        << switched->first.toStdString();
}

}  // namespace
