// End to end against a real Dovecot POP3 server on loopback: the window's
// run reads every header, deletes the chosen messages and the server removes
// exactly those at QUIT.
#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>

#include "sweep/deletion_log.h"
#include "sweep/kept_copies.h"
#include "support/free_port.h"
#include "sweep_fixture.h"

namespace {

// Subjects of the messages left in a maildir (new/ and cur/).
std::vector<std::string> RemainingSubjects(const std::string& maildir)
{
    // A folder that cannot be opened is passed over, so a missing maildir gives an empty list.
    std::vector<std::string> subjects;
    for (const char* sub : {"/new", "/cur"}) {
        DIR* d = opendir((maildir + sub).c_str());
        if (!d)
            continue;
        while (dirent* e = readdir(d)) {
            // Skips "." and ".." along with any hidden file.
            if (e->d_name[0] == '.')
                continue;
            // getline removes only the LF, so the CR marks the end of the subject: in "Subject:
            // lunch\r" it stands at 14, and 14 - 9 = 5 characters are taken. Without a CR the
            // count is huge and substr stops at the end of the line. Only the first line of a
            // folded subject is seen, and a message without a subject adds nothing.
            std::ifstream in(maildir + sub + "/" + e->d_name, std::ios::binary);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("Subject: ", 0) == 0)
                    subjects.push_back(line.substr(9, line.find('\r') - 9));
        }
        closedir(d);
    }
    // readdir promises no order, so the lists that callers compare with have to be in byte order
    // too.
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// Where no DELE went out the client does not wait for the reply to QUIT, so
// the server may still be busy when the run returns: wait until the count settles.
std::vector<std::string> SubjectsOnceSettled(const std::string& maildir, std::size_t expected)
{
    // Polls 200 times at 50 ms, about 10 seconds at most. On running out it returns the last list
    // seen, so the caller's comparison fails and shows what was there.
    std::vector<std::string> subjects;
    for (int i = 0; i < 200; ++i) {
        subjects = RemainingSubjects(maildir);
        if (subjects.size() == expected)
            break;
        usleep(50000);
    }
    return subjects;
}

// Gives each test its own Dovecot, with its own folder and port, beside the window and working
// folder of SweepTest. A test seeds mailboxes, runs the window and then looks at the maildirs
// under server_/mail.
class DovecotTest : public SweepTest {
protected:
    void SetUp() override
    {
        // A skip here comes before SweepTest::SetUp and leaves server_ empty, which is how
        // TearDown knows that there is nothing to undo.
        if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs root and dovecot (scripts/setup.sh installs it)";
        SweepTest::SetUp();
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/sarakiyo_dovecot_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        server_ = tmpl;
        port_ = testsupport::FreeLoopbackPort();
        ASSERT_NE(port_, 0);
        // These users and passwords are the ones the tests put in their account lists.
        ASSERT_EQ(Script("start '" + server_ + "' " + std::to_string(port_) + " alice:secret bob:pw"), 0);
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp as well. Neither the server nor the base fixture was
        // set up then.
        if (server_.empty())
            return;
        // The server is stopped before its folder is removed, so that it does not lose its files
        // while running.
        Script("stop '" + server_ + "'");
        std::system(("rm -rf '" + server_ + "'").c_str());
        SweepTest::TearDown();
    }
    // The arguments go through the shell as they are, so callers quote the paths themselves. The
    // result is the status from system, 0 on success.
    static int Script(const std::string& args)
    {
        return std::system((std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh " + args).c_str());
    }
    // Adds the messages to the user's mailbox in the order given; the tests count on that order
    // for the "No." of each message. The user's name is part of the file name, so seeding bob does
    // not overwrite alice's files.
    void Seed(const std::vector<std::string>& messages, const std::string& user = "alice")
    {
        std::string files;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            std::string f = server_ + "/seed" + user + std::to_string(i) + ".eml";
            WriteFile(f, messages[i]);
            files += " '" + f + "'";
        }
        ASSERT_EQ(Script("seed '" + server_ + "' " + user + files), 0);
    }
    std::string server_;
    int port_ = 0;
};

// AllSubjects cuts the subject out between "Subject: " and "\r\nDate", so the Date field has to
// stay right behind the subject.
std::string Message(const std::string& from, const std::string& subject)
{
    return "From: " + from + "\r\nTo: alice@example.jp\r\nSubject: " + subject +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0900\r\n\r\nbody\r\n";
}

TEST_F(DovecotTest, WindowAccountSweepDeletesExactlyTheChosenMessages)
{
    Seed({Message("friend@example.jp", "lunch"),
          Message("a@b.example", "virus attached"),
          Message("friend@example.jp", "=?ISO-2022-JP?B?GyRCJCIbKEI=?="),  // the hiragana "a"
          Message("spam@bad.example", "hello"),
          Message("friend@example.jp", "notes")});
    // The subject list holds the hiragana as Shift_JIS bytes while message 3 carries it in
    // ISO-2022-JP, so the match works only if the subject is decoded first. Message 2 matches by
    // "virus" and message 4 by its sender.
    WriteFile("subject_list.txt", "virus\n\x82\xA0\n");
    WriteFile("from_list.txt", "spam@\n");
    // The account of this run comes from the window's edit fields.
    Form1->EditHOST->SetText("127.0.0.1");
    Form1->EditPORT->SetText(std::to_string(port_));
    Form1->EditUSERID->SetText("alice");
    Form1->EditPASSWD->SetText("secret");

    Run();

    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/alice", 2), (std::vector<std::string>{"lunch", "notes"}));
    ASSERT_EQ(Form1->Memo3->Lines.Count(), 3);
    EXPECT_EQ(Form1->Memo3->Lines[0].substr(0, 6), "No.  2");
    EXPECT_EQ(Form1->Memo3->Lines[1].substr(0, 6), "No.  3");
    EXPECT_EQ(Form1->Memo3->Lines[2].substr(0, 6), "No.  4");
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(5));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(3));
    // The log is the pane's text with one more CR for each of its 3 lines, then the stamp and its
    // 2 bytes of CR LF.
    EXPECT_EQ(ReadFile("del_pop_log.txt").size(),
              Form1->Memo3->Lines.Text().size() + 3 + Stamp().size() + 2);

