// The main window on the offscreen platform: its initial state and whole test
// runs through the menu command.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

#include "ApplyDialog.h"
#include "Capabilities.h"
#include "ErrorReport.h"
#include "Measurement.h"
#include "Modal.h"
#include "QtPrinters.h"
#include "ResultsWindow.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UserInput.h"
#include "WindowTest.h"
#include "stage.h"

using namespace testing_support;
using Script = std::map<std::string, std::deque<EchoOutcome>>;

namespace {

// An echo client that calls back before answering, to act on the window while a run goes on.
class HookedEchoClient : public net::RequestClient {
public:
    // The hook runs on the caller's thread inside ask(), so whatever it does to the window happens
    // in the middle of a run.
    explicit HookedEchoClient(std::function<void()> hook) : hook_(std::move(hook)) {}
    void setReceiveTimeout(int) override {}
    net::ReplyStatus ask(const std::string&) override {
        hook_();
        return {net::ReplyKind::Replied, 1};
    }

private:
    std::function<void()> hook_;
};

// An echo client whose one echo stays open for `open` before it times out,
// as a silent host keeps a real run waiting.
// Counts the events of one type that reach `watched`.
class EventCounter : public QObject {
public:
    // The count lives with the caller and is raised by reference, so both it and the watched
    // object must outlive this counter. The destructor still uses the watched object to take the
    // filter off.
    EventCounter(QObject* watched, QEvent::Type type, int& count)
        : watched_(watched), type_(type), count_(count) {
        watched_->installEventFilter(this);
    }
    ~EventCounter() override { watched_->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An event filter may sit on several objects, so the receiver is compared as well as the
        // type.
        if (watched == watched_ && event->type() == type_)
            ++count_;
        // False passes the event on, so the watched widget still handles it as usual; counting
        // paints does not suppress them.
        return false;
    }

private:
    QObject* watched_;
    QEvent::Type type_;
    int& count_;
};

// Stays silent for a set time and then reports a timeout. queue() starts the clock and nextReply()
// is polled until it runs out: with 600 ms open and a wait of 50 ms, about twelve polls come back
// empty before the timeout.
class SilentEchoClient : public net::RequestClient {
public:
    explicit SilentEchoClient(std::chrono::milliseconds open) : open_(open) {}
    void setReceiveTimeout(int) override {}
    net::ReplyStatus ask(const std::string&) override { return {}; }
    // One deadline serves the whole client, and each queue() call moves it. It therefore suits a
    // list with a single host; a second request would extend the wait of the first.
    void queue(const std::string&) override { until_ = std::chrono::steady_clock::now() + open_; }
    std::optional<net::ReplyStatus> nextReply(std::chrono::milliseconds wait) override {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until_)
            return net::ReplyStatus{net::ReplyKind::TimedOut, 0};
        // Sleeps for the shorter of the caller's wait and the time left, so the caller gets
        // control back as often as it asked to. The explicit type is needed because the two
        // durations have different types, which std::min does not accept.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(wait, until_ - now));
        // Empty means "nothing yet", as opposed to TimedOut, which settles the request.
        return std::nullopt;
    }

private:
    std::chrono::milliseconds open_;
    std::chrono::steady_clock::time_point until_;
};

// Google Test builds a new fixture for each test, so every test starts with its own window. The
// base class is constructed before form_ and destroyed after it.
class MainWindowTest : public WindowTest {
protected:
    ui::TForm1 form_;
};

TEST_F(MainWindowTest, StartsWithEmptyPanelsAndHiddenProgress) {
    EXPECT_EQ(form_.windowTitle(), "Kavrosil - Lumidra");
    EXPECT_FALSE(form_.ProgressBar1->isVisible());
    for (const QLabel* panel : form_.StatusPanels) {
        EXPECT_TRUE(panel->text().isEmpty());
        EXPECT_EQ(panel->width(), 150);
    }
    EXPECT_EQ(form_.Memo1->geometry(), QRect(8, 0, 481, 249));
    EXPECT_FALSE(form_.Memo1->isReadOnly());
    EXPECT_EQ(form_.pos(), QPoint(216, 259));
    QStringList menus;
    for (const QAction* action : form_.MainMenu1->actions())
        menus << action->text();
    // The ampersand marks the Alt key of a menu. "D&NS" makes it Alt+N, which the shortcut test
    // below relies on.
    EXPECT_EQ(menus, (QStringList{"&Datei", "D&NS", "E&xtras", "&?"}));
    EXPECT_EQ(form_.NamserverlisteUpdate1->text(), "N&amserverliste Update");
    EXPECT_EQ(form_.ber1->text(), QString::fromUtf8("Ü&ber"));
}

