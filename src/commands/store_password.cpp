#include "commands/store_password.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/account_lookup.h"
#include "keyring/keyring.h"
#include "platform/ascii.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

// A password longer than this is no line typed or piped by hand.
constexpr std::size_t kMaxPassword = 4096;

// The terminal as it was, put back however the program ends or stops, and
// the quiet settings put in place again when it continues.
volatile sig_atomic_t echoFd = -1;
struct termios echoSaved;
struct termios echoQuiet;

extern "C" void RestoreEchoAndDie(int signal)
{
    if (echoFd >= 0)
        tcsetattr(echoFd, TCSAFLUSH, &echoSaved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The shell gets its echo back while we are stopped; SIGSTOP, unlike a
// SIGTSTP re-raised, stops at once from inside the handler.
extern "C" void RestoreEchoAndStop(int)
{
    const int saved = errno;
    if (echoFd >= 0)
        tcsetattr(echoFd, TCSAFLUSH, &echoSaved);
    kill(getpid(), SIGSTOP);
    errno = saved;
}

// Also after a SIGSTOP from elsewhere: whoever stopped us, `fg` finds the
// password still unseen.
extern "C" void QuietAgain(int)
{
    const int saved = errno;
    if (echoFd >= 0)
        tcsetattr(echoFd, TCSAFLUSH, &echoQuiet);
    errno = saved;
}

void Catch(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT})
        sigaddset(&action.sa_mask, s);
    sigaction(signal, &action, nullptr);
}

class EchoOff {
public:
    explicit EchoOff(int fd)
    {
        struct termios t;
        if (fd < 0 || tcgetattr(fd, &t) != 0)
            return;
        echoSaved = t;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;  // the Enter still moves to the next line
        echoQuiet = t;
        echoFd = fd;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            Catch(s, RestoreEchoAndDie);
        Catch(SIGTSTP, RestoreEchoAndStop);
        Catch(SIGCONT, QuietAgain);
        tcsetattr(fd, TCSAFLUSH, &echoQuiet);
    }
    ~EchoOff()
    {
        if (echoFd < 0)
            return;
        // Held while the terminal is put back, so none of the handlers can
        // turn the echo off again; one that came meanwhile acts after.
        sigset_t held, before;
        sigemptyset(&held);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT})
            sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &before);
        tcsetattr(echoFd, TCSAFLUSH, &echoSaved);
        echoFd = -1;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT})
            ::signal(s, SIG_DFL);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
};

enum class LineRead { Line, End, TooLong, Error };

// One line without its CR LF or LF; the end of input ends a line too.
LineRead ReadLine(int fd, std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LineRead::Error;
        if (n == 0)
            return any ? LineRead::Line : LineRead::End;
        any = true;
        if (c == '\n')
            break;
        if (line.size() == kMaxPassword)
            return LineRead::TooLong;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return LineRead::Line;
}

void Wipe(std::string& s)
{
    explicit_bzero(s.data(), s.size());
    s.clear();
}

int Fail(const std::string& text)
{
    std::fputs(("sarakiyo: " + text + "\n").c_str(), stderr);
    return 1;
}

void Say(int fd, const std::string& text)
{
    if (write(fd, text.data(), text.size()) < 0) {
        // a prompt that did not show changes nothing read
    }
}

std::string_view WithoutTrailingDot(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    return host;
}

// The keyring entry a check looks for: the list's host as the keyring
// matches hosts (ASCII case and one trailing dot aside), its user id in
// UTF-8 exactly.
AccountMatch KeyOf(const std::string& host, const std::string& user)
{
    return [host, user](const AccountRecord& a) {
        const std::string id = IsValidUtf8(a.UserId) ? a.UserId : SjisToUtf8(a.UserId);
        return id == user && ascii::EqualsNoCase(WithoutTrailingDot(a.Host), WithoutTrailingDot(host));
    };
}

