#pragma once
// A throwaway Dovecot with one mailbox of realistic messages, every tenth
// carrying a marker subject, for the link benchmark; over POP3, and over
// IMAP too when asked (Trash and Junk made on first use). Needs root.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forms/application.h"
#include "main_window/unit1.h"
#include "platform/sjis.h"
#include "realistic_mail.h"
#include "support/free_port.h"

namespace benchbox {

namespace fs = std::filesystem;
inline const char kUser[] = "alice";
inline const char kPass[] = "secret";

inline std::string Source(const std::string& path) { return std::string(SARAKIYO_SOURCE_DIR) + "/" + path; }

[[noreturn]] inline void Die(const std::string& what)
{
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// What a shell command wrote to its standard output; the bench ends where it failed.
inline std::string CommandOutput(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        Die("popen");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (pclose(p) != 0)
        Die("failed: " + command + "\n" + out.substr(0, 2000));
    return out;
}

// The account line of --check --json: how many it deleted (or moved).
inline int JsonDeleted(const std::string& out)
{
    const std::size_t at = out.find("\"type\":\"account\"");
    const std::size_t deleted = out.find("\"deleted\":", at);
    if (at == std::string::npos || deleted == std::string::npos)
        Die("sarakiyo --check said: " + out.substr(0, 300));
    return std::atoi(out.c_str() + deleted + 10);
}

// The marker subject word: the messages carrying it are the tenth ones, and
// the subject table's last entry matches it after decoding.
inline const std::string& MarkerText()
{
    static const std::string text = Sjis("未承諾広告※");
    return text;
}
inline const std::string& MarkerWord()
{
    static const std::string word = realistic::EncodedWordB(MarkerText());
    return word;
}

// A whole message file: the usual header lines around the realistic ones,
// folded values written as continuation lines, a short body.
inline std::string MessageFile(realistic::XorShift& rng, int n, bool marked)
{
    realistic::RawHeader h = realistic::MakeRawHeader(rng);
    if (marked)
        h.subject = MarkerWord() + " " + realistic::EncodedWordB(realistic::JapaneseSubject(rng));
    std::string subject = h.subject;
    for (std::size_t at = 0; (at = subject.find('\n', at)) != std::string::npos; at += 3)
        subject.replace(at, 1, "\r\n ");
    const std::string id = std::to_string(n) + "." + std::to_string(rng.Next(1000000));
    std::string m;
    m += "Return-Path: <bounce-" + id + "@mail.example.net>\r\n";
    m += "Received: from mail.example.net (mail.example.net [192.0.2." + std::to_string(rng.Next(250)) +
         "])\r\n\tby mx.example.jp (Postfix) with ESMTP id " + id + "\r\n\tfor <alice@example.jp>; Mon, 1 Jan 2024 10:00:00 +0900\r\n";
    m += "Message-ID: <" + id + "@mail.example.net>\r\n";
    m += "Date: Mon, 1 Jan 2024 10:" + std::to_string(10 + rng.Next(50)) + ":00 +0900\r\n";
    m += "From: " + h.from + "\r\n";
    m += "To: alice@example.jp\r\n";
    m += "Subject: " + subject + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: " + h.contentType + "\r\n";
    m += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    for (int i = 0; i < 20; ++i)
        m += "This is line " + std::to_string(i) + " of the body, which a sweep never reads.\r\n";
    return m;
}

class Dovecot {
public:
    explicit Dovecot(bool imap = false)
    {
        char tmpl[] = "/tmp/sarakiyo_bench_XXXXXX";
        if (!mkdtemp(tmpl))
            Die("mkdtemp");
        dir_ = tmpl;
        port_ = testsupport::FreeLoopbackPort();
        std::string env;
        if (imap) {
            imapPort_ = testsupport::FreeLoopbackPort();
            env = "IMAP_PORT=" + std::to_string(imapPort_) + " ";
        }
        if (Script("start '" + dir_ + "' " + std::to_string(port_) + " " + kUser + ":" + kPass, env) != 0)
            Die("dovecot did not start");
        const passwd* pw = getpwnam("nobody");
        const group* gr = getgrnam("nogroup");
        if (!pw || !gr)
            Die("no user nobody or group nogroup");
        uid_ = pw->pw_uid;
        gid_ = gr->gr_gid;
    }
    ~Dovecot()
    {
        Script("stop '" + dir_ + "'");
        fs::remove_all(dir_);
    }
    int Port() const { return port_; }
    int ImapPort() const { return imapPort_; }  // 0: no IMAP

    // Adds messages to the mailbox as files named after first + their index.
    void Add(const std::vector<std::string>& messages, int first) const
    {
        const fs::path box = fs::path(dir_) / "mail" / kUser;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "1700000001.%06zu.bench", first + i + 1);
            const fs::path file = box / "new" / name;
            std::ofstream(file, std::ios::binary) << messages[i];
            if (chown(file.c_str(), uid_, gid_) != 0)
                Die("chown");
        }
    }
    // The server deletes after a QUIT that no client waits for: wait until
    // count messages are left, and none of them marked.
    void WaitFor(int count) const
    {
        std::pair<int, int> now = Remaining();
        for (int i = 0; i < 400 && (now.first != count || now.second != 0); ++i) {
            usleep(50000);
            now = Remaining();
        }
        if (now.first != count || now.second != 0)
            Die("mailbox holds " + std::to_string(now.first) + " (" + std::to_string(now.second) + " marked), expected " +
                std::to_string(count));
    }

