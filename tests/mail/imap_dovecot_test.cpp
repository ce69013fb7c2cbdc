// Against a real Dovecot IMAP server on loopback: the folders found by their
// special use, the headers of the seeded messages, two of them moved to the
// Trash by MOVE and by COPY, STORE and EXPUNGE, over plain IMAP and IMAPS;
// the rest stay unread (\Seen is never set by reading headers). Headers
// sent ahead while another client expunges, through a relay that records
// what the client wrote.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail/imap.h"
#include "support/free_port.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace {

// The shell runs the script with env, NAME=value words or nothing, put in front of it. Both
// strings are pasted in unchanged, so callers set single quotes round paths. The result is what
// std::system returns, 0 when the script succeeded.
int Script(const std::string& env, const std::string& args)
{
    return std::system((env + " " + SARAKIYO_SOURCE_DIR "/scripts/dovecot.sh " + args).c_str());
}

// Names of the message files of a maildir folder (new/ and cur/).
std::vector<std::string> MessageFiles(const std::string& maildir)
{
    std::vector<std::string> names;
    // Delivery puts a file in new/ and a reading client moves it to cur/, so both count. Other
    // directories are not entered, which keeps the messages of .Trash out of the count for INBOX.
    for (const char* sub : {"/new", "/cur"}) {
        DIR* d = opendir((maildir + sub).c_str());
        // A directory that is not there adds no names, so a wrong path shows up as too low a
        // count.
        if (!d)
            continue;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string Message(const std::string& subject)
{
    return "From: friend@example.jp\r\nTo: alice@example.jp\r\nSubject: " + subject +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0900\r\n\r\nbody\r\n";
}

// Subject of each message of the selected folder, by UID.
std::map<std::uint32_t, std::string> Subjects(TImapClient& client)
{
    std::vector<std::uint32_t> uids;
    for (const TImapMessageId& id : client.ListMessages())
        uids.push_back(id.Uid);
    std::map<std::uint32_t, std::string> subjects;
    TIdMessage message;
    // One message object serves the whole fetch, so the callback copies each subject out of it.
    client.FetchHeaders(uids, message, [&](const TImapHeader& h, TIdMessage& m) { subjects[h.Uid] = m.Subject; });
    return subjects;
}

std::vector<std::string> Values(const std::map<std::uint32_t, std::string>& subjects)
{
    std::vector<std::string> out;
    for (const auto& [uid, subject] : subjects)
        out.push_back(subject);
    // The map runs in UID order; sorting lets callers compare with a plain alphabetical list.
    std::sort(out.begin(), out.end());
    return out;
}

// One connection relayed from a loopback port to target, what the client
// sent recorded.
class Relay {
public:
    explicit Relay(int target)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one, and getsockname writes it back into
        // the same struct.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = ntohs(a.sin_port);
        // The thread starts last: the socket already listens, so a client may connect before
        // accept is reached, and mutex_ and sent_, declared after thread_, are already built when
        // Run uses them.
        thread_ = std::thread([this, target] { Run(target); });
    }
    // On Linux the shutdown wakes an accept that no client has answered, so the join returns even
    // when a test ended before connecting. A connection being relayed ends by itself, at a close
    // or after the poll limit.
    ~Relay()
    {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    std::string Sent() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    void Run(int target)
    {
        const int client = ::accept(listen_, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(target));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // Stops when either side closes or fails, or after 30 seconds without a byte from
            // either.
            for (bool open = true; open && ::poll(fds, 2, 30000) > 0;) {
                for (int i = 0; i < 2 && open; ++i) {
                    if (!fds[i].revents)
                        continue;
                    char buf[65536];
                    const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                    // What one end sent goes to the other, 1 - i. A recv of 0 or less, or a send
                    // that takes fewer than n bytes, ends the relay.
                    open = n > 0 && ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
                    // Only bytes from the client (index 0) are kept. The same thread relays the
                    // replies, so once the client has seen an answer, the command it belongs to is
                    // already recorded.
                    if (open && i == 0) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        sent_.append(buf, static_cast<std::size_t>(n));
                    }
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string sent_;
};

// The imap program is checked apart from dovecot itself, since distributions may package it
// separately.
bool CanRunDovecotImap()
{
    return geteuid() == 0 && std::system("command -v dovecot >/dev/null 2>&1") == 0 &&
           access("/usr/lib/dovecot/imap", X_OK) == 0;
}

void PointAt(TImapClient& client, int port)
{
    client.Host = "127.0.0.1";
    client.Port = port;
    client.Username = "alice";
    client.Password = "secret";
    client.ReadTimeout = 20000;
}

// 23 messages, their headers sent ahead in commands of 4, three at a time,
// after another client expunged two of them: those two are unanswered, every
// other one comes in its turn, and the next command finds the stream in step.
TEST(ImapDovecot, HeadersSentAheadWhileAnotherClientExpunges)
{
    if (!CanRunDovecotImap())
        GTEST_SKIP() << "needs root, dovecot and dovecot-imapd (scripts/setup.sh --tests installs them)";
    testsupport::TempFolder folder("sarakiyo_imap");
    const std::string dir = folder.Path();
    const int pop3 = testsupport::FreeLoopbackPort();
    const int imapPort = testsupport::FreeLoopbackPort();
    ASSERT_TRUE(pop3 && imapPort);
    ASSERT_EQ(Script("IMAP_PORT=" + std::to_string(imapPort), "start '" + dir + "' " + std::to_string(pop3) + " alice:secret"), 0);
    // Stops the server however the test ends, a failed ASSERT included. Declared after folder, it
    // is destroyed before it, so the server is stopped while its directory still exists.
    struct Stop {
        std::string dir;
        ~Stop() { Script("", "stop '" + dir + "'"); }
    } stop{dir};
    std::string files;
    for (int i = 1; i <= 23; ++i) {
        const std::string f = folder / ("seed" + std::to_string(i) + ".eml");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the seed script reads it.
        std::ofstream(f, std::ios::binary) << Message("message " + std::to_string(i));
        files += " '" + f + "'";
    }
    ASSERT_EQ(Script("", "seed '" + dir + "' alice" + files), 0);

    Relay relay(imapPort);
    TImapClient client;
    PointAt(client, relay.Port());
    // 23 UIDs in groups of 4 make six commands, five full ones and a last one of 3 (21:23). With
    // at most three unanswered at once, later ones must wait for replies to be read.
    client.StreamUids = 4;
    client.StreamCommands = 3;
    client.OpenMailbox();
    client.SelectFolder("INBOX");
    // The UIDs are listed before the other client deletes anything, so 5 and 17 are still asked
    // for below.
    std::vector<std::uint32_t> uids;
    for (const TImapMessageId& id : client.ListMessages())
        uids.push_back(id.Uid);
    ASSERT_EQ(uids.size(), 23u);

    // Another client expunges UIDs 5 and 17 meanwhile.
    TImapClient other;
    // This client connects to the server directly, so none of its commands appear in the relay's
    // record.
    PointAt(other, imapPort);
    other.OpenMailbox();
    other.SelectFolder("INBOX");
    // Read while all 23 messages exist, these subjects are the reference for what the stream must
    // deliver.
    std::map<std::uint32_t, std::string> all = Subjects(other);
    ASSERT_EQ(all.size(), 23u);
    other.DeleteMessages({5, 17});
    other.Logout();

    client.StartHeaderStream(uids);
    std::vector<std::string> got, expected;
    TIdMessage message;
    // StreamHeader returns false for a UID the server did not answer, written as "-". The UID in
    // front ties each result to its request: a header handed out one place late would turn "5 -"
    // into "5 message 6" and fail the comparison.
    for (const std::uint32_t uid : uids) {
        TImapHeader header;
        got.push_back(std::to_string(uid) + " " + (client.StreamHeader(uid, message, header) ? message.Subject : "-"));
        expected.push_back(std::to_string(uid) + " " + (uid == 5 || uid == 17 ? "-" : all[uid]));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(client.StreamInFlight(), 0u);
    // A command after the stream gets its own reply only if every FETCH reply was read before it.
    client.MoveMessages({2}, "Trash");
    client.Logout();
    // Only the moved message is in the Trash, as the two deleted ones were expunged for good;
    // INBOX keeps 23 - 2 - 1 = 20.
    EXPECT_EQ(MessageFiles(dir + "/mail/alice/.Trash").size(), 1u);
    EXPECT_EQ(MessageFiles(dir + "/mail/alice").size(), 20u);
    const std::string fetch = " (UID BODY.PEEK[HEADER])\r\n";
    // Tags run on without a gap, A4 to A9 for the six fetches, so a command sent twice or out of
    // order would show. The ranges 5:8 and 17:20 still name the expunged UIDs.
    EXPECT_EQ(relay.Sent(), "A1 LOGIN \"alice\" \"secret\"\r\n"
                            "A2 SELECT \"INBOX\"\r\n"
                            "A3 UID FETCH 1:* (UID)\r\n"
                            "A4 UID FETCH 1:4" + fetch + "A5 UID FETCH 5:8" + fetch + "A6 UID FETCH 9:12" + fetch +
                                "A7 UID FETCH 13:16" + fetch + "A8 UID FETCH 17:20" + fetch + "A9 UID FETCH 21:23" +
                                fetch + "A10 UID MOVE 2 \"Trash\"\r\nA11 LOGOUT\r\n");
}

TEST(ImapDovecot, HeadersReadAndTwoMovedToTheTrash)
{
    if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0 ||
        access("/usr/lib/dovecot/imap", X_OK) != 0)
        GTEST_SKIP() << "needs root, dovecot and dovecot-imapd (scripts/setup.sh --tests installs them)";
    const testsupport::TestCertificate cert = testsupport::SelfSigned("localhost", {"localhost", "127.0.0.1"});
    struct Case {
        const char* what;
        bool avoidMove;
        bool tls;
    };
    // Each case gets its own folder, ports and server, so UIDs and counts start afresh.
    for (const Case& c : {Case{"MOVE", false, false}, Case{"COPY, STORE and EXPUNGE", true, false},
                          Case{"MOVE over IMAPS", false, true}}) {
        SCOPED_TRACE(c.what);
        testsupport::TempFolder folder("sarakiyo_imap");
        const std::string dir = folder.Path();
        const int pop3 = testsupport::FreeLoopbackPort();
        const int imapPort = testsupport::FreeLoopbackPort();
        const int secure = testsupport::FreeLoopbackPort();
        ASSERT_TRUE(pop3 && imapPort && secure);
        std::string env = "IMAP_PORT=" + std::to_string(imapPort);
        if (c.tls) {
            std::ofstream(folder / "srv.pem") << cert.certPem;
            std::ofstream(folder / "srv.key") << cert.keyPem;
            // TLS on means POP3S too, on a port of its own.
            env += " IMAPS_PORT=" + std::to_string(secure) +
                   " POP3S_PORT=" + std::to_string(testsupport::FreeLoopbackPort()) + " SSL_CERT='" +
                   (folder / "srv.pem") + "' SSL_KEY='" + (folder / "srv.key") + "'";
        }
        ASSERT_EQ(Script(env, "start '" + dir + "' " + std::to_string(pop3) + " alice:secret"), 0);
        // Runs at the end of each pass of the loop, before that pass's folder is removed.
        struct Stop {
            std::string dir;
            ~Stop() { Script("", "stop '" + dir + "'"); }
        } stop{dir};
        const std::vector<std::string> seeded = {"lunch", "virus attached", "notes", "free money", "minutes"};
        std::string files;
        for (std::size_t i = 0; i < seeded.size(); ++i) {
            const std::string f = folder / ("seed" + std::to_string(i) + ".eml");
            std::ofstream(f, std::ios::binary) << Message(seeded[i]);
            files += " '" + f + "'";
        }
        ASSERT_EQ(Script("", "seed '" + dir + "' alice" + files), 0);

        TImapClient client;
        client.Host = "127.0.0.1";
        client.Port = c.tls ? secure : imapPort;
        if (c.tls)
            client.Tls = {TIdTlsMode::Implicit, folder / "srv.pem", {}};
        client.Username = "alice";
        client.Password = "secret";
        client.ReadTimeout = 20000;
        // The server offers MOVE in every case, as checked below, so this setting alone makes the
        // second case take the COPY, STORE and EXPUNGE way.
        client.AvoidMove = c.avoidMove;
        client.OpenMailbox();
        EXPECT_EQ(client.TlsActive(), c.tls);
        EXPECT_TRUE(client.HasCapability("MOVE") && client.HasCapability("UIDPLUS"));
        const std::vector<TImapFolder> folders = client.ListFolders();
        const auto trash = TImapClient::SpecialFolder(folders, "\\Trash");
        // An ASSERT, since trash is dereferenced further down; an empty result compares unequal to
        // the name and ends the test here.
        ASSERT_EQ(trash, "Trash");
        EXPECT_EQ(TImapClient::SpecialFolder(folders, "\\Junk"), "Junk");

        const TImapSelection inbox = client.SelectFolder("INBOX");
        EXPECT_EQ(inbox.Exists, 5u);
        EXPECT_NE(inbox.UidValidity, 0u);
        // A new mailbox numbers its five messages 1 to 5, so the next UID is 6.
        EXPECT_EQ(inbox.UidNext, 6u);
        const std::map<std::uint32_t, std::string> subjects = Subjects(client);
        std::vector<std::string> expected = seeded;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Values(subjects), expected);
        // Picked by subject, so the test does not depend on which UID a message was given.
        std::vector<std::uint32_t> chosen;
        for (const auto& [uid, subject] : subjects)
            if (subject == "virus attached" || subject == "free money")
                chosen.push_back(uid);
        ASSERT_EQ(chosen.size(), 2u);
        client.MoveMessages(chosen, *trash);

        // INBOX is still selected, so this lists it again and shows that the two are gone from the
        // client's view too.
        EXPECT_EQ(Values(Subjects(client)), (std::vector<std::string>{"lunch", "minutes", "notes"}));
        // Selecting the Trash also makes it the folder that the next Subjects call reads.
        EXPECT_EQ(client.SelectFolder(*trash).Exists, 2u);
        EXPECT_EQ(Values(Subjects(client)), (std::vector<std::string>{"free money", "virus attached"}));
        client.Logout();

        // Maildir keeps the flags in the file name after ":2,"; S is \Seen.
        const std::vector<std::string> left = MessageFiles(dir + "/mail/alice");
        EXPECT_EQ(left.size(), 3u);
        for (const std::string& name : left) {
            // A file without ":2," has no flags yet. The search for S starts at that mark, because
            // the name before it may hold a capital S of its own.
            const std::size_t flags = name.find(":2,");
            EXPECT_TRUE(flags == std::string::npos || name.find('S', flags) == std::string::npos) << name;
        }
        EXPECT_EQ(MessageFiles(dir + "/mail/alice/.Trash").size(), 2u);
    }
}

}  // namespace