// A password no account of a list will ask for is a slip in the host or the
// user: said, though it is stored all the same, when a pop3_list.txt is there
// (here, or in the per-user folder, whose runs use the same keyring) and none
// holds them. With no list anywhere yet there is nothing to compare.
std::string UnlistedText(const std::string& host, const std::string& user, bool japanese)
{
    const AccountMatch matches = KeyOf(host, user);
    std::vector<ListLookup> looks{LookForAccount("", FolderListEncoding(""), matches)};
    if (const std::string other = OtherUserFolder(""); !other.empty())
        looks.push_back(LookForAccount(other, FolderListEncoding(other), matches));
    bool listed = false;
    std::string files;
    for (const ListLookup& look : looks) {
        if (look.found)
            return "";
        listed = listed || look.error == 0;
        files += (files.empty() ? "'" : japanese ? "、'" : ", '") + look.path + "'";
        if (look.error)
            files += (japanese ? " (開けません: " : " (cannot open: ") + OpenProblem(look.error, japanese) + ")";
    }
    if (!listed)
        return "";
    if (japanese)
        return "sarakiyo: pop3_list.txt に " + host + " の " + user + " のアカウントがありません (見たファイル: " + files +
               ")。チェックでは使われないので、ホストとユーザーを確かめてください (パスワードは保存します)\n";
    return "sarakiyo: no account of " + user + " at " + host + " in pop3_list.txt (looked in " + files +
           "); a check will not use this password, so check the host and the user (storing it all the same)\n";
}

}  // namespace

int RunStorePasswordCommand(const std::string& host, const std::string& user, bool japanese)
{
    std::fputs(UnlistedText(host, user, japanese).c_str(), stderr);

    const bool terminal = isatty(0) == 1;
    int fd = 0;
    if (terminal) {
        fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return Fail((japanese ? "端末を開けません: " : "cannot open the terminal: ") + std::string(std::strerror(errno)));
    }
    std::string password, again;
    LineRead read = LineRead::Line;
    {
        const EchoOff quiet(terminal ? fd : -1);
        if (terminal)
            Say(fd, japanese ? host + " の " + user + " のパスワード: " : "Password for " + user + " at " + host + ": ");
        read = ReadLine(fd, password);
        if (terminal && read == LineRead::Line && !password.empty()) {
            Say(fd, japanese ? "もう一度: " : "Again: ");
            read = ReadLine(fd, again);
        }
    }
    if (terminal)
        close(fd);
    const bool same = password == again;
    Wipe(again);
    if (read == LineRead::Error)
        return Fail((japanese ? "パスワードを読めません: " : "cannot read the password: ") + std::string(std::strerror(errno)));
    if (read == LineRead::TooLong)
        return Fail(japanese ? "パスワードが長すぎます (4096 バイトまで)" : "the password is too long (4096 bytes at most)");
    if (read == LineRead::End || password.empty())
        return Fail(japanese ? "パスワードが空なので保存しません" : "the password is empty; nothing stored");
    if (terminal && !same) {
        Wipe(password);
        return Fail(japanese ? "2 回のパスワードが違うので保存しません" : "the two passwords differ; nothing stored");
    }

    std::string detail;
    const KeyringState state =
        KeyringStore({"password", host, std::nullopt, user}, "Sarakiyo: " + user + "@" + host, password, &detail);
    Wipe(password);
    const std::string why = detail.empty() ? "" : " (" + detail + ")";
    switch (state) {
    case KeyringState::Found:
        std::printf(japanese ? "sarakiyo: %s の %s のパスワードをキーリングに保存しました\n"
                             : "sarakiyo: the password of %s at %s is stored in the keyring\n",
                    japanese ? host.c_str() : user.c_str(), japanese ? user.c_str() : host.c_str());
        return 0;
    case KeyringState::NoService:
        return Fail((japanese ? "キーリング (Secret Service) を使えません" : "no keyring (Secret Service) to be reached") + why);
    case KeyringState::NoAnswer:
        return Fail((japanese ? "キーリングが応答しません (" + std::to_string(kKeyringAnswerMs / 1000) + " 秒待ちました)。保存していません"
                              : "the keyring does not answer (waited " + std::to_string(kKeyringAnswerMs / 1000) + " s); nothing stored"));
    case KeyringState::Locked:
        return Fail((japanese ? "キーリングがロックされているので保存できません" : "the keyring is locked; nothing stored") + why);
    case KeyringState::Missing:
    case KeyringState::Failed:
        break;
    }
    return Fail((japanese ? "キーリングに保存できません" : "cannot store in the keyring") + why);
}