TEST_F(MainWindowTest, SucheDnsShowsTranscriptAndProposal) {
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n");
    dir_.write("nameserver.txt", "127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n");
    form_.setEchoClientFactory(ScriptedEchoFactory(
        {{"127.0.0.1", {EchoOutcome::Reply(30)}}, {"127.0.0.2", {EchoOutcome::Reply(20)}}},
        std::make_shared<EchoLog>()));
    form_.show();
    form_.Memo1->setPlainText("old text");
    form_.Suche1->trigger();
    EXPECT_EQ(form_.Memo1->toPlainText(),
              "Teste DNS-Server auf Reaktionszeit.\n127.0.0.1: 30ms\n127.0.0.2: 20ms\n"
              "127.0.0.3: Host antwortet nicht oder zu langsam. (200ms = Timeout).\n\n"
              "Auswertung:\nDNS1: 127.0.0.2\nDNS2: 127.0.0.1");
    // The panels carry the time after the "@", which the transcript's evaluation leaves out.
    EXPECT_EQ(form_.StatusPanels[0]->text(), "DNS1: 127.0.0.2@20");
    EXPECT_EQ(form_.StatusPanels[1]->text(), "DNS2: 127.0.0.1@30");
    EXPECT_TRUE(form_.StatusPanels[2]->text().isEmpty());
    EXPECT_FALSE(form_.ProgressBar1->isVisible());
    EXPECT_EQ(form_.ProgressBar1->value(), 99);
    EXPECT_TRUE(reports_.isEmpty());
}

// An entry is text, never markup: a DoH path may hold "<" and ">".
TEST_F(MainWindowTest, PanelsShowEntriesAsPlainText) {
    const std::string entry = "https://10.0.9.1/<b>fett</b>";
    dir_.write("lumidra.ini", "[Messung]\r\nDurchgaenge=1\r\nMethode=DNS\r\n");
    dir_.write("nameserver.txt", entry + "\r\n");
    // The script is looked up by the entry as a whole, so the key must be the same string that was
    // written to the list, markup included.
    form_.setEchoClientFactory(ScriptedEchoFactory(
        {{entry, {EchoOutcome::Dns(net::DnsVerdict::Answered, 5)}}}, std::make_shared<EchoLog>()));
    form_.show();
    form_.Suche1->trigger();
    // The format is checked on its own because text() returns the string as it was set, even when
    // the label would render it as rich text.
    for (const QLabel* panel : form_.StatusPanels)
        EXPECT_EQ(panel->textFormat(), Qt::PlainText);
    EXPECT_EQ(form_.StatusPanels[0]->text(), "DNS1: https://10.0.9.1/<b>fett</b>@5");
}

TEST_F(MainWindowTest, MissingListIsAppendedToTheOutput) {
    // No nameserver.txt is written in this test. Without a list the run must not clear the box, so
    // the user's text stays and the message follows on a new line.
    form_.Memo1->setPlainText("typed by the user");
    form_.Suche1->trigger();
    EXPECT_EQ(form_.Memo1->toPlainText(),
              "typed by the user\nKeine Serverliste vorhanden. Bitte erst updaten.");
}

TEST_F(MainWindowTest, UnreadableListIsReportedWithAFullStop) {
    dir_.write("nameserver.txt", "127.0.0.1\r\n");
    ::chmod(dir_.file("nameserver.txt").c_str(), 0);
    // Root can read a file whatever its mode, so mode 0 alone would not make the open fail
    // everywhere. The returned object is kept in a variable so that it lasts until the run is
    // over.
    auto enforced = WithFilePermissionsEnforced();
    form_.Suche1->trigger();
    EXPECT_EQ(reports_, QStringList{"Cannot open file nameserver.txt."});
    // The heading is already there when the open fails, so the list is opened after the transcript
    // has begun. The error itself goes to the report, not to the box.
    EXPECT_EQ(form_.Memo1->toPlainText(), "Teste DNS-Server auf Reaktionszeit.");
}