    // A second run finds only what is left and chooses nothing.
    Run();
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(2));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(0));
    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/alice", 2).size(), 2u);
}

// Messages whose header cannot be taken as it came (a bad Q pair, an "@"
// after the address, a 20000-byte line Dovecot serves unchanged) sit between
// chosen ones: they are listed and kept, and the chosen ones are deleted, with
// the server confirming at QUIT.
TEST_F(DovecotTest, UnreadableHeadersAreKeptAndTheSweepGoesOn)
{
    // Each pass has a mailbox of its own, since the first one deletes messages from the one it
    // sweeps.
    for (bool allCharsets : {false, true}) {
        SCOPED_TRACE(allCharsets ? "all_charsets" : "nothing configured");
        const std::string user = allCharsets ? "bob" : "alice";
        // Messages 3 and 4 have subjects that match the list, so their survival shows that an
        // unreadable header outweighs a match. Messages 1 and 5 show that the sweep still deletes
        // before and after the unreadable ones.
        Seed({Message("a@b.example", "virus one"),
              Message("a@b.example", "=?iso-2022-jp?q?=ZZ?="),
              "From: a@b.example\r\nTo: <a@b.example> c@d.example\r\nSubject: virus two\r\n\r\nbody\r\n",
              "From: a@b.example\r\nX-Long: " + std::string(20000, 'x') + "\r\nSubject: virus three\r\n\r\nbody\r\n",
              Message("a@b.example", "virus four")},
             user);
        Lists(Account("A", port_, user, allCharsets ? "pw" : "secret"), "virus\n");
        WriteFile("sarakiyo.toml", allCharsets ? "[screening]\nall_charsets = true\n" : "");
        // The log is appended to, so the first pass's lines would spoil the comparison of the
        // whole file in the second.
        std::remove("del_pop_log.txt");

        Run();

        EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/" + user, 3),
                  (std::vector<std::string>{"=?iso-2022-jp?q?=ZZ?=", "virus three", "virus two"}));
        const std::string unread = Sjis(" ヘッダーを読めないため、判定せずに残します: ");
        const std::vector<std::string> memo1 = Lines(Form1->Memo1);
        // One line for the server and one for each of the five messages, so memo1[n] belongs to
        // message n.
        ASSERT_EQ(memo1.size(), 6u);
        EXPECT_EQ(memo1[2], "No.  2" + unread + Sjis("符号化された文字列が正しくありません"));
        EXPECT_EQ(memo1[3], "No.  3" + unread + Sjis("アドレスを読めません"));
        EXPECT_EQ(memo1[4], "No.  4" + unread + Sjis("16384 バイトを超える行があります"));
        EXPECT_EQ(ReadFile("del_pop_log.txt"), SubjectLine(1, "Server:A", "virus one") + "\r\r\n" +
                                                   SubjectLine(5, "Server:A", "virus four") + "\r\r\n" + Stamp() +
                                                   "\r\n");
    }
}

