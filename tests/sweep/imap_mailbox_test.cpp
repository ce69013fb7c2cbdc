// The IMAP side of the mailbox seam against a scripted server: what it
// sends for a sweep, what a server that drops a message meanwhile or lacks
// MOVE and UIDPLUS gets, and that nothing goes out before Commit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../mail/imap_fixture.h"
#include "sweep/imap_mailbox.h"

namespace {

const std::string kLogin = "A1 LOGIN \"alice\" \"secret\"\r\n";
const std::string kOpened = kLogin +
                            "A2 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"
                            "A3 SELECT \"INBOX\"\r\n"
                            "A4 UID FETCH 1:* (UID)\r\n";

std::string HeaderFetch(int number, int uid, const std::string& header)
{
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " BODY[HEADER] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

struct Sweep {
    ImapSession s;
    ImapMailbox box{s.imap};
    MailboxLogin login;

    Sweep()
    {
        s.imap.ReadTimeout = 5000;
        login.host = "127.0.0.1";
        login.port = s.server.Port();
        login.user = "alice";
        login.password = "secret";
        login.imap = true;
    }
    // Logged in with loggedIn's capabilities, the Trash listed, INBOX
    // holding UIDs 10, 11 and 12.
    testsupport::ScriptedPop3Server& Opened(const std::string& loggedIn = kImapLoggedIn)
    {
        return s.LogIn(loggedIn)
            .Expect("A2 LIST \"\" \"*\" RETURN (SPECIAL-USE)")
            .Send("* LIST (\\HasNoChildren) \"/\" INBOX")
            .Send("* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted Items\"")
            .Send("A2 OK done")
            .Expect("A3 SELECT \"INBOX\"")
            .Send("* 3 EXISTS")
            .Send("A3 OK [READ-WRITE] done")
            .Expect("A4 UID FETCH 1:* (UID)")
            .Send("* 1 FETCH (UID 10)")
            .Send("* 2 FETCH (UID 11)")
            .Send("* 3 FETCH (UID 12)")
            .Send("A4 OK done");
    }
    void Open()
    {
        s.server.Start();
        box.Open(login);
        EXPECT_EQ(box.Count(), 3);
    }
};

// One UID FETCH with BODY.PEEK for the headers; a message the server no
// longer answers for is unreadable, not empty (so no rule can choose it);
// the chosen ones go in one UID MOVE at Commit, then LOGOUT.
TEST(ImapMailbox, BatchedPeekFetchAndOneMoveAtCommit)
{
    Sweep t;
    t.Opened()
        .Expect("A5 UID FETCH 10:12 (UID BODY.PEEK[HEADER])")
        .SendRaw(HeaderFetch(1, 10, "Subject: one\r\n\r\n") + HeaderFetch(3, 12, "Subject: three\r\n\r\n"))
        .Send("A5 OK done")
        .Expect("A6 UID MOVE 10,12 \"Deleted Items\"")
        .Send("A6 OK done")
        .Expect("A7 LOGOUT")
        .Send("* BYE bye")
        .Send("A7 OK done");
    t.Open();
    t.box.StartHeaders({1, 2, 3});
    std::vector<std::string> subjects;
    for (int n = 1; n <= 3; ++n) {
        t.s.msg.ClearMessage();
        t.box.NextHeader(n, t.s.msg);
        subjects.push_back(t.s.msg.HeaderFault == THeaderFault::None ? t.s.msg.Subject : "(unread)");
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "(unread)", "three"}));
    t.box.StartDeletes({1, 3}, false);
    t.box.NextDelete(1);
    t.box.NextDelete(3);
    EXPECT_EQ(t.s.server.Transcript(), kOpened + "A5 UID FETCH 10:12 (UID BODY.PEEK[HEADER])\r\n");
    t.box.Commit();
    EXPECT_TRUE(t.box.CommitSent());
    t.s.Finish();
    EXPECT_EQ(t.s.server.Transcript(), kOpened +
                                           "A5 UID FETCH 10:12 (UID BODY.PEEK[HEADER])\r\n"
                                           "A6 UID MOVE 10,12 \"Deleted Items\"\r\n"
                                           "A7 LOGOUT\r\n");
}