// A certificate file that is none is the user's own mistake: the window
// says so and does not start the run.
TEST_F(MainWindowTest, AFaultyCertificateFileStopsTheRunBeforeItStarts) {
    // The list is readable and holds an entry, so the certificate file is the only thing that can
    // stop this run.
    dir_.write("nameserver.txt", "127.0.0.53#dot.test\r\n");
    dir_.write("kein.pem", "kein Zertifikat\n");
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\nZertifikate=kein.pem\r\n");
    auto log = std::make_shared<EchoLog>();
    form_.setEchoClientFactory(ScriptedEchoFactory({}, log));
    form_.Memo1->setPlainText("old text");
    form_.Suche1->trigger();
    // ASSERT rather than EXPECT, because the next lines read reports_[0] and need it to exist.
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_TRUE(reports_[0].startsWith("Zertifikatsdatei ")) << reports_[0].toStdString();
    // It says where the setting lives.
    EXPECT_TRUE(reports_[0].contains(
        QString::fromUtf8("kein.pem enthält kein PEM-Zertifikat; eingestellt in Extras → "
                          "Einstellungen → Messung → Zertifikate (")))
        << reports_[0].toStdString();
    // Unchanged text and no client created together show that the certificates are checked before
    // the box is cleared and before anything could be sent.
    EXPECT_EQ(form_.Memo1->toPlainText(), "old text");
    EXPECT_EQ(log->created, 0);
}