// A value of size bytes made of unit repeated after head, folded into lines
// of 8000 bytes (under the client's 16 KiB line limit).
std::string Folded(const std::string& name, const std::string& head, const std::string& unit, std::size_t size)
{
    // Whole units are added until size is reached, so the value may run over by part of a unit.
    // The cuts fall every 8000 bytes wherever that is, even inside a unit, and each continuation
    // starts with the space that folding requires. With its name or that space in front, a line
    // stays far below the 16384 bytes at which a header is refused.
    std::string value = head;
    while (value.size() < size)
        value += unit;
    std::string out = name + ": ";
    for (std::size_t p = 0; p < value.size(); p += 8000)
        out += (p ? "\r\n " : "") + value.substr(p, 8000);
    return out + "\r\n";
}

// Header shapes that once made parsing scan again what it had scanned, each
// about half a mebibyte: seconds to minutes per message before, milliseconds now.
std::vector<std::string> HostileMessages()
{
    constexpr std::size_t kSize = 512 * 1024;
    const std::string date = "Date: Tue, 15 Dec 2026 10:00:00 +0900\r\n";
    // The subject is left out for messages 4 to 6, which bring a folded Subject field of their
    // own. Every message thus has exactly one line starting with "Subject: ", which is what lets
    // RemainingSubjects count them.
    auto message = [&](const std::string& n, const std::string& fields, bool subject = true) {
        return fields + (subject ? "Subject: hostile " + n + "\r\n" : "") + date + "\r\nbody\r\n";
    };
    return {
        message("1", Folded("From", std::string(kSize / 2, 'X'), "<>", kSize)),
        message("2", "From: a@b.example\r\n" + Folded("To", "x", " ;", kSize)),
        message("3", "From: a@b.example\r\n" + Folded("Cc", std::string(kSize / 4, '('), "\"\\\"a)", kSize)),
        message("4", "From: a@b.example\r\n" + Folded("Subject", "", "=?ISO-2022-JP?B?GyRCJCIbKEI=?= ", kSize), false),
        message("5", "From: a@b.example\r\n" + Folded("Subject", "", "=?ISO-2022-JP?B?x", kSize), false),
        message("6", "From: a@b.example\r\n" + Folded("Subject", "", "\x1b$B$\"\x1b(B", kSize), false),
        message("7", Folded("From", "a", " \t", kSize) + Folded("Reply-To", "", " ", kSize)),
        message("8", "From: a@b.example\r\n" + Folded("Content-Type", "multipart/mixed", "; boundary=\"", kSize)),
    };
}

// A mailbox of hostile headers, then a normal account: one run screens every
// hostile message, goes on to the second account and deletes its chosen one.
TEST_F(DovecotTest, HostileHeadersDoNotStopTheRun)
{
    const std::vector<std::string> hostile = HostileMessages();
    Seed(hostile, "bob");
    Seed({Message("friend@example.jp", "lunch"), Message("a@b.example", "virus attached")});
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    WriteFile("pop3_list.txt", Account("H", port_, "bob", "pw") + Account("N", port_, "alice", "secret"));
    // With the sender list empty and both boxes off, "virus" in a subject is what should decide,
    // and no hostile message contains it.
    Form1->CheckBox_NoSubject->SetChecked(false);
    Form1->CheckBoxJP->SetChecked(false);
    // The 5000 ms pause follows each account, so the line count at that moment tells how far the
    // run had come. Other pauses are ignored.
    std::vector<int> linesAtPause;
    onPause = [&](unsigned ms) {
        if (ms == 5000)
            linesAtPause.push_back(Form1->Memo1->Lines.Count());
    };

    Run();

    // Every hostile message was read and listed before the pause, then the
    // second account's two.
    EXPECT_EQ(linesAtPause, (std::vector<int>{1 + 8, 1 + 8 + 1 + 2}));
    EXPECT_EQ(Form1->Memo1->Lines[0], "Server:H");
    EXPECT_EQ(Form1->Memo1->Lines[9], "Server:N");
    // The counts cover the whole run: 8 hostile messages and 2 of alice's.
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(10));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(1));
    ASSERT_EQ(Form1->Memo3->Lines.Count(), 1);
    EXPECT_EQ(Form1->Memo3->Lines[0].substr(0, 6), "No.  2");
    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/alice", 1), (std::vector<std::string>{"lunch"}));
    EXPECT_EQ(RemainingSubjects(server_ + "/mail/bob").size(), 8u);  // nothing hostile was chosen
}

