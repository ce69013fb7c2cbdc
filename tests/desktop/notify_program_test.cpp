// The built program with [window] notify = true, as a user starts it on a
// desktop: its first run, which deletes in two accounts, reaches the
// desktop's notification service (a fake on a private session bus) as one
// notification.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "platform/sjis.h"
#include "program.h"
#include "support/scripted_pop3_server.h"
#include "support/session_bus.h"
#include "support/sweep_files.h"
#include "support/temp_folder.h"

namespace {

using testprogram::Program;

// Both accounts share one scripted server and one bus, so the two mailbox runs must end in a
// single message whose total and per-account counts match the scripted deletions.
TEST(NotifyProgram, ARunThatDeletedSendsOneNotification)
{
    testsupport::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Error().empty()) << bus.Error();
    ASSERT_TRUE(bus.StartNotificationService(SARAKIYO_SOURCE_DIR)) << bus.Error();

    testsupport::ScriptedPop3Server server;
    // The replies are played in order, so alice's session has to come first, as her record does in
    // pop3_list.txt; Accept ends her part and bob's login follows on a new connection.
    server.Login("alice", "pw").Expect("STAT").Send("+OK 1 100");
    testsupport::ScriptHeader(server, 1, "virus", "a@b.example");
    server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK").Accept();
    server.Login("bob", "pw").Expect("STAT").Send("+OK 2 200");
    testsupport::ScriptHeader(server, 1, "virus", "a@b.example");
    // "virus too" is expected to be deleted as well, so the listed word "virus" has to match as
    // part of a longer subject.
    testsupport::ScriptHeader(server, 2, "virus too", "a@b.example");
    server.Expect("DELE 1").Send("+OK").Expect("DELE 2").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();

    const testsupport::TempFolder temp("sarakiyo_notify");
    const std::string folder = temp.Path();
    testsupport::WriteFile(folder + "/pop3_list.txt",
                           testsupport::AccountRecordText(Sjis("会社"), server.Port(), "alice", "pw") +
                               testsupport::AccountRecordText(Sjis("自宅"), server.Port(), "bob", "pw"));
    testsupport::WriteFile(folder + "/subject_list.txt", "virus\n");
    // With no sender listed, only the subject rule can account for the deletions.
    testsupport::WriteFile(folder + "/from_list.txt", "");
    testsupport::WriteFile(folder + "/sarakiyo.toml", "[window]\nstart_checking = true\nnotify = true\n");
    {
        Program window(folder + "/window", {folder},
                       {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "HOME=" + folder, "PATH=/usr/bin:/bin",
                        "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
        // Two accounts, each followed by the run's 5 s pause.
        for (int i = 0; i < 300 && bus.Notifications().empty() && window.Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // An ASSERT, because the next line indexes the first notification.
        ASSERT_EQ(bus.Notifications().size(), 1u) << window.Err();
        const nlohmann::json n = nlohmann::json::parse(bus.Notifications()[0]);
        EXPECT_EQ(n["app"], "Sarakiyo");
        EXPECT_EQ(n["summary"], "迷惑メールを削除しました");
        // One message from alice's mailbox and two from bob's: 1 + 2 = 3.
        EXPECT_EQ(n["body"], "3 通削除しました: 会社 1, 自宅 2");
        EXPECT_TRUE(window.Running());
    }
    EXPECT_TRUE(server.Finish());
    // Counted again after the window's scope has ended, since the wait loop stops at the first
    // notification and would miss a later second one.
    EXPECT_EQ(bus.Notifications().size(), 1u);
}

}  // namespace