TEST_F(MainWindowTest, ErrorReportIsAMessageBoxThatTakesInput) {
    // With no observer set, the report comes up as a real message box, which is what this test has
    // to see.
    ui::SetErrorReportObserver({});
    dir_.write("nameserver.txt", "127.0.0.1\r\n");
    ::chmod(dir_.file("nameserver.txt").c_str(), 0);
    auto enforced = WithFilePermissionsEnforced();
    QString title, text;
    bool closedByEnter = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The report blocks inside trigger() until the box is closed, so the first function works on
    // the box while the second is still running. It copies title, text and icon out, since the
    // checks come after the box has closed.
    WhileModal(
        [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            QTest::keyClick(box, Qt::Key_Return);
            // Read right after the key press: Return must have hidden the box by the time
            // keyClick() comes back.
            closedByEnter = !box->isVisible();
        },
        [&] { form_.Suche1->trigger(); });
    EXPECT_EQ(title, "Kavrosil - Lumidra");
    EXPECT_EQ(text, "Cannot open file nameserver.txt.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(closedByEnter);
}

TEST_F(MainWindowTest, OutputShowsWhileTheRunGoesOnAndInputIsDropped) {
    std::string list;
    // The same address eight times still counts as eight entries, which gives the run an exact
    // number of echoes to compare with.
    for (int i = 0; i < 8; ++i)
        list += "127.0.0.1\r\n";
    dir_.write("nameserver.txt", list);
    int echoes = 0;
    QStringList seenDuringRun;
    form_.setEchoClientFactory([&](const net::Measurement&) {
        return std::make_unique<HookedEchoClient>([&] {
            ++echoes;
            // Taken before this echo is answered, so a snapshot can only show the results of
            // earlier ones. The last snapshot proves that output appears while the run is still
            // going.
            seenDuringRun << form_.Memo1->toPlainText();
            if (echoes == 2) {
                QTest::keyClick(form_.Memo1, Qt::Key_X);  // typing while the run goes on
                // Queued, so the call is delivered when the run next lets the event loop turn. A
                // second run started there would ask the list again and push the count above 8.
                QMetaObject::invokeMethod(&form_, &ui::TForm1::Suche1Click, Qt::QueuedConnection);
            }
            // Eight echoes of 20 ms keep the run going for at least 160 ms, time enough for the
            // queued call to be delivered while it lasts.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    });
    form_.show();
    form_.Suche1->trigger();
    EXPECT_EQ(echoes, 8);  // the queued second "Suche DNS" did not start a run inside this one
    EXPECT_TRUE(seenDuringRun.last().contains("127.0.0.1: 1ms"));
    EXPECT_FALSE(form_.Memo1->toPlainText().contains('x'));
}

// Text dragged from another program onto the output box: enter, move, drop.
// Whether the box took it.
bool DropText(QWidget* target, const QString& text) {
    // The events only point to this data. sendEvent() returns after the event has been handled, so
    // a local object lives long enough.
    QMimeData data;
    data.setText(text);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // A QDropEvent starts out ignored, so true means that the receiver accepted it.
    return drop.isAccepted();
}

TEST_F(MainWindowTest, ShortcutsAndDropsDoNotReachTheWindowDuringARun) {
    form_.show();
    form_.activateWindow();
    (void)QTest::qWaitForWindowActive(&form_);
    // Outside a run, Alt+N opens the "DNS" menu and a drop lands in the box.
    QTest::keyClick(&form_, Qt::Key_N, Qt::AltModifier);
    // This first half is the control: it proves that the shortcut and the drop work in this setup.
    // Without it, the checks at the end would also pass if neither ever worked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_.DNS1->isVisible(); }, 2000));
    form_.DNS1->close();
    // The menu must be closed again before the run, or the hook would find it visible without any
    // shortcut having got through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_.DNS1->isVisible(); }, 2000));
    ASSERT_TRUE(DropText(form_.Memo1->viewport(), "vorher"));
    ASSERT_TRUE(form_.Memo1->toPlainText().contains("vorher"));

    dir_.write("nameserver.txt", "127.0.0.1\r\n127.0.0.1\r\n");
    bool menuOpened = false;
    bool dropTaken = false;
    form_.setEchoClientFactory([&](const net::Measurement&) {
        return std::make_unique<HookedEchoClient>([&] {
            QTest::keyClick(&form_, Qt::Key_N, Qt::AltModifier);
            // Gives a menu that the shortcut might have opened the chance to appear before it is
            // looked for.
            QCoreApplication::processEvents();
            // Once true it stays true, so a menu seen during one echo is not forgotten at the
            // next.
            menuOpened = menuOpened || form_.DNS1->isVisible();
            // DropText() stands to the left of the || so that a drop is tried at every echo, even
            // after one has been taken.
            dropTaken = DropText(form_.Memo1->viewport(), "eingeschleust") || dropTaken;
        });
    });
    form_.Suche1->trigger();
    EXPECT_FALSE(menuOpened);
    EXPECT_FALSE(dropTaken);
    EXPECT_FALSE(form_.Memo1->toPlainText().contains("eingeschleust"));
}

// An echo client on a system that lets this user open no ICMP socket.
class RefusedEchoClient : public HookedEchoClient {
public:
    RefusedEchoClient() : HookedEchoClient([] {}) {}
    // Gives the reason why no echo can be sent. The run has to turn it into a report instead of
    // treating the hosts as silent.
    std::string cannotSend(int) const override {
        return "ping socket: Permission denied, raw socket: Operation not permitted";
    }
};

TEST_F(MainWindowTest, WithoutEchoRightsTheRunShowsTheCauseAndTheFix) {
    dir_.write("nameserver.txt", "127.0.0.1\r\n");
    form_.setEchoClientFactory(
        [](const net::Measurement&) { return std::make_unique<RefusedEchoClient>(); });
    QString reported;
    ui::SetErrorReportObserver([&](const QString& text) { reported = text; });
    form_.show();
    form_.Suche1->trigger();
    // The observer holds a reference to the local string, so it is taken out before that string
    // goes away.
    ui::SetErrorReportObserver({});
    EXPECT_TRUE(reported.startsWith(QString::fromUtf8("Keine Rechte für ICMP-Echos")))
        << reported.toStdString();
    // The report must name both ways out: the kernel setting for ping sockets and the capability
    // for raw sockets.
    EXPECT_TRUE(reported.contains("net.ipv4.ping_group_range")) << reported.toStdString();
    EXPECT_TRUE(reported.contains("setcap cap_net_raw+p")) << reported.toStdString();
    // Missing rights must not be passed off as the server's failure to answer.
    EXPECT_FALSE(form_.Memo1->toPlainText().contains("Host antwortet nicht"));
    EXPECT_FALSE(form_.ProgressBar1->isVisible());
}

TEST_F(MainWindowTest, KeepsPaintingWhileWaitingForASilentHost) {
    dir_.write("nameserver.txt", "198.18.0.1\r\n");
    form_.setEchoClientFactory([](const net::Measurement&) {
        return std::make_unique<SilentEchoClient>(std::chrono::milliseconds(600));
    });
    form_.show();
    // Timers and paint requests only come through while the run lets the
    // event loop turn; a frozen window would see none of them.
    int paints = 0;
    QTimer ticker;
    // Asks for a repaint every 10 ms. An idle output box would have nothing to redraw, and the
    // count would say nothing about the event loop.
    QObject::connect(&ticker, &QTimer::timeout, [&] { form_.Memo1->viewport()->update(); });
    ticker.start(10);
    EventCounter counter(form_.Memo1->viewport(), QEvent::Paint, paints);
    form_.Suche1->trigger();
    // One paint per 50 ms, so 600 / 50 = 12. The ticker would allow about 60, which leaves room
    // for a slow machine.
    EXPECT_GE(paints, 600 / 50);
    EXPECT_TRUE(form_.Memo1->toPlainText().contains("198.18.0.1: Host antwortet nicht"));
}

TEST_F(MainWindowTest, RunFindsTheUpdatedListWhateverTheCurrentFolder) {
    TempDir elsewhere;
    // Declared after the folder it points to, so it is destroyed first, while that folder still
    // exists.
    CurrentDirectory cwd(elsewhere.path());
    elsewhere.write("import.txt", "127.0.0.9\r\n");
    ui::TForm2 form2;
    form2.RadioButton2->setChecked(true);
    // Stands in for the file dialog, so the click on Button2 imports the list without waiting for
    // a user.
    form2.setFileDialogAnswerForTesting([&](const QString&) {
        return std::optional(QString::fromStdString(elsewhere.file("import.txt")));
    });
    form2.Button2->click();
    auto log = std::make_shared<EchoLog>();
    form_.setEchoClientFactory(ScriptedEchoFactory({{"127.0.0.9", {EchoOutcome::Reply(7)}}}, log));
    form_.Suche1->trigger();
    EXPECT_EQ(form_.Memo1->toPlainText().split('\n').value(1), "127.0.0.9: 7ms");
    // The imported list must land in the test's own folder, not in the current one, and the run
    // must look for it there as well.
    EXPECT_FALSE(elsewhere.exists("nameserver.txt"));
    EXPECT_TRUE(dir_.exists("nameserver.txt"));
}

// Closing the window during a run stops the run and then closes.
TEST_F(MainWindowTest, CloseDuringARunStopsItAndCloses) {
    std::string list;
    for (int i = 1; i <= 40; ++i)
        list += "127.0.0." + std::to_string(i) + "\r\n";
    dir_.write("nameserver.txt", list);
    int echoes = 0;
    form_.setEchoClientFactory([&](const net::Measurement&) {
        return std::make_unique<HookedEchoClient>([&] {
            // Closes the window once, from inside the run. The 20 ms per echo would make the whole
            // list last at least 800 ms, so the close takes effect long before the end.
            if (++echoes == 1)
                form_.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    });
    form_.show();
    form_.Suche1->trigger();
    EXPECT_LT(echoes, 40);
    // form_ is a member of the fixture, so closing only hides it and its output can still be read.
    EXPECT_FALSE(form_.isVisible());
    EXPECT_TRUE(form_.Memo1->toPlainText().endsWith("Abgebrochen."))
        << form_.Memo1->toPlainText().toStdString();
}

// Every host stays silent for `open`, one after another: a long run.
class SlowSilentClient : public net::RequestClient {
public:
    explicit SlowSilentClient(std::chrono::milliseconds open) : open_(open) {}
    void setReceiveTimeout(int) override {}
    net::ReplyStatus ask(const std::string&) override { return {}; }
    // Requests are not recorded. nextReply() goes on producing timeouts for as long as it is
    // polled, so the caller has to know how many it is waiting for.
    void queue(const std::string&) override {}
    std::optional<net::ReplyStatus> nextReply(std::chrono::milliseconds wait) override {
        const auto now = std::chrono::steady_clock::now();
        // The clock starts at the first poll, not when something is queued. With 40 ms open, a
        // poll at 0 sets the deadline to 40, and the first poll from 40 on returns a timeout.
        if (!next_)
            next_ = now + open_;
        if (now >= *next_) {
            // The next deadline counts from now, not from the old one, so a late poll does not
            // lead to several timeouts in a row.
            next_ = now + open_;
            return net::ReplyStatus{net::ReplyKind::TimedOut, 0};
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(wait, *next_ - now));
        return std::nullopt;
    }

private:
    std::chrono::milliseconds open_;
    std::optional<std::chrono::steady_clock::time_point> next_;
};

// During a run the progress bar counts the entries, the output scrolls,
// and Escape stops the run at once: "Abgebrochen.", no evaluation, no
// checked list, and the window takes input again.
TEST_F(MainWindowTest, EscapeStopsARunThatShowsItsCountAndScrolls) {
    std::string list;
    for (int i = 1; i <= 200; ++i)
        list += "198.18.0." + std::to_string(i) + "\r\n";
    dir_.write("nameserver.txt", list);
    // Turns the checked list on. Otherwise the missing nameserver_checked.txt at the end would
    // prove nothing about the stop.
    dir_.write("lumidra.ini", "[DNSliste]\r\nBereinigte_Liste=1\r\n");
    form_.setEchoClientFactory([](const net::Measurement&) {
        return std::make_unique<SlowSilentClient>(std::chrono::milliseconds(40));
    });
    form_.show();
    QString count;
    int scrolledFrom = -1, scrolledTo = -1;
    std::chrono::steady_clock::time_point escaped;
    // Fires inside trigger(), which returns only when the run is over. At 40 ms a host, about 37
    // of the 200 are done after 1500 ms, so the count is under way and the output is longer than
    // the box.
    QTimer::singleShot(1500, [&] {
        count = form_.ProgressBar1->text();
        QScrollBar* bar = form_.Memo1->verticalScrollBar();
        // Starts from the bottom, because the wheel turns upwards and needs room to move. An angle
        // of 120 is one notch.
        bar->setValue(bar->maximum());
        scrolledFrom = bar->value();
        QWheelEvent wheel(QPointF(20, 20), form_.Memo1->viewport()->mapToGlobal(QPointF(20, 20)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(form_.Memo1->viewport(), &wheel);
        scrolledTo = bar->value();
        escaped = std::chrono::steady_clock::now();
        QTest::keyClick(&form_, Qt::Key_Escape);
    });
    form_.Suche1->trigger();
    const auto ended = std::chrono::steady_clock::now();
    // The time point keeps its default value if the timer never fired, and the measured delay
    // would then be meaningless.
    ASSERT_NE(escaped, std::chrono::steady_clock::time_point()) << "the run ended before Escape";
    // At once, but for a busy machine's slack; the whole list takes 8 s.
    EXPECT_LT(ended - escaped, std::chrono::seconds(5));
    EXPECT_TRUE(count.contains(QRegularExpression("^\\d+ / 200$"))) << count.toStdString();
    EXPECT_LT(scrolledTo, scrolledFrom) << "the output did not scroll";
    const QString output = form_.Memo1->toPlainText();
    EXPECT_TRUE(output.endsWith("Abgebrochen.")) << output.toStdString();
    EXPECT_FALSE(output.contains("Auswertung"));
    EXPECT_FALSE(output.contains("Leider kein Vorschlag"));
    EXPECT_FALSE(dir_.exists("nameserver_checked.txt"));
    EXPECT_FALSE(form_.ProgressBar1->isVisible());
    // No run has finished in this window yet, so there are no results to open.
    EXPECT_FALSE(form_.Ergebnisse1->isEnabled());
    // Input flows again.
    QTest::keyClick(form_.Memo1, Qt::Key_X);
    // The block on input must end with the run, even when the run was stopped.
    EXPECT_TRUE(form_.Memo1->toPlainText().contains('x'));
}

// A run stopped with Escape leaves the last finished run in view
// everywhere: the panels show it again, and the results window and the
// apply dialog name it by its start.
TEST_F(MainWindowTest, AfterEscapeEveryViewShowsTheLastFinishedRun) {
    // A bus address with no socket behind it keeps the test away from the machine's real system
    // bus.
    form_.setSystemBusForTesting("unix:path=/nonexistent/lumidra-test-bus");
    dir_.write("nameserver.txt", "10.0.0.1\r\n10.1.0.2\r\n");
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=DNS\r\n");
    const auto answers = [](std::uint32_t ms) {
        // Ten equal answers per server, so that a run of several rounds finds the same time in
        // each.
        return std::deque<EchoOutcome>(10, EchoOutcome::Dns(net::DnsVerdict::Answered, ms));
    };
    form_.setEchoClientFactory(ScriptedEchoFactory(
        {{"10.0.0.1", answers(20)}, {"10.1.0.2", answers(10)}}, std::make_shared<EchoLog>()));
    form_.show();
    form_.Suche1->trigger();
    // Kept from the finished run as the values that the stopped run has to bring back.
    const QString dns1 = form_.StatusPanels[0]->text(), dns2 = form_.StatusPanels[1]->text();
    ASSERT_EQ(dns1, "DNS1: 10.1.0.2@10");
    form_.Ergebnisse1->trigger();
    ASSERT_NE(form_.resultsWindow(), nullptr);
    const QString title = form_.resultsWindow()->windowTitle();
    EXPECT_TRUE(title.contains(QRegularExpression("^Ergebnisse des Laufs von \\d\\d:\\d\\d$")))
        << title.toStdString();

    // A second run, by echo, stopped while its own servers fill the panels.
    std::string list;
    for (int i = 1; i <= 200; ++i)
        list += "198.18.0." + std::to_string(i) + "\r\n";
    dir_.write("nameserver.txt", list);
    dir_.write("lumidra.ini", "[Messung]\r\nMethode=ICMP\r\n");
    form_.setEchoClientFactory([](const net::Measurement&) {
        return std::make_unique<SlowSilentClient>(std::chrono::milliseconds(40));
    });
    // About 20 of the 200 hosts have timed out by then. SlowSilentClient never yields an answer,
    // so the panel is overwritten by hand to give the stop something to undo.
    QTimer::singleShot(800, [&] {
        form_.setPanelText(0, "DNS1: 198.18.0.1@1");  // as a run's answers would
        QTest::keyClick(&form_, Qt::Key_Escape);
    });
    form_.Suche1->trigger();
    ASSERT_TRUE(form_.Memo1->toPlainText().endsWith("Abgebrochen."));
    EXPECT_EQ(form_.StatusPanels[0]->text(), dns1);
    EXPECT_EQ(form_.StatusPanels[1]->text(), dns2);
    EXPECT_EQ(form_.resultsWindow()->windowTitle(), title);

    QString named;
    WhileModal(
        [&] {
            auto* dialog = qobject_cast<ui::ApplyDialog*>(QApplication::activeModalWidget());
            // An ASSERT in a lambda leaves only the lambda. The name then stays empty and the
            // comparison at the end fails too.
            ASSERT_NE(dialog, nullptr);
            named = dialog->RunLabel->text();
            dialog->reject();
        },
        [&] { form_.VorschlagUebernehmen1->trigger(); });
    // Cuts the opening words off the window title and keeps the rest: "Ergebnisse des Laufs von
    // 14:05" leads to "Vorschlag des Laufs von 14:05".
    EXPECT_EQ(named, "Vorschlag des " + title.mid(QStringLiteral("Ergebnisse des ").size()));
}

// Each host answers `open` after it is asked, one after another; 10.0.0.<n>
// in 10·n ms give or take 2, so that the top two need later rounds.
class SlowAnsweringClient : public net::RequestClient {
public:
    explicit SlowAnsweringClient(std::chrono::milliseconds open) : open_(open) {}
    void setReceiveTimeout(int) override {}
    net::ReplyStatus ask(const std::string&) override { return {}; }
    void queue(const std::string& host) override { hosts_.push_back(host); }
    // The spacing is ignored and the host simply joins the line `count` times. All three ways of
    // queueing feed the same line, which nextReply() works off in order.
    void queueSpaced(const std::string& host, int count, std::chrono::milliseconds) override {
        for (int i = 0; i < count; ++i)
            hosts_.push_back(host);
    }
    void queueAt(const std::string& host, std::chrono::steady_clock::time_point,
                 std::optional<std::chrono::milliseconds>) override {
        hosts_.push_back(host);
    }
    // Only the request answered next is out.
    bool timedRequestsWaiting() const override { return hosts_.size() > 1; }
    std::optional<net::ReplyStatus> nextReply(std::chrono::milliseconds wait) override {
        const auto now = std::chrono::steady_clock::now();
        if (!next_)
            next_ = now + open_;
        if (now < *next_) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(wait, *next_ - now));
            return std::nullopt;
        }
        // Cleared so that the next host gets its full time, counted from the next poll. A request
        // must be queued by now, since front() needs an entry.
        next_.reset();
        const std::string host = hosts_.front();
        hosts_.pop_front();
        const auto n = static_cast<std::uint32_t>(std::stoi(host.substr(host.rfind('.') + 1)));
        return net::ReplyStatus{net::ReplyKind::Replied, 10 * n + (++answers_ % 5)};
    }

private:
    std::chrono::milliseconds open_;
    std::optional<std::chrono::steady_clock::time_point> next_;
    std::deque<std::string> hosts_;
    std::uint32_t answers_ = 0;
};

// Once the first round is counted, the progress bar says what the race
// does: the round with the servers it asks, so that a full bar never
// looks hung.
TEST_F(MainWindowTest, TheProgressBarNamesTheRacesLaterRounds) {
    std::string list;
    for (int i = 1; i <= 6; ++i)
        list += "10.0.0." + std::to_string(i) + "\r\n";
    dir_.write("nameserver.txt", list);
    dir_.write("lumidra.ini", "[Messung]\r\nDurchgaenge=auto\r\n");
    form_.setEchoClientFactory([](const net::Measurement&) {
        return std::make_unique<SlowAnsweringClient>(std::chrono::milliseconds(100));
    });
    form_.show();
    QStringList shown;
    QTimer poll;
    // Runs inside the run and records bar and third panel together, but only when the pair has
    // changed. The empty check comes first because last() needs an entry.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString now = form_.ProgressBar1->text() + " | " + form_.StatusPanels[2]->text();
        if (form_.ProgressBar1->isVisible() && (shown.isEmpty() || shown.last() != now)) {
            shown << now;
            // Pictures are saved only when the variable names a folder; otherwise the test writes
            // none.
            if (const char* shots = std::getenv("LUMIDRA_SCREENSHOTS");
                shots && now.contains("Durchgang 2"))
                form_.grab().save(QString::fromLocal8Bit(shots) + "/main-window-race.png");
        }
    });
    // An answer takes 100 ms, so looking every 20 ms catches each state several times.
    poll.start(20);
    form_.Suche1->trigger();
    poll.stop();
    const QString all = shown.join(" / ");
    // The first round counts; its last answer is awaited once all are out;
    // the bar stays full while the later rounds go on.
    EXPECT_TRUE(all.contains(QString::fromUtf8(" / 6 | Warte auf späte Antworten …")))
        << all.toStdString();
    // Exactly one match, because entries are added only on a change: the text must stay the same
    // throughout the second round while the bar remains at 6 / 6.
    EXPECT_EQ(shown.filter(QRegularExpression("^6 / 6 \\| Durchgang 2: \\d+ Server$")).size(), 1)
        << all.toStdString();
}

// Every finished run is kept: from the fourth run on a network, the
// transcript and the results window say what the earlier ones said; with
// the history turned off, nothing is kept.
TEST_F(MainWindowTest, RunsAreKeptAndTheFourthSaysWhatTheEarlierOnesSaid) {
    dir_.write("nameserver.txt", "127.0.0.1\r\n127.0.0.2\r\n");
    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n");
    form_.setEchoClientFactory(ScriptedEchoFactory(
        {{"127.0.0.1", {EchoOutcome::Reply(30)}}, {"127.0.0.2", {EchoOutcome::Reply(20)}}},
        std::make_shared<EchoLog>()));
    form_.show();
    // The network is asked off the window's thread when it opens.
    QTRY_VERIFY(form_.networkKnown());
    // These runs have 0, 1 and 2 earlier ones behind them, too few for the history line. The
    // fourth has three, hence "3 von 3".
    for (int i = 0; i < 3; ++i) {
        form_.Suche1->trigger();
        EXPECT_FALSE(form_.Memo1->toPlainText().contains("Verlauf:"));
    }
    form_.Suche1->trigger();
    const QString line = QString::fromUtf8(
        "Verlauf: DNS1 war in 3 von 3 Läufen in diesem Netz unter den zwei schnellsten; über "
        "alle Läufe am schnellsten: 127.0.0.2 (Median 20 ms) und 127.0.0.1 (30 ms).");
    // The history line comes last, right after the proposal. Every run gave the same times, so the
    // medians are simply 20 and 30 ms.
    EXPECT_TRUE(form_.Memo1->toPlainText().endsWith("DNS2: 127.0.0.1\n" + line))
        << form_.Memo1->toPlainText().toStdString();
    form_.Ergebnisse1->trigger();
    ASSERT_NE(form_.resultsWindow(), nullptr);
    EXPECT_TRUE(form_.resultsWindow()->ConfidenceLabel->text().contains(line));
    EXPECT_TRUE(dir_.exists("verlauf.sqlite"));

    dir_.write("lumidra.ini", "[ICMP]\r\nTimeout=200\r\n[Verlauf]\r\nSpeichern=0\r\n");
    // The old file has to go first, so that finding one after the run would mean the run had
    // written it.
    std::filesystem::remove(dir_.file("verlauf.sqlite"));
    form_.Suche1->trigger();
    EXPECT_FALSE(form_.Memo1->toPlainText().contains("Verlauf:"));
    EXPECT_FALSE(dir_.exists("verlauf.sqlite"));
}

TEST_F(MainWindowTest, BeendenClosesTheWindow) {
    form_.show();
    form_.Beenden1->trigger();
    EXPECT_FALSE(form_.isVisible());
}

// A dot is added when the last character has a higher code than "." (46): "l", "2" and "?" (63)
// do, so "Why?" becomes "Why?.". The dot itself and "-" (45) do not, and an empty text stays
// empty.
TEST(ErrorReportTest, FullStopOnlyAfterCharactersSortingAfterTheDot) {
    EXPECT_EQ(ui::WithFullStop("Disk full"), "Disk full.");
    EXPECT_EQ(ui::WithFullStop("I/O error 32"), "I/O error 32.");
    EXPECT_EQ(ui::WithFullStop("Done."), "Done.");
    EXPECT_EQ(ui::WithFullStop("Why?"), "Why?.");
    EXPECT_EQ(ui::WithFullStop("a-"), "a-");
    EXPECT_EQ(ui::WithFullStop(""), "");
}

}  // namespace
