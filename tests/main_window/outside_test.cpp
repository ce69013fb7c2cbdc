// The window outside itself: the tray icon over real runs, and the desktop
// notifications a fake notification service on a private session bus
// receives from them.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "main_window/window_texts.h"
#include "support/session_bus.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;

// The two accounts of these tests: labels as pop3_list.txt holds them.
const std::string kOffice = Sjis("会社");
const std::string kHome = Sjis("自宅");

// Plays a mailbox of count messages whose subjects listed in chosen hold
// "virus"; those are deleted unless dry, and the session ends with QUIT.
// Accept() goes between two mailboxes on one server.
void Mailbox(ScriptedPop3Server& s, const std::string& user, int count, const std::vector<int>& chosen, bool dry = false)
{
    s.Login(user, "pw").Expect("STAT").Send("+OK " + std::to_string(count) + " 100");
    for (int n = 1; n <= count; ++n)
        testsupport::ScriptHeader(s, n, std::find(chosen.begin(), chosen.end(), n) != chosen.end() ? "virus" : "hello",
                                  "a@b.example");
    if (!dry)
        for (int n : chosen)
            s.Expect("DELE " + std::to_string(n)).Send("+OK");
    s.Expect("QUIT").Send("+OK");
}

class OutsideTest : public SweepTest {
protected:
    void TearDown() override
    {
        TTrayIcon::SetSystemTrayAvailableForTest(std::nullopt);
        Application->SetQuitOnLastWindowClosed(true);
        SweepTest::TearDown();
    }

    // The window as it starts with sarakiyo.toml holding toml.
    void StartWith(const std::string& toml)
    {
        WriteFile("sarakiyo.toml", toml);
        Form1->Memo1->Lines.Clear();
        Form1->StartAsConfigured();
    }

    // Lets the message loop run until done holds, for at most 10 s.
    static bool WaitFor(const std::function<bool()>& done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 10000)
                return false;
            Application->ProcessMessages();
            QThread::msleep(10);
        }
        return true;
    }
    bool NoCallPending() { return WaitFor([] { return Form1->Notifier1->Pending() == 0; }); }

    static bool Memo1Has(const std::string& part)
    {
        for (int i = 0; i < Form1->Memo1->Lines.Count(); ++i)
            if (Form1->Memo1->Lines[i].find(part) != std::string::npos)
                return true;
        return false;
    }
    // The failure line Memo1 shows for the account named serverLine.
    static std::string FailureAfter(const std::string& serverLine)
    {
        for (int i = 0; i + 1 < Form1->Memo1->Lines.Count(); ++i)
            if (Form1->Memo1->Lines[i] == serverLine)
                return Form1->Memo1->Lines[i + 1];
        return {};
    }
};

class NotificationTest : public OutsideTest {
protected:
    void SetUp() override
    {
        OutsideTest::SetUp();
        bus_ = std::make_unique<testsupport::PrivateSessionBus>();
        ASSERT_TRUE(bus_->Error().empty()) << bus_->Error();
        ASSERT_TRUE(bus_->StartNotificationService(SARAKIYO_SOURCE_DIR)) << bus_->Error();
    }
    void TearDown() override
    {
        OutsideTest::TearDown();  // the window and its bus connection go first
        bus_.reset();
    }

    // The n-th notification the service received (waits for it to arrive).
    nlohmann::json Received(std::size_t n)
    {
        if (!WaitFor([&] { return bus_->Notifications().size() > n; }))
            return {};
        return nlohmann::json::parse(bus_->Notifications()[n]);
    }

    std::unique_ptr<testsupport::PrivateSessionBus> bus_;
};

