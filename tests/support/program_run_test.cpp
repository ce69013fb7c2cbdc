// The launcher the tests start the built program with, tried on sh.
#include "support/program_run.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

using testsupport::ProgramRun;
using testsupport::RunProgram;

// More than a pipe holds, each way at once: a launcher that writes all the
// input before reading, or drains one stream before the other, stalls here.
TEST(ProgramRun, InputAndBothStreamsPassWholeWhateverTheirSize)
{
    const std::string input(1 << 20, 'i');
    const ProgramRun run = RunProgram({.argv = {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; cat"},
                                       .input = input});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(run.out == input) << run.out.size();
    EXPECT_TRUE(run.err == std::string(300000, 'e')) << run.err.size();
}

// The base replaces the test's environment; set wins over it and over
// unset; the program is found in the child's PATH; cwd is where it runs.
TEST(ProgramRun, EnvironmentAndFolder)
{
    setenv("SARAKIYO_LAUNCHER_LEAK", "leaked", 1);
    const std::string script = "printf '%s|%s|%s|%s|' \"$A\" \"$B\" \"${C-none}\" \"${SARAKIYO_LAUNCHER_LEAK-none}\"; pwd";
    ProgramRun run = RunProgram({.argv = {"sh", "-c", script},
                                 .base = {{"PATH=/usr/bin:/bin", "A=1", "B=2", "C=3"}},
                                 .unset = {"C", "B"},
                                 .set = {"B=two"},
                                 .cwd = "/usr"});
    EXPECT_EQ(run.out, "1|two|none|none|/usr\n");

    // Without a base, the test's own environment, amended.
    run = RunProgram({.argv = {"sh", "-c", script}, .unset = {"A"}, .set = {"C=three"}});
    EXPECT_EQ(run.out.substr(0, run.out.rfind('|') + 1), "||three|leaked|");
    unsetenv("SARAKIYO_LAUNCHER_LEAK");

    run = RunProgram({.argv = {"sh", "-c", "echo no"}, .base = {{"PATH=/nonexistent"}}});
    EXPECT_EQ(run.status, 127);
    run = RunProgram({.argv = {"/bin/true"}, .cwd = "/nonexistent"});
    EXPECT_EQ(run.status, 126);
}

TEST(ProgramRun, HowItEnded)
{
    ProgramRun run = RunProgram({.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "out\n");
    EXPECT_EQ(run.err, "err\n");

    // The signal goes once the trigger holds, and the run says so.
    const testsupport::TempFolder dir("sarakiyo_launcher");
    const std::string flag = dir / "started";
    int asked = 0;
    run = RunProgram({.argv = {"sh", "-c", "echo before; touch '" + flag + "'; exec sleep 60"},
                      .sendWhen =
                          [&] {
                              ++asked;
                              return access(flag.c_str(), F_OK) == 0;
                          },
                      .signal = SIGTERM});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(run.out, "before\n");
    EXPECT_GT(asked, 0);
}

// Something the program leaves behind keeps the pipes open: the run still
// ends with the program, with what it wrote, not what came after.
TEST(ProgramRun, EndsWithTheProgramNotWhatItLeftRunning)
{
    const ProgramRun run = RunProgram({.argv = {"sh", "-c", "(sleep 3; echo late) & echo done; exit 4"}});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "done\n");
}

}  // namespace
