// The request a second start on the same folder sends the first window, over
// a real local socket, and what the window does with it.
#include <QCoreApplication>
#include <QLocalServer>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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

TEST(FirstWindow, NameIsPrivateAndPerFolder)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    const std::string a = FirstWindowServerName("/home/u/mail");
    EXPECT_EQ(a.rfind("/run/user/1000/sarakiyo-", 0), 0u) << a;
    EXPECT_EQ(a.find("mail"), std::string::npos);
    EXPECT_NE(a, FirstWindowServerName("/home/u/mail2"));
    EXPECT_EQ(a, FirstWindowServerName("/home/u/mail"));
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(FirstWindowServerName("/home/u/mail").rfind("sarakiyo-" + std::to_string(geteuid()) + "-", 0), 0u);
    if (saved)
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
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