// Deletions in two accounts make one notification that counts them in run
// order; a run that finds nothing makes none (the next one received is the
// failure run's); a failed mailbox makes one with its failure line.
TEST_F(NotificationTest, OneNotificationPerRunThatDeletedOrFailed)
{
    StartWith("[window]\nnotify = true\n");
    ScriptedPop3Server deleting;
    Mailbox(deleting, "alice", 3, {1, 3});
    deleting.Accept();
    Mailbox(deleting, "bob", 2, {2});
    deleting.Start();
    Lists(Account(kOffice, deleting.Port(), "alice", "pw") + Account(kHome, deleting.Port(), "bob", "pw"), "virus\n");
    Form1->CheckBox_NoSubject->SetChecked(false);
    Run();
    ASSERT_TRUE(Finish(deleting)) << ::testing::PrintToString(deleting.Failures());

    const nlohmann::json first = Received(0);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first["app"], "Sarakiyo");
    EXPECT_EQ(first["summary"], "迷惑メールを削除しました");
    EXPECT_EQ(first["body"], "3 通削除しました: 会社 2, 自宅 1");
    EXPECT_EQ(first["icon"], "sarakiyo");

    ScriptedPop3Server empty;
    Mailbox(empty, "alice", 1, {});
    empty.Accept();
    Mailbox(empty, "bob", 0, {});
    empty.Start();
    Lists(Account(kOffice, empty.Port(), "alice", "pw") + Account(kHome, empty.Port(), "bob", "pw"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(empty));
    EXPECT_EQ(Form1->Notifier1->Notifications().size(), 1u);

    ScriptedPop3Server failing;
    Mailbox(failing, "alice", 0, {});
    failing.Start();
    // The home account's port refuses at once.
    Lists(Account(kOffice, failing.Port(), "alice", "pw") + Account(kHome, 1, "bob", "pw"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(failing));
    const std::string failure = FailureAfter("Server:" + kHome);
    ASSERT_NE(failure.find(Sjis("接続で中断しました")), std::string::npos) << SjisToUtf8(failure);

    const nlohmann::json second = Received(1);
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["summary"], "チェックできなかったメールボックスがあります");
    EXPECT_EQ(second["body"], SjisToUtf8(kHome + ": " + failure));
    ASSERT_TRUE(NoCallPending());
    EXPECT_EQ(bus_->Notifications().size(), 2u);
    EXPECT_FALSE(Form1->Notifier1->Unavailable());
}

