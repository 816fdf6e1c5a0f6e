// The update dialog and the URL prompt on the offscreen platform.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>

#include "HttpTestServer.h"
#include "Modal.h"
#include "QtPrinters.h"
#include "TempDir.h"
#include "Unit2.h"
#include "Unit3.h"
#include "stage.h"

using namespace testing_support;

namespace {

// Counts the paint events that reach `widget`.
class PaintCounter : public QObject {
public:
    // `count` is held by reference, so the variable must outlive this object. The filter sees only
    // events sent to `widget` itself, not to its children.
    PaintCounter(QWidget* widget, int& count) : widget_(widget), count_(count) {
        widget_->installEventFilter(this);
    }
    ~PaintCounter() override { widget_->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint)
            ++count_;
        // Returning false passes the event on, so the widget still paints itself and counting
        // changes nothing in its behaviour.
        return false;
    }

private:
    QWidget* widget_;
    int& count_;
};

class UpdateDialogTest : public ::testing::Test {
protected:
    UpdateDialogTest() {
        // The test directory stands in for the program's directory, which is why the tests find
        // nameserver.txt and the proposed file name under `dir_`.
        stage::SetProgramPathForTesting(dir_.file("lumidra"));
        server_.routes().Get(
            "/list", [](const auto&, auto& res) { res.set_content("7.7.7.7", "text/plain"); });
        // Ten pieces 80 ms apart: a download that takes most of a second.
        server_.routes().Get("/slow", [](const auto&, auto& res) {
            res.set_chunked_content_provider("text/plain", [](std::size_t offset, auto& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(80));
                // Each piece is 9 bytes: seven characters of address plus CR and LF.
                sink.write("8.8.8.8\r\n", 9);
                // `offset` is the number of bytes already sent before this piece: 0, 9, 18 and so
                // on. The tenth piece sees 81, which meets 9 * 9 and ends the body at 90 bytes.
                if (offset >= 9 * 9)
                    sink.done();
                return true;
            });
        });
        server_.start();
        form2_.setUrlPrompt(&form3_);
        form2_.setWebListUrlForTesting(server_.url("/list"));
    }
    // The path override is not part of the fixture, so it is cleared here to keep it from reaching
    // the next test.
    ~UpdateDialogTest() override { stage::SetProgramPathForTesting(std::nullopt); }

    // Shows the update dialog modally; `interact` works it and must close it.
    void open(const std::function<void()>& interact) {
        // `exec()` blocks until the dialog closes, so an `interact` that leaves it open would hang
        // the test.
        WhileModal(interact, [this] { form2_.exec(); });
    }

    // Members are destroyed in reverse order, so both forms go before the server and the directory
    // they work with.
    TempDir dir_;
    HttpTestServer server_;
    ui::TForm2 form2_;
    ui::TForm3 form3_;
};

// The dialog is never opened here, so these are the values the forms have straight after
// construction.
TEST_F(UpdateDialogTest, LayoutAndStartingChoices) {
    EXPECT_EQ(form2_.windowTitle(), "Kavrosil");
    EXPECT_EQ(form2_.RadioButton1->text(), "Update von public-dns.info");
    EXPECT_TRUE(form2_.RadioButton1->isChecked());
    EXPECT_FALSE(form2_.CheckBox1->isChecked());
    EXPECT_EQ(form2_.CheckBox1->text(), QString::fromUtf8("Bestehende Liste überschreiben"));
    EXPECT_EQ(form2_.OpenDialog1->defaultSuffix(), "txt");
    EXPECT_EQ(form2_.OpenDialog1->nameFilters(), (QStringList{"Text (*.txt)", "Any (*)"}));
    EXPECT_EQ(form2_.OpenDialog1->selectedNameFilter(), "Text (*.txt)");
    EXPECT_EQ(form2_.pos(), QPoint(346, 334));
    EXPECT_EQ(form3_.windowTitle(), "Kavrosil - Nameserver-Suche");
}

TEST_F(UpdateDialogTest, UpdateFromTheWebListShowsEachStage) {
    QString status;
    open([&] {
        form2_.Button2->click();
        // Read straight after the click, which works because `click()` returns only when the
        // update has finished.
        status = form2_.StatusBar1->currentMessage();
        form2_.Button1->click();
    });
    EXPECT_EQ(status, " Liste eingelesen.");
    // The server sends the address without a line end, so the CR LF in the file was added while
    // saving.
    EXPECT_EQ(dir_.read("nameserver.txt"), "7.7.7.7\r\n");
}