// Stamp lines hold the clock: the window's is fixed here, --check's is not.
std::string StampsMasked(const std::string& log)
{
    // Goes through the log line by line, keeping each LF and a last line that lacks one. Only
    // lines that begin like a stamp are replaced; the rest, doubled CRs included, has to agree
    // byte for byte.
    std::string out;
    std::size_t from = 0;
    while (from < log.size()) {
        std::size_t end = log.find('\n', from);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(from, end - from);
        out += line.rfind(StampHead(), 0) == 0 ? "STAMP\n" : line;
        from = end;
    }
    return out;
}

// The same mailbox and lists, checked once from the window and once by
// sarakiyo --check with no display: the same log bytes and the same
// messages left on the server.
TEST_F(DovecotTest, CheckCommandSweepsAsTheWindowDoes)
{
    const std::vector<std::string> mailbox = {
        Message("friend@example.jp", "lunch"),
        Message("a@b.example", "virus attached"),
        "From: c@d.example\r\nTo: alice@example.jp\r\n\r\nno subject\r\n",
        Message("spam@bad.example", "=?UTF-8?B?44GT44KT44Gr44Gh44Gv?="),
        Message("friend@example.jp", "=?ISO-2022-JP?B?GyRCJSYlJCVrJTkbKEI=?="),  // "ウイルス"
        Message("friend@example.jp", "notes"),
    };
    // A run deletes what it chooses, so the two checks need equal mailboxes under different users.
    // Both accounts are called "A" because that name appears in the log lines.
    Seed(mailbox, "alice");
    Seed(mailbox, "bob");
    WriteFile("subject_list.txt", "virus\n\x83\x45\x83\x43\x83\x8B\x83\x58\n");
    WriteFile("from_list.txt", "spam@\n");
    WriteFile("sarakiyo.toml", "[screening]\nall_charsets = true\n");

    WriteFile("pop3_list.txt", Account("A", port_, "alice", "secret"));
    Run();
    const std::string windowLog = ReadFile("del_pop_log.txt");
    // Both checks write to the same file name; without this the second log would follow the first.
    std::remove("del_pop_log.txt");

    WriteFile("pop3_list.txt", Account("A", port_, "bob", "pw"));
    char* cwd = getcwd(nullptr, 0);
    const std::string folder = cwd;
    free(cwd);
    // With no display variables and a Qt platform that does not exist, the command would fail if
    // it tried to open a window. The C locale makes it work without a Japanese environment. Its
    // error output is kept for the message of the next check.
    const int status = std::system(("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform LC_ALL=C '" +
                                    std::string(SARAKIYO_PROGRAM) + "' --check '" + folder + "' >check.out 2>check.err")
                                       .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile("check.err");
    const std::string checkLog = ReadFile("del_pop_log.txt");

    EXPECT_EQ(std::count(windowLog.begin(), windowLog.end(), '\n'), 5);  // four chosen and the stamp
    EXPECT_EQ(StampsMasked(checkLog), StampsMasked(windowLog));
    const std::vector<std::string> left = SubjectsOnceSettled(server_ + "/mail/alice", 2);
    EXPECT_EQ(left, (std::vector<std::string>{"lunch", "notes"}));
    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/bob", 2), left);
}

TEST_F(DovecotTest, WrongPasswordEndsTheSweepWithItsLineAndDeletesNothing)
{
    Seed({Message("a@b.example", "virus")});
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    WriteFile("pop3_list.txt", Account("A", port_, "alice", "wrong"));
    Run();
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ((std::vector<std::string>(Lines(Form1->Memo1))),
              (std::vector<std::string>{"Server:A", Sjis("ログインで中断しました: サーバーが -ERR を返しました: "
                                                          "[AUTH] Authentication failed.")}));
    // The login fails before the messages can be counted, so the panel for received mail stays
    // empty.
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), "");
    EXPECT_EQ(RemainingSubjects(server_ + "/mail/alice").size(), 1u);
}