// Deletions and a failure in one run: one notification holding both, the
// deleted line first. A dry run deletes nothing: only its failure is told.
TEST_F(NotificationTest, DeletionsAndFailuresShareOneNotification)
{
    StartWith("[window]\nnotify = true\n");
    ScriptedPop3Server server;
    Mailbox(server, "alice", 2, {2});
    server.Start();
    Lists(Account(kOffice, server.Port(), "alice", "pw") + Account(kHome, 1, "bob", "pw"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    const std::string failure = FailureAfter("Server:" + kHome);
    ASSERT_FALSE(failure.empty());
    const nlohmann::json both = Received(0);
    EXPECT_EQ(both["summary"], "迷惑メールを削除しました。チェックできなかったメールボックスがあります");
    EXPECT_EQ(both["body"], "1 通削除しました: 会社 1\n" + SjisToUtf8(kHome + ": " + failure));

    WriteFile("sarakiyo.toml", "[window]\nnotify = true\n[sweep]\ndry_run = true\n");
    ScriptedPop3Server dry;
    Mailbox(dry, "alice", 2, {2}, true);
    dry.Start();
    Lists(Account(kOffice, dry.Port(), "alice", "pw") + Account(kHome, 1, "bob", "pw"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(dry)) << ::testing::PrintToString(dry.Failures());
    EXPECT_TRUE(Form1->DryRun());
    const nlohmann::json dryOne = Received(1);
    EXPECT_EQ(dryOne["summary"], "チェックできなかったメールボックスがあります");
    EXPECT_EQ(dryOne["body"], SjisToUtf8(kHome + ": " + failure));
    ASSERT_TRUE(NoCallPending());
    EXPECT_EQ(bus_->Notifications().size(), 2u);
}

// Most services read the body as markup: a label's "<" and "&" reach the
// user as written.
TEST_F(NotificationTest, TheBodyIsEscapedForMarkup)
{
    StartWith("[window]\nnotify = true\n");
    const std::string label = Sjis("<自宅> & 2");
    Lists(Account(label, 1, "bob", "pw"), "virus\n");
    Run();
    const std::string failure = FailureAfter("Server:" + label);
    ASSERT_FALSE(failure.empty());
    const nlohmann::json one = Received(0);
    ASSERT_FALSE(one.is_null());
    EXPECT_EQ(one["body"], "&lt;自宅&gt; &amp; 2: " + SjisToUtf8(failure));
    EXPECT_EQ(Form1->Notifier1->Notifications().at(0).body, label + ": " + failure);
}

// The window's own account has no label: its host names it.
TEST_F(NotificationTest, TheWindowsOwnAccountIsNamedByItsHost)
{
    StartWith("[window]\nnotify = true\n");
    ScriptedPop3Server server;
    Mailbox(server, "carol", 1, {1});
    server.Start();
    Lists("", "virus\n");
    Form1->EditHOST->SetText("127.0.0.1");
    Form1->EditPORT->SetText(std::to_string(server.Port()));
    Form1->EditUSERID->SetText("carol");
    Form1->EditPASSWD->SetText("pw");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(Received(0)["body"], "1 通削除しました: 127.0.0.1 1");
}

// Without notify in sarakiyo.toml nothing goes to the bus, whatever a run did.
TEST_F(NotificationTest, NothingIsSentUnlessTurnedOn)
{
    StartWith("[window]\nstart_checking = false\n");
    ScriptedPop3Server server;
    Mailbox(server, "alice", 1, {1});
    server.Start();
    Lists(Account(kOffice, server.Port(), "alice", "pw") + Account(kHome, 1, "bob", "pw"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(server));
    EXPECT_TRUE(Form1->Notifier1->Notifications().empty());
    EXPECT_EQ(Form1->Notifier1->Pending(), 0);
    EXPECT_TRUE(bus_->Notifications().empty());
}

// A desktop that cannot take notifications is told once in Memo1, where the
// line stays through the runs, and runs go on as without the setting: a bus
// with no service on it, and no bus.
class NoNotificationServiceTest : public OutsideTest {
protected:
    void ToldOnce(const std::string& memo1Part)
    {
        StartWith("[window]\nnotify = true\n");
        ASSERT_TRUE(WaitFor([] { return Form1->Notifier1->Unavailable(); }));
        EXPECT_TRUE(Memo1Has(Sjis("デスクトップ通知を送れません: ") + memo1Part))
            << SjisToUtf8(Form1->Memo1->Lines.Count() ? Form1->Memo1->Lines[0] : "");

        ScriptedPop3Server server;
        Mailbox(server, "alice", 1, {1});
        server.Start();
        Lists(Account(kOffice, server.Port(), "alice", "pw"), "virus\n");
        Run();
        ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
        ASSERT_TRUE(NoCallPending());
        EXPECT_EQ(Form1->Notifier1->Notifications().size(), 1u);  // tried again, told no more
        int told = 0;
        for (int i = 0; i < Form1->Memo1->Lines.Count(); ++i)
            told += Form1->Memo1->Lines[i].find(Sjis("デスクトップ通知")) != std::string::npos;
        EXPECT_EQ(told, 1);
    }
};

TEST_F(NoNotificationServiceTest, BusWithoutTheService)
{
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Error().empty()) << bus.Error();
    ToldOnce(Sjis("通知サービス (org.freedesktop.Notifications) がありません"));
}

TEST_F(NoNotificationServiceTest, NoBus)
{
    const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = old ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sarakiyo/bus", 1);
    ToldOnce(Sjis("セッションバスにつながりません"));
    if (old)
        setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Sends the window a close as the window manager does; true when it was accepted.
bool CloseAccepted()
{
    QCloseEvent event;
    QCoreApplication::sendEvent(Form1->Widget(), &event);
    return event.isAccepted();
}

// tray = true on a desktop with no tray: Memo1 says so, no icon, and a close
// ends the program as it always has.
TEST_F(OutsideTest, WithoutATrayTheWindowBehavesAsWithoutTheSetting)
{
    TTrayIcon::SetSystemTrayAvailableForTest(false);
    StartWith("[window]\ntray = true\n");
    ASSERT_EQ(Form1->Memo1->Lines.Count(), 1);
    EXPECT_NE(Form1->Memo1->Lines[0].find(Sjis("トレイがないため")), std::string::npos);
    EXPECT_FALSE(Form1->TrayMode());
    EXPECT_FALSE(Form1->TrayIcon1->Visible());
    EXPECT_EQ(Form1->TrayIcon1->ShownIcon(), nullptr);
    // A close ends the checks: the caption says so, and the notice outlives
    // the clearing of Memo1 by the runs (autostart starts one at once).
    EXPECT_EQ(Form1->Caption(), Sjis("Sarakiyo (閉じるとチェックも終わります)"));
    Lists("", "virus\n");
    Run();
    ASSERT_GE(Form1->Memo1->Lines.Count(), 1);
    EXPECT_NE(Form1->Memo1->Lines[0].find(Sjis("トレイがないため")), std::string::npos);
    EXPECT_TRUE(CloseAccepted());
    EXPECT_FALSE(Form1->Visible());
}

// With a tray: the picture follows the runs (idle, checking while one goes
// on, failure after one that failed), the tooltip holds the last run's
// totals and time, the menu starts and stops the checks as the button does,
// a click or a close hides the window, a second start shows it again, and
// 終了 ends the program.
TEST_F(OutsideTest, TrayIconFollowsTheRunsAndItsMenuDrivesTheWindow)
{
    TTrayIcon::SetSystemTrayAvailableForTest(true);
    StartWith("[window]\ntray = true\n");
    ASSERT_TRUE(Form1->TrayMode());
    TTrayIcon* tray = Form1->TrayIcon1;
    EXPECT_TRUE(tray->Visible());
    ASSERT_NE(tray->ShownIcon(), nullptr);
    EXPECT_FALSE(tray->ShownIcon()->icon().isNull());
    EXPECT_EQ(tray->Picture(), TrayPicture::Idle);
    EXPECT_EQ(tray->Hint(), Sjis("Sarakiyo\nまだチェックしていません"));
    ASSERT_EQ(tray->MenuItems().size(), 2u);
    EXPECT_EQ(tray->MenuItems()[0]->Caption(), kStartCheckCaption);
    EXPECT_EQ(tray->MenuItems()[1]->Caption(), Sjis("終了"));

    ScriptedPop3Server server;
    Mailbox(server, "alice", 3, {2});
    server.Accept();
    Mailbox(server, "bob", 0, {});
    server.Accept();
    // The timer's run: the second account refuses.
    Mailbox(server, "alice", 0, {});
    server.Start();
    Lists(Account(kOffice, server.Port(), "alice", "pw") + Account(kHome, server.Port(), "bob", "pw"), "virus\n");
    std::vector<TrayPicture> picturesAtPause;
    std::string hintAtPause;
    onPause = [&](unsigned ms) {
        if (ms != 5000)  // the pause after each account
            return;
        picturesAtPause.push_back(tray->Picture());
        hintAtPause = tray->Hint();
    };
    Form1->TrayCheckItem->Click();
    EXPECT_EQ(picturesAtPause, (std::vector<TrayPicture>{TrayPicture::Checking, TrayPicture::Checking}));
    EXPECT_NE(hintAtPause.find(Sjis("チェックしています")), std::string::npos) << SjisToUtf8(hintAtPause);
    EXPECT_TRUE(Form1->Checking);
    EXPECT_EQ(Form1->TrayCheckItem->Caption(), kStopCheckCaption);
    EXPECT_EQ(tray->Picture(), TrayPicture::Idle);
    const std::string lastRun = Sjis("\n最終チェック ") + DateTimeText(kNow);
    EXPECT_EQ(tray->Hint(), "Sarakiyo" + lastRun + Sjis("\n受信 3 通、削除 1 通"));
    EXPECT_EQ(tray->ShownIcon()->toolTip().toStdString(), SjisToUtf8(tray->Hint()));

    Lists(Account(kOffice, server.Port(), "alice", "pw") + Account(kHome, 1, "bob", "pw"), "virus\n");
    picturesAtPause.clear();
    Form1->Timer1->ExpireForTest();
    EXPECT_EQ(picturesAtPause.size(), 2u);
    EXPECT_NE(hintAtPause.find(Sjis("\n受信 3 通、削除 1 通")), std::string::npos);  // the last run's, meanwhile
    EXPECT_EQ(tray->Picture(), TrayPicture::Failure);
    EXPECT_EQ(tray->Hint(), "Sarakiyo" + lastRun + Sjis("\n受信 0 通、削除 0 通\nチェックできなかったメールボックス 1"));
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

    Form1->TrayCheckItem->Click();  // stops, as the button does
    EXPECT_FALSE(Form1->Checking);
    EXPECT_EQ(Form1->Button1->Caption(), kStartCheckCaption);
    EXPECT_EQ(Form1->TrayCheckItem->Caption(), kStartCheckCaption);
    EXPECT_EQ(Form1->Timer1->Interval(), 0u);

    tray->Click();
    EXPECT_FALSE(Form1->Visible());
    tray->Click();
    EXPECT_TRUE(Form1->Visible());
    EXPECT_FALSE(CloseAccepted());  // a close hides the window; the program goes on
    EXPECT_FALSE(Form1->Visible());
    Form1->BringToFront();  // what a second start on the folder asks for
    EXPECT_TRUE(Form1->Visible());

    Form1->TrayQuitItem->Click();
    EXPECT_FALSE(Form1->Visible());
    EXPECT_TRUE(CloseAccepted());  // the program is ending: a close goes through
}

// 終了 while a run goes on ends it as a close always has: abandoned at its
// next wait, without QUIT, and the window closes.
TEST_F(OutsideTest, QuitFromTheTrayDuringARunAbandonsIt)
{
    TTrayIcon::SetSystemTrayAvailableForTest(true);
    StartWith("[window]\ntray = true\n");
    ScriptedPop3Server server;
    server.Login("alice", "pw").Expect("STAT").Send("+OK 1 100").Expect("TOP 1 0").Send("-ERR busy");
    server.Start();
    Lists(Account(kOffice, server.Port(), "alice", "pw") + Account(kHome, 1, "bob", "pw"), "virus\n");
    bool hiddenClosePutOff = false;
    onPause = [&](unsigned) {
        hiddenClosePutOff = !CloseAccepted() && Form1->RunInProgress();  // a close only hides
        Form1->TrayQuitItem->Click();
    };
    Form1->Button1->Click();
    EXPECT_TRUE(hiddenClosePutOff);
    EXPECT_EQ(pauses, std::vector<unsigned>{5000});
    EXPECT_FALSE(Form1->RunInProgress());
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(Form1->IdPOP3->Connected());
    EXPECT_TRUE(server.Finish(10000));
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS pw\r\nSTAT\r\nTOP 1 0\r\n");
}

}  // namespace