TEST_F(UpdateDialogTest, KeepsPaintingDuringASlowDownloadAndTakesNoInput) {
    form2_.setWebListUrlForTesting(server_.url("/slow"));
    form2_.CheckBox1->setChecked(true);
    int paints = 0;
    bool checkedDuringFetch = true;
    bool openDuringFetch = true;
    open([&] {
        QTimer ticker;
        // The ticks can only run if the click on `Button2` below processes events while it waits
        // for the download.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // `update()` merely schedules a paint. It is counted only when the event loop delivers
            // it, so the count shows that the window stays alive.
            form2_.StatusBar1->update();
            // A click on the check box while the download goes on.
            QTest::mouseClick(form2_.CheckBox1, Qt::LeftButton);
            // The result latches to false. Looking only at the final state could miss a fault,
            // because two clicks that got through would toggle the box back to checked.
            checkedDuringFetch = checkedDuringFetch && form2_.CheckBox1->isChecked();
            // "Ok" reached by a shortcut or an accessibility tool.
            form2_.Button1->click();
            openDuringFetch = openDuringFetch && form2_.isVisible();
        });
        ticker.start(20);
        PaintCounter counter(form2_.StatusBar1, paints);
        form2_.Button2->click();
        // The ticker must stop before the controls are used again, or a late tick would click the
        // check box and "Ok" on its own.
        ticker.stop();
        form2_.Button1->click();
    });
    // At one tick every 20 ms, 800 ms leaves room for about 40 paints, so 10 tolerates a slow
    // machine.
    EXPECT_GE(paints, 10);  // the download took at least 800 ms
    EXPECT_TRUE(checkedDuringFetch);
    EXPECT_TRUE(openDuringFetch);
    std::string body;
    for (int i = 0; i < 10; ++i)
        body += "8.8.8.8\r\n";
    // The body already ends in CR LF and the web source still gets one more, so the file ends with
    // an empty line.
    EXPECT_EQ(dir_.read("nameserver.txt"), body + "\r\n");
}

TEST_F(UpdateDialogTest, UrlSourceAsksWithThePromptEveryTime) {
    QStringList presets;
    form2_.RadioButton3->setChecked(true);
    form2_.CheckBox1->setChecked(true);
    open([&] {
        // Accepting comes first, so the cancelled round has a saved list that it must leave alone
        // even though overwriting is switched on.
        for (const bool accept : {true, false}) {
            // Queued before the click because `Button2->click()` does not return while the prompt
            // is open. The timer then fires inside the prompt's own event loop.
            QTimer::singleShot(0, [&, accept] {
                presets << form3_.Edit1->text();
                form3_.Edit1->setText(QString::fromStdString(server_.url("/list")));
                (accept ? form3_.Button1 : form3_.Button2)->click();
            });
            form2_.Button2->click();
        }
        form2_.Button1->click();
    });
    EXPECT_EQ(presets, (QStringList{"http://", "http://"}));
    EXPECT_EQ(dir_.read("nameserver.txt"), "7.7.7.7\r\n");  // from the accepted prompt
    EXPECT_EQ(form2_.StatusBar1->currentMessage(),
              " Keine IP-Liste erhalten");  // the cancelled one
}

TEST_F(UpdateDialogTest, FileSourceProposesTheCheckedList) {
    dir_.write("import.txt", "5.5.5.5\n");
    form2_.RadioButton2->setChecked(true);
    QString proposed;
    // Replaces the file dialog: the function receives the proposed name and its return value
    // counts as the chosen file.
    form2_.setFileDialogAnswerForTesting([&](const QString& name) -> std::optional<QString> {
        proposed = name;
        return QString::fromStdString(dir_.file("import.txt"));
    });
    open([&] {
        form2_.Button2->click();
        form2_.Button1->click();
    });
    EXPECT_EQ(proposed, QString::fromStdString(dir_.file("nameserver_checked.txt")));
    // The LF of the imported file comes out as a single CR LF, with no extra empty line as in the
    // slow download.
    EXPECT_EQ(dir_.read("nameserver.txt"), "5.5.5.5\r\n");
}

TEST_F(UpdateDialogTest, ChoicesCarryOverToTheNextOpening) {
    open([&] {
        form2_.RadioButton2->setChecked(true);
        form2_.CheckBox1->setChecked(true);
        form2_.close();
    });
    // Both start as false, so the checks also fail if the second opening never runs its steps.
    bool fileChosen = false;
    bool overwrite = false;
    open([&] {
        fileChosen = form2_.RadioButton2->isChecked();
        overwrite = form2_.CheckBox1->isChecked();
        form2_.Button1->click();
    });
    EXPECT_TRUE(fileChosen);
    EXPECT_TRUE(overwrite);
    // The radio buttons exclude each other, so choosing the second one has cleared the initial
    // choice.
    EXPECT_FALSE(form2_.RadioButton1->isChecked());
}

