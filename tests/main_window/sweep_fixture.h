/*
 * Runs the sweep against scripted servers and real files without waiting. SetUp moves the process
 * into the test's own folder and swaps in the sleep and clock hooks, so the relative file names
 * used by the helpers and by the tests land in that folder. A test writes its lists, calls Run,
 * ends the server script, then compares memos and files with lines built from the same fixed time.
 * TearDown puts hooks and folder back.
 */
#pragma once
// A shown main window in a fresh working folder, with the pauses and the clock
// replaced so that a run takes no real time and its stamps are known.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/pop3.h"
#include "sweep/deletion_log.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "support/report_lines.h"
#include "support/scripted_pop3_server.h"
#include "support/sweep_files.h"
#include "window_fixture.h"
#include "support/temp_folder.h"

class SweepTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // With a null buffer getcwd allocates the path itself, so TearDown has to free it.
        oldDir_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // The pause is recorded before onPause runs, so a callback finds its own pause in
        // pauses.back() and can act in the middle of a run.
        oldSleep_ = SetSleepImpl([this](unsigned ms) {
            pauses.push_back(ms);
            if (onPause)
                onPause(ms);
        });
        oldClock_ = SetClockImpl([] { return kNow; });
    }
    void TearDown() override
    {
        // The sleep hook captures this fixture and must be gone before the fixture is destroyed.
        SetSleepImpl(oldSleep_);
        SetClockImpl(oldClock_);
        WindowTest::TearDown();
        if (chdir(oldDir_) != 0)
            ADD_FAILURE() << "cannot return to " << oldDir_;
        free(oldDir_);
    }

    static void WriteFile(const std::string& name, const std::string& bytes) { testsupport::WriteFile(name, bytes); }
    static std::string ReadFile(const std::string& name) { return testsupport::ReadFile(name); }
    static bool Exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

    // pop3_list.txt record for the scripted server.
    static std::string Account(const std::string& label, int port, const std::string& user, const std::string& pass)
    {
        return testsupport::AccountRecordText(label, port, user, pass);
    }
    // Overwrites all three lists; without senders, from_list.txt exists but is empty.
    void Lists(const std::string& accounts, const std::string& subjects, const std::string& senders = "")
    {
        WriteFile("pop3_list.txt", accounts);
        WriteFile("subject_list.txt", subjects);
        WriteFile("from_list.txt", senders);
    }

    // The reply to TOP n 0: a header block and the dot line.
    static void Header(testsupport::ScriptedPop3Server& s, int n, const std::string& subject,
                       const std::string& from = "a@b.example")
    {
        testsupport::ScriptHeader(s, n, subject, from);
    }

    void Run() { Form1->CheckAllAccounts(Form1); }
    // The client may still hold the session open (a sweep that ended early).
    bool Finish(testsupport::ScriptedPop3Server& s)
    {
        // Disconnecting comes first, so that the server's script isn't left facing an open
        // session.
        Form1->IdPOP3->Disconnect();
        return s.Finish();
    }

    static std::vector<std::string> Lines(const TMemo* memo)
    {
        std::vector<std::string> out;
        for (int i = 0; i < memo->Lines.Count(); ++i)
            out.push_back(memo->Lines[i]);
        return out;
    }
    static std::string Stamp() { return StampLine(DateTimeText(kNow)); }
    static std::string Received(int n)
    {
        return Sjis("サーバーの受信数:") + std::to_string(n) + Sjis("件 (") + DateTimeText(kNow) + ")";
    }
    static std::string Deleted(int n) { return Sjis("削除件数:") + std::to_string(n) + Sjis("件"); }

    static constexpr std::time_t kNow = 1767323045;
    // Grows across all runs of one test; nothing here clears it.
    std::vector<unsigned> pauses;
    std::function<void(unsigned)> onPause;

private:
    char* oldDir_ = nullptr;
    testsupport::TempFolder temp_{"sarakiyo_sweep"};
    // Initialised from temp_, so it must stay declared after it.
    const std::string dir_ = temp_.Path();
    SleepImpl oldSleep_;
    ClockImpl oldClock_;
};