    // Replaces the mailbox (and Dovecot's index of it) by these messages.
    void Seed(const std::vector<std::string>& messages) const
    {
        const fs::path box = fs::path(dir_) / "mail" / kUser;
        // Dovecot may still be writing its index after the last session.
        for (int attempt = 0;; ++attempt) {
            std::error_code ec;
            fs::remove_all(box, ec);
            if (!ec)
                break;
            if (attempt == 50)
                Die("cannot empty the mailbox: " + ec.message());
            usleep(100000);
        }
        for (const char* sub : {"new", "cur", "tmp"})
            fs::create_directories(box / sub);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "1700000000.%06zu.bench", i + 1);
            std::ofstream(box / "new" / name, std::ios::binary) << messages[i];
        }
        for (const auto& entry : fs::recursive_directory_iterator(box))
            if (chown(entry.path().c_str(), uid_, gid_) != 0)
                Die("chown");
        if (chown(box.c_str(), uid_, gid_) != 0)
            Die("chown");
    }

    // Messages left, and how many of them carry the marker; in the Inbox,
    // or in the folder named (".Trash": the maildir++ name).
    std::pair<int, int> Remaining(const std::string& folder = "") const
    {
        int left = 0, marked = 0;
        const fs::path box = fs::path(dir_) / "mail" / kUser / folder;
        for (const char* sub : {"new", "cur"}) {
            if (!fs::is_directory(box / sub))
                continue;
            for (const auto& entry : fs::directory_iterator(box / sub)) {
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string text{std::istreambuf_iterator<char>(in), {}};
                ++left;
                marked += text.find(MarkerWord()) != std::string::npos;
            }
        }
        return {left, marked};
    }

private:
    static int Script(const std::string& args, const std::string& env = "")
    {
        return std::system((env + Source("scripts/dovecot.sh") + " " + args).c_str());
    }
    std::string dir_;
    int port_ = 0;
    int imapPort_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

inline std::vector<std::string> Mailbox(int count, int seed = 0)
{
    realistic::XorShift rng;
    rng.s ^= static_cast<std::uint64_t>(seed);
    std::vector<std::string> messages;
    for (int n = 1; n <= count; ++n)
        messages.push_back(MessageFile(rng, n + seed, n % 10 == 0));
    return messages;
}

inline void CreateWindow()
{
    Application->SetTitle("Sarakiyo");
    Application->CreateForm(Form1);
    Form1->Show();
    Application->ProcessMessages();
}

// 1000 subject strings (the marker last) and 1000 sender strings in the list
// files a check run reads.
inline void WritePatternFiles()
{
    realistic::XorShift rng;
    rng.s ^= 77;
    std::string subjects, senders;
    for (int i = 0; i < kMaxPatterns - 1; ++i)
        subjects += realistic::SubjectPattern(rng) + "\n";
    subjects += MarkerText() + "\n";
    for (int i = 0; i < kMaxPatterns; ++i)
        senders += realistic::SenderPattern(rng) + "\n";
    std::ofstream("subject_list.txt", std::ios::binary) << subjects;
    std::ofstream("from_list.txt", std::ios::binary) << senders;
}

}  // namespace benchbox
