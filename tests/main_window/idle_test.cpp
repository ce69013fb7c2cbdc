// IMAP IDLE in the window. Against a real Dovecot on loopback: a message
// delivered while the watcher idles starts the window's run, which moves it
// to the Trash; one delivered during a run gets one more run after it;
// stopping the checks ends the watcher.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/free_port.h"
#include "sweep_fixture.h"

namespace {

// A pane's lines as one UTF-8 text, for a failure message and a search.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += SjisToUtf8(line) + "\n";
    return out;
}

// Lets the window's loop run until done() holds or limitMs pass (a hang guard).
bool PumpUntil(const std::function<bool()>& done, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        Application->ProcessMessages();
        usleep(5000);
    }
    return done();
}

class IdleDovecotTest : public SweepTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0 ||
            access("/usr/lib/dovecot/imap", X_OK) != 0)
            GTEST_SKIP() << "needs root, dovecot and dovecot-imapd (scripts/setup.sh --tests installs them)";
        SweepTest::SetUp();
        char tmpl[] = "/tmp/sarakiyo_idle_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        server_ = tmpl;
        const int pop3Port = testsupport::FreeLoopbackPort();
        imapPort_ = testsupport::FreeLoopbackPort();
        ASSERT_NE(pop3Port, 0);
        ASSERT_NE(imapPort_, 0);
        ASSERT_EQ(Script("IMAP_PORT=" + std::to_string(imapPort_), "start '" + server_ + "' " +
                                                                     std::to_string(pop3Port) + " alice:secret"),
                  0);
    }
    void TearDown() override
    {
        if (server_.empty())
            return;
        Script("", "stop '" + server_ + "'");
        std::system(("rm -rf '" + server_ + "'").c_str());
        SweepTest::TearDown();
    }
    static int Script(const std::string& env, const std::string& args)
    {
        return std::system((env + " " + SARAKIYO_SOURCE_DIR "/scripts/dovecot.sh " + args).c_str());
    }
    // Delivered as a mail server delivers: written in tmp/, then moved into new/.
    void Deliver(const std::string& name, const std::string& subject)
    {
        const std::string box = server_ + "/mail/alice";
        WriteFile(box + "/tmp/" + name, "From: a@b.example\r\nSubject: " + subject + "\r\nMessage-ID: <" + name +
                                             "@b>\r\n\r\nbody\r\n");
        ASSERT_EQ(std::system(("chown nobody:nogroup '" + box + "/tmp/" + name + "'").c_str()), 0);
        ASSERT_EQ(std::rename((box + "/tmp/" + name).c_str(), (box + "/new/" + name).c_str()), 0);
    }
    // Message files of a maildir folder ("" for INBOX).
    std::size_t Files(const std::string& folder) const
    {
        std::size_t n = 0;
        for (const char* sub : {"/new", "/cur"}) {
            DIR* d = opendir((server_ + "/mail/alice/" + folder + sub).c_str());
            if (!d)
                continue;
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    std::string server_;
    int imapPort_ = 0;
};

TEST_F(IdleDovecotTest, NewMailWhileIdlingStartsTheWindowsRun)
{
    Lists(Account("A", imapPort_, "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(imapPort_) +
                                   "\nprotocol = \"imap\"\nidle = true\n");
    Deliver("1.first", "hello");
    int runs = 0;
    std::chrono::steady_clock::time_point secondRunStarted;
    Form1->RunStartHook = [&](TObject*) {
        if (++runs == 2)
            secondRunStarted = std::chrono::steady_clock::now();
    };
    // Mail that comes while a run goes on, after it swept the account, is
    // swept by one more run once it is over: delivered in the second run's
    // pause after the account, which lasts until the news has come.
    bool deliveredDuringRun = false;
    onPause = [&](unsigned) {
        if (runs != 2 || deliveredDuringRun)
            return;
        deliveredDuringRun = true;
        Deliver("3.third", "virus during a run");
        PumpUntil([] { return false; }, 3000);
    };
    Form1->IdleTimes.minNewMailGapMs = 0;

    Form1->Button1Click(Form1);  // checks at once, then on the timer
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(Files(""), 1u);  // nothing chosen yet
    ASSERT_EQ(Form1->IdleWatcherCount(), 1u);
    ASSERT_TRUE(PumpUntil([] { return Form1->IdleWatchersWatching() == 1; }, 20000))
        << Joined(Lines(Form1->Memo1));

    const auto delivered = std::chrono::steady_clock::now();
    Deliver("2.second", "virus inside");
    ASSERT_TRUE(PumpUntil([&] { return runs >= 2; }, 30000))
        << "no run after the delivery; Memo1: " << Joined(Lines(Form1->Memo1));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(secondRunStarted - delivered);
    std::printf("run started %lld ms after the delivery\n", static_cast<long long>(took.count()));
    ASSERT_TRUE(PumpUntil([&] { return runs >= 3 && !Form1->RunInProgress(); }, 30000))
        << "no run after the one that met new mail; Memo1: " << Joined(Lines(Form1->Memo1));
    PumpUntil([] { return false; }, 1000);  // nothing more is due
    EXPECT_EQ(runs, 3);  // one more run, not one per notice
    EXPECT_EQ(Files(""), 1u);
    EXPECT_EQ(Files(".Trash"), 2u);
    const std::string reported = Joined(Lines(Form1->Memo2));
    EXPECT_NE(reported.find("virus inside"), std::string::npos) << reported;
    EXPECT_NE(reported.find("virus during a run"), std::string::npos) << reported;

    Form1->Button1Click(Form1);  // checks stopped: the watcher goes with them
    EXPECT_EQ(Form1->IdleWatcherCount(), 0u);
    Deliver("3.third", "virus again");
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(Files(""), 2u);
}

// A watcher whose server cannot be reached says so once in Memo1 (handed
// over from its thread), shows no dialog, and goes when the checks stop.
class IdleWindowTest : public SweepTest {};

TEST_F(IdleWindowTest, AnUnreachableServerIsToldOnceInMemo1)
{
    const int port = testsupport::FreeLoopbackPort();  // nothing listens there
    ASSERT_NE(port, 0);
    Lists(Account("A", port, "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
                                   "\nprotocol = \"imap\"\nidle = true\n");
    int dialogs = 0;
    auto oldBox = Application->SetMessageBox([&](const std::string&, const std::string&) { ++dialogs; });
    Form1->IdleTimes.firstRetryMs = 50;  // retried often, told once
    Form1->IdleTimes.maxRetryMs = 100;
    const std::string lost = "Server:A 新着の見張り (IDLE) が止まりました: ";
    const auto toldLost = [&] {
        int n = 0;
        for (const std::string& line : Lines(Form1->Memo1))
            n += SjisToUtf8(line).rfind(lost, 0) == 0;
        return n;
    };

    Form1->Button1Click(Form1);
    ASSERT_EQ(Form1->IdleWatcherCount(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return toldLost() > 0; }, 20000)) << Joined(Lines(Form1->Memo1));
    PumpUntil([] { return false; }, 1000);  // about ten more tries
    EXPECT_EQ(toldLost(), 1) << Joined(Lines(Form1->Memo1));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(Form1->IdleWatchersWatching(), 0u);

    Form1->Button1Click(Form1);
    EXPECT_EQ(Form1->IdleWatcherCount(), 0u);
    Application->SetMessageBox(std::move(oldBox));
}

}  // namespace
