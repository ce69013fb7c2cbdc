// The request a second start on the same folder sends the first window, over
// a real local socket, and what the window does with it.
#include <QCoreApplication>
#include <QLocalServer>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "forms/first_window.h"
#include "forms/form.h"

namespace {

// Runs ask on another thread (it blocks) while this one runs the message loop.
RaiseAnswer AskWhileServing(const std::string& name, int timeoutMs)
{
    std::future<RaiseAnswer> answer =
        std::async(std::launch::async, [&] { return AskFirstWindowToRaise(name, timeoutMs); });
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return answer.get();
}

std::string TempName(const char* tag)
{
    return ::testing::TempDir() + "sarakiyo-" + tag + "-" + std::to_string(getpid());
}

TEST(FirstWindow, RaiseRequestReachesTheHandlerAndIsAnswered)
{
    const std::string name = TempName("raise");
    TFirstWindowServer server;
    ASSERT_TRUE(server.Listen(name));
    int raised = 0;
    server.OnRaise = [&] { ++raised; };
    EXPECT_EQ(AskWhileServing(name, 5000), RaiseAnswer::Raised);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(AskWhileServing(name, 5000), RaiseAnswer::Raised);
    EXPECT_EQ(raised, 2);
}

// A socket left by a window that died does not stop the next one listening.
TEST(FirstWindow, ListensOverAStaleSocket)
{
    const std::string name = TempName("stale");
    // Bound and closed: the file stays, nobody listens.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_EQ(access(name.c_str(), F_OK), 0);
    TFirstWindowServer server;
    EXPECT_TRUE(server.Listen(name));
}

TEST(FirstWindow, NoWindowAndASilentOne)
{
    EXPECT_EQ(AskWhileServing(TempName("none"), 200), RaiseAnswer::NoWindow);
    const std::string name = TempName("silent");
    QLocalServer silent;  // accepts, never answers
    ASSERT_TRUE(silent.listen(QString::fromStdString(name)));
    EXPECT_EQ(AskWhileServing(name, 300), RaiseAnswer::NoAnswer);
}

// Restores an environment variable when the test ends.
class EnvironmentKept {
public:
    explicit EnvironmentKept(const char* name) : name_(name)
    {
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        value_ = had_ ? value : "";
    }
    ~EnvironmentKept()
    {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string value_;
};

TEST(FirstWindow, NameIsPrivateAndPerFolder)
{
    const EnvironmentKept runtime("XDG_RUNTIME_DIR"), tmpdir("TMPDIR");
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    const std::string a = FirstWindowServerName("/home/u/mail").name;
    EXPECT_EQ(a.rfind("/run/user/1000/sarakiyo-", 0), 0u) << a;
    EXPECT_EQ(a.find("mail"), std::string::npos);
    EXPECT_NE(a, FirstWindowServerName("/home/u/mail2").name);
    EXPECT_EQ(a, FirstWindowServerName("/home/u/mail").name);

    // Without it (or with a relative one): a 0700 folder of our own in $TMPDIR.
    std::string tmp = ::testing::TempDir() + "sarakiyo_tmp_XXXXXX";
    ASSERT_NE(mkdtemp(tmp.data()), nullptr);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    const std::string own = tmp + "/sarakiyo-" + std::to_string(geteuid());
    const FirstWindowSocket made = FirstWindowServerName("/home/u/mail");
    EXPECT_EQ(made.folder.state, PrivateFolder::State::Ready);
    EXPECT_EQ(made.name.rfind(own + "/sarakiyo-", 0), 0u) << made.name;
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Refused, never repaired: each state with no name to use.
    struct Case {
        const char* what;
        std::function<void()> make;
        PrivateFolder::State state;
    };
    const Case cases[] = {
        {"open to others", [&] { chmod(own.c_str(), 0711); }, PrivateFolder::State::OpenToOthers},
        {"another user's", [&] { ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0); }, PrivateFolder::State::OwnedByOther},
        {"a link to ours", [&] {
             ASSERT_EQ(mkdir((own + "-real").c_str(), 0700), 0);
             ASSERT_EQ(symlink((own + "-real").c_str(), own.c_str()), 0);
         }, PrivateFolder::State::NotAFolder},
        {"a file", [&] { close(open(own.c_str(), O_CREAT | O_WRONLY, 0600)); }, PrivateFolder::State::NotAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.state == PrivateFolder::State::OwnedByOther && geteuid() != 0)
            continue;  // only root can give a folder away
        std::system(("rm -rf '" + own + "' '" + own + "-real'").c_str());
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        if (c.state == PrivateFolder::State::NotAFolder)
            rmdir(own.c_str());
        c.make();
        const FirstWindowSocket refused = FirstWindowServerName("/home/u/mail");
        EXPECT_EQ(refused.folder.state, c.state);
        EXPECT_EQ(refused.folder.path, own);
        EXPECT_EQ(refused.name, "");
    }
    std::system(("rm -rf '" + tmp + "'").c_str());
}

// A socket under the name that another user made is not spoken to, and
// told as such rather than as no window.
TEST(FirstWindow, AnotherUsersSocketIsNotSpokenTo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the socket to another user";
    const std::string name = TempName("other");
    QLocalServer other;
    ASSERT_TRUE(other.listen(QString::fromStdString(name)));
    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    EXPECT_EQ(AskWhileServing(name, 2000), RaiseAnswer::HeldByOther);
    EXPECT_FALSE(other.hasPendingConnections());
}

TEST(FirstWindow, BringToFrontShowsAMinimizedForm)
{
    TForm form;
    form.SetBounds(0, 0, 300, 200);
    form.Show();
    form.Widget()->showMinimized();
    ASSERT_TRUE(form.Widget()->isMinimized());
    form.BringToFront();
    EXPECT_FALSE(form.Widget()->isMinimized());
    EXPECT_TRUE(form.Widget()->isVisible());

    TForm hidden;
    hidden.BringToFront();
    EXPECT_TRUE(hidden.Widget()->isVisible());
}

}  // namespace
