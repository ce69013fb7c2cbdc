#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "window_fixture.h"

namespace {

// Counts runs and lets a test act while one is in progress.
class SchedulingTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Form1->RunStartHook = [this](TObject*) {
            ++runs;
            intervalDuringRun.push_back(Form1->Timer1->Interval());
            if (duringRun)
                duringRun();
            EXPECT_TRUE(Form1->RunInProgress());
        };
    }

    QLineEdit* ComboEdit() { return static_cast<QComboBox*>(Form1->ComboBox1->Widget())->lineEdit(); }
    // Replaces the combo box text keystroke by keystroke, as a user would.
    void Type(const char* text)
    {
        QTest::keyClick(ComboEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(ComboEdit(), Qt::Key_Backspace);
        QTest::keyClicks(ComboEdit(), text);
    }
    void Choose(int item) { static_cast<QComboBox*>(Form1->ComboBox1->Widget())->setCurrentIndex(item); }
    void Tick() { Form1->Timer1->ExpireForTest(); }
    void ExpectOn(bool on)
    {
        EXPECT_EQ(Form1->Checking, on);
        EXPECT_EQ(Form1->Button1->Caption(), on ? Sjis("チェック停止") : Sjis("チェック開始"));
    }
    void ExpectTimer(std::uint32_t ms)
    {
        EXPECT_EQ(Form1->Timer1->Interval(), ms);
        EXPECT_EQ(Form1->Timer1->Running(), ms != 0);
    }

    int runs = 0;
    std::vector<std::uint32_t> intervalDuringRun;
    std::function<void()> duringRun;
};

TEST_F(SchedulingTest, StartRunsAtOnceThenEveryPeriodAndStopEndsIt)
{
    Form1->Button1->Click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(intervalDuringRun[0], 0u);   // the timer waits for the run to end
    ExpectOn(true);
    ExpectTimer(600000);
    Tick();
    EXPECT_EQ(runs, 2);
    ExpectTimer(600000);

    Form1->Button1->Click();
    ExpectOn(false);
    ExpectTimer(0);
    Form1->Timer1Timer(Form1->Timer1);
    EXPECT_EQ(runs, 2);
}

TEST_F(SchedulingTest, TicksWhileOffDoNothing)
{
    ExpectTimer(600000);
    Tick();
    Tick();
    EXPECT_EQ(runs, 0);
    ExpectOn(false);
}

// A number that gives no period: one run at once and no timer, although the
// button reads "stop"; a later valid change runs and sets the period.
TEST_F(SchedulingTest, StartWithoutAPeriod)
{
    for (const char* text : {"0", "abc", "", "-1", "100000"}) {
        SCOPED_TRACE(text);
        Form1->ComboBox1->SetText(text);
        runs = 0;
        Form1->Button1->Click();
        EXPECT_EQ(runs, 1);
        ExpectOn(true);
        ExpectTimer(0);
        Form1->Button1->Click();
    }
    Form1->ComboBox1->SetText("20000");   // beyond the combo box range, yet it fits 32 bits
    Form1->Button1->Click();
    ExpectTimer(1200000000);

    Form1->ComboBox1->SetText("abc");
    Form1->Button1->Click();
    Form1->Button1->Click();
    ExpectTimer(0);
    runs = 0;
    Type("5");
    EXPECT_EQ(runs, 1);
    ExpectTimer(300000);
}

TEST_F(SchedulingTest, ChangesWhileOffSetThePeriodWithoutRuns)
{
    Choose(14);
    EXPECT_EQ(Form1->ComboBox1->Text(), "180");
    ExpectTimer(10800000);
    // A change that leaves a number out of range or no number: the timer
    // keeps its interval.
    const struct {
        const char* before;
        const char* key;
    } changes[] = {{"1200", "0"}, {"", "0"}, {"x", "1"}, {"-", "5"}};
    for (const auto& c : changes) {
        SCOPED_TRACE(std::string(c.before) + c.key);
        Form1->ComboBox1->SetText(c.before);
        ComboEdit()->end(false);
        QTest::keyClicks(ComboEdit(), c.key);
        ExpectTimer(10800000);
    }
    Form1->ComboBox1->SetText("1199");
    ComboEdit()->end(false);
    QTest::keyClicks(ComboEdit(), "9");
    ExpectTimer(719940000);
    EXPECT_EQ(runs, 0);

    // A later start reads the number again.
    Type("15x");
    ExpectTimer(900000);
    Form1->Button1->Click();
    EXPECT_EQ(runs, 1);
    ExpectTimer(900000);
}

TEST_F(SchedulingTest, TypingWhileOnRunsOnEveryValidKeystroke)
{
    Form1->Button1->Click();
    runs = 0;
    Type("120");
    EXPECT_EQ(runs, 3);   // 1, 12 and 120
    EXPECT_EQ(intervalDuringRun.back(), 0u);
    ExpectTimer(7200000);
    ExpectOn(true);
}

TEST_F(SchedulingTest, StopClickDuringTheFirstRun)
{
    duringRun = [this] {
        Form1->Button1->Click();
        ExpectOn(false);
        ExpectTimer(0);
    };
    Form1->Button1->Click();
    EXPECT_EQ(runs, 1);
    ExpectOn(false);
    // The starting handler still sets the period; its ticks are ignored.
    ExpectTimer(600000);
    duringRun = nullptr;
    Tick();
    EXPECT_EQ(runs, 1);
}

// Requests that arrive during a run are dropped; the rest of each handler
// behaves as usual.
TEST_F(SchedulingTest, RequestsDuringARunNeverStartASecondRun)
{
    int depth = 0, deepest = 0;
    duringRun = [&] {
        deepest = std::max(deepest, ++depth);
        if (runs == 1) {
            Form1->Timer1Timer(Form1->Timer1);   // a tick while checking is on
            Choose(11);                // valid change: no run, but the period is set
            EXPECT_EQ(Form1->ComboBox1->Text(), "30");
            ExpectTimer(1800000);
            Form1->Button1->Click();   // stop ...
            Form1->Button1->Click();   // ... and start again
            ExpectOn(true);
            ExpectTimer(1800000);
        }
        --depth;
    };
    Form1->Button1->Click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(Form1->RunInProgress());
    ExpectOn(true);
    // The period follows the number changed during the run, not the one
    // read before it.
    ExpectTimer(1800000);
    Tick();
    EXPECT_EQ(runs, 2);
}

}  // namespace