// While fetches sent ahead wait for replies, a header out of the announced
// order cannot be fetched: CanFetchHeader says so, and NextHeader raises
// without writing. Once none is in flight, such a header goes alone.
TEST(ImapMailbox, HeaderOutOfTurnOnlyWhenNothingIsInFlight)
{
    Sweep t;
    t.Opened()
        .Expect("A5 UID FETCH 10:12 (UID BODY.PEEK[HEADER])")
        .SendRaw(HeaderFetch(1, 10, "Subject: one\r\n\r\n") + HeaderFetch(2, 11, "Subject: two\r\n\r\n") +
                 HeaderFetch(3, 12, "Subject: three\r\n\r\n"))
        .Send("A5 OK done")
        .Expect("A6 UID FETCH 10 (UID BODY.PEEK[HEADER])")
        .SendRaw(HeaderFetch(1, 10, "Subject: one again\r\n\r\n"))
        .Send("A6 OK done");
    t.Open();
    t.box.StartHeaders({1, 2, 3});
    EXPECT_FALSE(t.box.NextHeader(1, t.s.msg));  // sent ahead: no round trip of its own
    EXPECT_EQ(t.s.msg.Subject, "one");
    EXPECT_FALSE(t.box.CanFetchHeader(1));
    EXPECT_TRUE(t.box.CanFetchHeader(3));
    EXPECT_THROW(t.box.NextHeader(1, t.s.msg), EIdException);
    EXPECT_EQ(t.s.server.Transcript(), kOpened + "A5 UID FETCH 10:12 (UID BODY.PEEK[HEADER])\r\n");
    std::vector<std::string> subjects;
    for (int n : {2, 3, 1}) {
        EXPECT_TRUE(t.box.CanFetchHeader(n)) << n;
        EXPECT_EQ(t.box.NextHeader(n, t.s.msg), n == 1) << n;
        subjects.push_back(t.s.msg.Subject);
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"two", "three", "one again"}));
    t.s.Finish();
    EXPECT_EQ(t.s.server.Transcript(), kOpened +
                                           "A5 UID FETCH 10:12 (UID BODY.PEEK[HEADER])\r\n"
                                           "A6 UID FETCH 10 (UID BODY.PEEK[HEADER])\r\n");
}

// How Commit ends where the server refuses or lacks what it needs: a
// refusal of the first batch is a refusal (nothing was carried out); no
// MOVE and no UIDPLUS sends nothing at all.
TEST(ImapMailbox, CommitWithoutMoveOrRefused)
{
    struct Case {
        const char* what;
        std::string loggedIn;
        std::string script;  // what the server expects after the opening
        std::string sent;    // transcript after the opening
        FailureReason reason;
        bool commitSent;
    };
    const Case cases[] = {
        {"MOVE refused", kImapLoggedIn, "A5 UID MOVE 11 \"Deleted Items\"", "A5 UID MOVE 11 \"Deleted Items\"\r\n",
         FailureReason::ErrReply, true},
        {"neither MOVE nor UIDPLUS", "A1 OK [CAPABILITY IMAP4rev1 LIST-EXTENDED SPECIAL-USE] Logged in", "", "",
         FailureReason::ImapNotOffered, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sweep t;
        auto& server = t.Opened(c.loggedIn);
        if (!c.script.empty())
            server.Expect(c.script).Send("A5 NO [TRYCREATE] no such folder");
        t.Open();
        t.box.StartDeletes({2}, false);
        t.box.NextDelete(2);
        try {
            t.box.Commit();
            ADD_FAILURE() << "no failure";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Reason, c.reason) << e.Message;
            EXPECT_EQ(e.Stage, SessionStage::Closing);
        }
        EXPECT_EQ(t.box.CommitSent(), c.commitSent);
        t.box.Drop();
        t.s.Finish();
        EXPECT_EQ(t.s.server.Transcript(), kOpened + c.sent);
    }
}

// What sarakiyo.toml writes against what the server lists.
TEST(ImapMailbox, FolderNamesInModifiedUtf7)
{
    const std::pair<std::string, std::string> cases[] = {
        {"INBOX", "INBOX"},
        {"Deleted Items", "Deleted Items"},
        {"[Gmail]/\xe3\x82\xb4\xe3\x83\x9f\xe7\xae\xb1", "[Gmail]/&MLQw33ux-"},      // ゴミ箱
        {"A&B", "A&-B"},
        {"\xe8\xbf\xb7\xe6\x83\x91/x&", "&j,dg0Q-/x&-"},                           // 迷惑
        {"\xf0\x9f\x93\xa7", "&2D3c5w-"},                                            // U+1F4E7 as a surrogate pair
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},  // RFC 3501's own example
    };
    for (const auto& [utf8, expected] : cases)
        EXPECT_EQ(ImapMailbox::FolderName(utf8), expected) << expected;
}

}  // namespace