// Root writes anywhere; for a read-only folder to count, this thread drops
// the capability that lets it, for as long as the object lives.
class WithoutDacOverride {
public:
    // Reads the thread's capability sets, then clears the one bit in the effective set only. The
    // permitted set still holds it, which is what allows the destructor to raise it again.
    WithoutDacOverride()
    {
        ok_ = syscall(SYS_capget, &header_, saved_) == 0;
        __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
        less[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        ok_ = ok_ && syscall(SYS_capset, &header_, less) == 0;
    }
    ~WithoutDacOverride()
    {
        // When the change did not go through, there is nothing to restore.
        if (ok_)
            syscall(SYS_capset, &header_, saved_);
    }
    bool Ok() const { return ok_; }

private:
    // Version 3 of the interface spreads the sets over two structures, hence the arrays of two. A
    // pid of 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool ok_ = false;
};

// Takes what stands between "Subject: " and "\r\nDate". In the first message of DovecotWindowTest
// these are found at 41 and 59, so 59 - 41 - 9 = 9 characters, "virus one", are taken from 50. The
// result is sorted to compare with RemainingSubjects.
std::vector<std::string> AllSubjects(const std::vector<std::string>& messages)
{
    std::vector<std::string> out;
    for (const std::string& m : messages)
        out.push_back(m.substr(m.find("Subject: ") + 9, m.find("\r\nDate") - m.find("Subject: ") - 9));
    std::sort(out.begin(), out.end());
    return out;
}

// The window started with checking on and stopped after its first run.
class DovecotWindowTest : public DovecotTest {
protected:
    // All files are written before the first click, since that click carries out the run. An empty
    // settings string still writes the file, as an empty one.
    void Check(const std::string& settings, const std::string& allow = "")
    {
        WriteFile("sarakiyo.toml", settings);
        if (!allow.empty())
            WriteFile("allow_list.txt", allow);
        WriteFile("subject_list.txt", "virus\n");
        WriteFile("from_list.txt", "");
        WriteFile("pop3_list.txt", Account("A", port_, "alice", "secret"));
        Form1->Button1->Click();
        Form1->Button1->Click();
    }
    // The list entry "virus" chooses numbers 1, 3 and 4; number 2 is the one to be left alone.
    const std::vector<std::string> messages{Message("a@b.example", "virus one"), Message("friend@example.jp", "lunch"),
                                            Message("c@d.example", "virus two"), Message("e@f.example", "virus three")};
};

TEST_F(DovecotWindowTest, DryRunLeavesTheMaildirAndWritesNoLog)
{
    Seed(messages);
    Check("[sweep]\ndry_run = true\n");
    // A dry run still shows the three messages it would delete, each line marked at its start.
    EXPECT_EQ(Form1->Memo2->Lines.Count(), 3);
    for (int i = 0; i < Form1->Memo2->Lines.Count(); ++i)
        EXPECT_EQ(Form1->Memo2->Lines[i].rfind(Sjis("[試行] No."), 0), 0u) << Form1->Memo2->Lines[i];
    usleep(300000);  // time enough for any expunge that should not come
    EXPECT_EQ(RemainingSubjects(server_ + "/mail/alice"), AllSubjects(messages));
    EXPECT_FALSE(Exists("del_pop_log.txt"));
}

TEST_F(DovecotWindowTest, KeptCopiesEqualTheMessagesAndTheMessagesAreGone)
{
    std::vector<std::string> seeded = messages;
    // POP3 sends a line that begins with a dot with another dot in front. The copy equals the
    // seeded message only if exactly that one dot is removed, so "..and two" must keep both of its
    // own.
    seeded[0] += ".a line that starts with a dot\r\n..and two\r\n";
    Seed(seeded);
    Check("[sweep]\nkeep_copies = \"kept\"\n");
    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/alice", 1), (std::vector<std::string>{"lunch"}));
    // Pairs of message number and index: numbers start at 1, so No. 3 is messages[2].
    for (auto [n, m] : {std::pair{1, 0}, std::pair{3, 2}, std::pair{4, 3}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadFile("kept/" + KeptCopyName(kNow, "A", n)), seeded[static_cast<std::size_t>(m)]);
    }
    EXPECT_TRUE(Exists("del_pop_log.txt"));
}

TEST_F(DovecotWindowTest, ReadOnlyCopiesFolderDeletesNothingAndSaysWhy)
{
    Seed(messages);
    ASSERT_EQ(mkdir("kept", 0555), 0);
    // Made after seeding and gone at the end of the test body, so TearDown has root's full rights
    // again when it cleans up.
    WithoutDacOverride plainPermissions;
    ASSERT_TRUE(plainPermissions.Ok());
    Check("[sweep]\nkeep_copies = \"kept\"\n");
    usleep(300000);
    EXPECT_EQ(RemainingSubjects(server_ + "/mail/alice"), AllSubjects(messages));
    const std::string why = Sjis(" 削除しません: 控えを保存できません (書き込めません: Permission denied)");
    const std::vector<std::string> memo3 = Lines(Form1->Memo3);
    // Three lines for the chosen messages come first, then one reason for each deletion that was
    // held back.
    ASSERT_EQ(memo3.size(), 6u);
    EXPECT_EQ(memo3[3], "No.  1" + why);
    EXPECT_EQ(memo3[4], "No.  3" + why);
    EXPECT_EQ(memo3[5], "No.  4" + why);
}

TEST_F(DovecotWindowTest, AllowListedSenderSurvivesAMatchingSubject)
{
    Seed(messages);
    Check("", "c@d.example\n");
    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/alice", 2), (std::vector<std::string>{"lunch", "virus two"}));
    EXPECT_EQ(Lines(Form1->Memo1)[4], "No.  3" + Sjis(" 許可リストにより残します [allow string='c@d.example']"));
}

}  // namespace