TEST_F(UpdateDialogTest, KeyboardFocusTabAndArrows) {
    QStringList tabStops;
    bool openAfterEscape = false;
    QString arrowChoice;
    open([&] {
        form2_.activateWindow();
        (void)QTest::qWaitForWindowActive(&form2_);
        tabStops << form2_.focusWidget()->objectName();
        // A plain QDialog closes on Escape; this one has to stay open.
        QTest::keyClick(form2_.focusWidget(), Qt::Key_Escape);
        openAfterEscape = form2_.isVisible();
        // Four Tab presses go once round the dialog and end on `Button1` again. The other two
        // radio buttons are not stops of their own.
        for (int i = 0; i < 4; ++i) {
            // The application's focus widget is null without an active window, hence the
            // activation and the wait above.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            tabStops << QApplication::focusWidget()->objectName();
        }
        // Arrow keys move among the radio buttons and select.
        form2_.RadioButton1->setFocus();
        QTest::keyClick(form2_.RadioButton1, Qt::Key_Down);
        for (auto* radio : {form2_.RadioButton1, form2_.RadioButton2, form2_.RadioButton3}) {
            if (radio->isChecked())
                arrowChoice = radio->objectName();
        }
        form2_.Button1->setFocus();
        QTest::keyClick(form2_.Button1, Qt::Key_Return);  // Enter presses the focused "Ok"
    });
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(tabStops,
              (QStringList{"Button1", "Button2", "RadioButton1", "CheckBox1", "Button1"}));
    EXPECT_EQ(arrowChoice, "RadioButton2");
    EXPECT_FALSE(form2_.isVisible());
}

TEST_F(UpdateDialogTest, TabReachesOnlyTheSelectedRadioButton) {
    // Each walk: the key, how often, and the focus it passes through.
    QStringList backwardsAtFirst, forwardsAfterArrow, backwardsAfterArrow;
    const auto walk = [](Qt::Key key, int times, QStringList& seen) {
        for (int i = 0; i < times; ++i) {
            // Going backwards is sent as Backtab together with Shift, as a real keyboard does.
            QTest::keyClick(QApplication::focusWidget(), key,
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            seen << QApplication::focusWidget()->objectName();
        }
    };
    open([&] {
        form2_.activateWindow();
        (void)QTest::qWaitForWindowActive(&form2_);
        form2_.CheckBox1->setFocus();
        walk(Qt::Key_Backtab, 3, backwardsAtFirst);
        form2_.RadioButton1->setFocus();
        // Down moves the selection to `RadioButton2`, which then becomes the group's only Tab
        // stop.
        QTest::keyClick(form2_.RadioButton1, Qt::Key_Down);
        form2_.Button2->setFocus();
        walk(Qt::Key_Tab, 3, forwardsAfterArrow);
        // Continues from `Button1`, where the forward walk ended, so the first step back lands on
        // `CheckBox1`.
        walk(Qt::Key_Backtab, 2, backwardsAfterArrow);
        form2_.Button1->setFocus();
        QTest::keyClick(form2_.Button1, Qt::Key_Return);
    });
    EXPECT_EQ(backwardsAtFirst, (QStringList{"RadioButton1", "Button2", "Button1"}));
    EXPECT_EQ(forwardsAfterArrow, (QStringList{"RadioButton2", "CheckBox1", "Button1"}));
    EXPECT_EQ(backwardsAfterArrow, (QStringList{"CheckBox1", "RadioButton2"}));
}

TEST_F(UpdateDialogTest, UrlPromptReturnsTheTextOnlyOnOk) {
    std::vector<std::string> answers;
    // 0 accepts the preset, 1 accepts edited text, 2 cancels with the button and 3 closes the
    // window.
    for (const int way : {0, 1, 2, 3}) {
        WhileModal(
            [&, way] {
                if (way == 0)
                    form3_.Button1->click();  // unchanged
                if (way == 1) {
                    form3_.Edit1->setText(" http://127.0.0.1/x ");
                    form3_.Button1->click();
                }
                if (way == 2)
                    form3_.Button2->click();
                if (way == 3)
                    form3_.close();
            },
            [&] { answers.push_back(form3_.GetURL()); });
    }
    // The spaces around the edited address survive, so the prompt does not trim. Cancelling and
    // closing both give an empty string.
    EXPECT_EQ(answers, (std::vector<std::string>{"http://", " http://127.0.0.1/x ", "", ""}));
}

TEST_F(UpdateDialogTest, UrlPromptEnterInTheFieldDoesNothing) {
    bool openAfterEnter = false;
    QWidget* firstFocus = nullptr;
    WhileModal(
        [&] {
            // Recorded before the focus is moved to the field, so it shows where the prompt puts
            // the focus by itself.
            firstFocus = form3_.focusWidget();
            form3_.Edit1->setFocus();
            // In a QDialog, Enter in a line edit would normally press the default button and
            // Escape would reject. Neither key may close the prompt.
            QTest::keyClick(form3_.Edit1, Qt::Key_Return);
            QTest::keyClick(form3_.Edit1, Qt::Key_Escape);
            openAfterEnter = form3_.isVisible();
            // The prompt is still open after both keys, so it needs this click for `GetURL()` to
            // return.
            form3_.Button2->click();
        },
        [&] { form3_.GetURL(); });
    EXPECT_EQ(firstFocus, form3_.Button1);
    EXPECT_TRUE(openAfterEnter);
}

}  // namespace
