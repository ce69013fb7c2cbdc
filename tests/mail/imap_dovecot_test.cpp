// Against a real Dovecot IMAP server on loopback: the folders found by their
// special use, the headers of the seeded messages, two of them moved to the
// Trash by MOVE and by COPY, STORE and EXPUNGE, over plain IMAP and IMAPS;
// the rest stay unread (\Seen is never set by reading headers).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/imap.h"
#include "support/free_port.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace {

int Script(const std::string& env, const std::string& args)
{
    return std::system((env + " " + SARAKIYO_SOURCE_DIR "/scripts/dovecot.sh " + args).c_str());
}

// Names of the message files of a maildir folder (new/ and cur/).
std::vector<std::string> MessageFiles(const std::string& maildir)
{
    std::vector<std::string> names;
    for (const char* sub : {"/new", "/cur"}) {
        DIR* d = opendir((maildir + sub).c_str());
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
    client.FetchHeaders(uids, message, [&](const TImapHeader& h, TIdMessage& m) { subjects[h.Uid] = m.Subject; });
    return subjects;
}

std::vector<std::string> Values(const std::map<std::uint32_t, std::string>& subjects)
{
    std::vector<std::string> out;
    for (const auto& [uid, subject] : subjects)
        out.push_back(subject);
    std::sort(out.begin(), out.end());
    return out;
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
        client.AvoidMove = c.avoidMove;
        client.OpenMailbox();
        EXPECT_EQ(client.TlsActive(), c.tls);
        EXPECT_TRUE(client.HasCapability("MOVE") && client.HasCapability("UIDPLUS"));
        const std::vector<TImapFolder> folders = client.ListFolders();
        const auto trash = TImapClient::SpecialFolder(folders, "\\Trash");
        ASSERT_EQ(trash, "Trash");
        EXPECT_EQ(TImapClient::SpecialFolder(folders, "\\Junk"), "Junk");

        const TImapSelection inbox = client.SelectFolder("INBOX");
        EXPECT_EQ(inbox.Exists, 5u);
        EXPECT_NE(inbox.UidValidity, 0u);
        EXPECT_EQ(inbox.UidNext, 6u);
        const std::map<std::uint32_t, std::string> subjects = Subjects(client);
        std::vector<std::string> expected = seeded;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Values(subjects), expected);
        std::vector<std::uint32_t> chosen;
        for (const auto& [uid, subject] : subjects)
            if (subject == "virus attached" || subject == "free money")
                chosen.push_back(uid);
        ASSERT_EQ(chosen.size(), 2u);
        client.MoveMessages(chosen, *trash);

        EXPECT_EQ(Values(Subjects(client)), (std::vector<std::string>{"lunch", "minutes", "notes"}));
        EXPECT_EQ(client.SelectFolder(*trash).Exists, 2u);
        EXPECT_EQ(Values(Subjects(client)), (std::vector<std::string>{"free money", "virus attached"}));
        client.Logout();

        // Maildir keeps the flags in the file name after ":2,"; S is \Seen.
        const std::vector<std::string> left = MessageFiles(dir + "/mail/alice");
        EXPECT_EQ(left.size(), 3u);
        for (const std::string& name : left) {
            const std::size_t flags = name.find(":2,");
            EXPECT_TRUE(flags == std::string::npos || name.find('S', flags) == std::string::npos) << name;
        }
        EXPECT_EQ(MessageFiles(dir + "/mail/alice/.Trash").size(), 2u);
    }
}

}  // namespace