// Mail of today: UTF-8 and other charsets, raw UTF-8, words split inside a
// character, an emoji, a Japanese message with an attachment from abroad.
class DovecotCharsetsTest : public DovecotTest {
protected:
    // The type sets only the header field: even a multipart message has the plain body. As in
    // Message, the Date field follows the subject so that the subject can be cut out again.
    static std::string Mail(const std::string& from, const std::string& subject, const std::string& type)
    {
        return "From: " + from + "\r\nTo: alice@example.jp\r\nSubject: " + subject +
               "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0900\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
               "\r\n\r\nbody\r\n";
    }
    const std::string kSpam = "=?UTF-8?B?44CQ5pyq5om/6Ku+5bqD5ZGK44CR44GK5b6X?=";  // 【未承諾広告】お得
    const std::string kAttached = "=?UTF-8?B?6LOH5paZ44KS6YCB44KK44G+44GZ?=";      // 資料を送ります
    const std::string kEmoji = "=?UTF-8?B?QmlnIHNhbGUg8J+YgA==?=";                  // Big sale + emoji
    // Members are initialized in the order they are declared, so the three subjects used here have
    // to stay above this list.
    const std::vector<std::string> mailbox{
        Mail("x@spam.example", kSpam, "text/plain; charset=UTF-8"),
        Mail("=?UTF-8?B?44Ki44Oe44K+44Oz?= <info@shop.example>", "=?UTF-8?B?44GU5rOo5paH44Gu56K66KqN?=",
             "text/plain"),
        Mail("friend@example.jp", "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBB\xB6", "text/plain"),  // raw 会議の件
        Mail("news@example.com", "=?Shift_JIS?B?gqiSbYLngrk=?=", "text/plain"),                     // お知らせ
        Mail("shop@example.com", "=?UTF-8?B?44GU5g==?= =?UTF-8?B?oYjlhoU=?=", "text/plain"),       // ご案内, split
        Mail("deals@promo.example", kEmoji, "multipart/mixed; boundary=\"b\""),
        Mail("colleague@example.com", kAttached, "multipart/mixed; boundary=\"b\""),
    };
    // Both tests use the same mail, lists and boxes, so any difference in the outcome comes from
    // the toml text. The list files are written in Shift_JIS.
    void RunMailbox(const std::string& toml)
    {
        Seed(mailbox);
        WriteFile("sarakiyo.toml", toml);
        WriteFile("subject_list.txt", Sjis("未承諾広告") + "\r\n");
        WriteFile("from_list.txt", Sjis("アマゾン") + "\r\n");
        WriteFile("pop3_list.txt", Account("A", port_, "alice", "secret"));
        Form1->CheckBoxJP->SetChecked(true);
        Form1->CheckBoxFrom->SetChecked(true);
        Form1->CheckBoxMulti->SetChecked(true);
        Run();
    }
    static bool Holds(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
};

TEST_F(DovecotCharsetsTest, AllCharsetsDecodesEveryMessageAndKeepsJapaneseFromAbroad)
{
    RunMailbox("[screening]\nall_charsets = true\n");

    // Messages 3, 4, 5 and 7. The server keeps them as they were sent, so they are expected here
    // in their encoded form.
    std::vector<std::string> kept = {"\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBB\xB6", "=?Shift_JIS?B?gqiSbYLngrk=?=",
                                     "=?UTF-8?B?44GU5g==?= =?UTF-8?B?oYjlhoU=?=", kAttached};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/alice", 4), kept);

    const std::vector<std::string> memo3 = Lines(Form1->Memo3);
    ASSERT_EQ(memo3.size(), 3u);
    EXPECT_TRUE(Holds(memo3[0], Sjis("No.  1 Subjectがマッチしました Server:A from:x@spam.example Subject:【【未承諾広告】お得】")))
        << memo3[0];
    EXPECT_TRUE(Holds(memo3[1], Sjis("No.  2 Fromがマッチしました Server:A from:\"アマゾン\"")) &&
                Holds(memo3[1], Sjis("Subject:【ご注文の確認】  [match string='アマゾン']")))
        << memo3[1];
    // No list matched message 6, so no field is named before the verdict. Its English subject with
    // a multipart type was enough, while message 7, of the same type, stays because its subject
    // decodes to Japanese. The emoji has no Shift_JIS code and is shown as 〓.
    EXPECT_TRUE(Holds(memo3[2], Sjis("No.  6 がマッチしました Server:A from:deals@promo.example Subject:【Big sale 〓】")))
        << memo3[2];

    const std::string memo1 = Form1->Memo1->Lines.Text();
    for (const char* shown : {"会議の件", "お知らせ", "ご案内", "資料を送ります", "アマゾン"})
        EXPECT_TRUE(Holds(memo1, Sjis(shown))) << shown;
    // An encoded word left undecoded would still show its "=?" in the pane.
    EXPECT_FALSE(Holds(memo1, "=?")) << memo1;
    const std::string memo2 = Form1->Memo2->Lines.Text();
    EXPECT_TRUE(Holds(memo2, Sjis("【未承諾広告】お得")) && Holds(memo2, Sjis("アマゾン"))) << memo2;
    const std::string log = ReadFile("del_pop_log.txt");
    for (const std::string& line : memo3)
        EXPECT_TRUE(Holds(log, line)) << line;
}

TEST_F(DovecotCharsetsTest, WithoutAllCharsetsTheOtherCharsetsStayRawAsBefore)
{
    RunMailbox("");

    // Undecoded, no subject can be told English, the Japanese message with an
    // attachment least of all; the lists find nothing, and everything stays.
    std::vector<std::string> kept;
    for (const std::string& mail : mailbox)
        kept.push_back(mail.substr(mail.find("Subject: ") + 9, mail.find("\r\nDate") - mail.find("Subject: ") - 9));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(SubjectsOnceSettled(server_ + "/mail/alice", 7), kept);
    EXPECT_EQ(Lines(Form1->Memo3), std::vector<std::string>{});
    // The pane shows these subjects just as they arrived, encoded words and all.
    EXPECT_TRUE(Holds(Form1->Memo1->Lines.Text(), kSpam));
    EXPECT_TRUE(Holds(Form1->Memo1->Lines.Text(), kAttached));
}
