#include <QPushButton>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "forms/application.h"
#include "forms/controls.h"
#include "platform/sjis.h"

namespace {

struct Shown {
    std::string caption, text;
};

// Collects what the exception display would show instead of opening a box.
class ExceptionDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application->SetTitle("Sarakiyo");
        old_ = Application->SetMessageBox([this](const std::string& c, const std::string& t) { shown.push_back({c, t}); });
    }
    void TearDown() override { Application->SetMessageBox(std::move(old_)); }
    std::vector<Shown> shown;

private:
    TApplication::MessageBoxFn old_;
};

TEST_F(ExceptionDisplayTest, MessageGetsFullStopUnlessItEndsInOne)
{
    const struct {
        std::string message, text;
    } cases[] = {
        {"Connect timed out", "Connect timed out."},
        {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
        {"Socket Error # 111\r\nConnection refused", "Socket Error # 111\r\nConnection refused."},
        {Sjis("'x' は整数ではありません"), Sjis("'x' は整数ではありません") + "."},
        {"", "."},
    };
    for (const auto& c : cases) {
        shown.clear();
        Application->ShowException(Exception(c.message));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "Sarakiyo");
        EXPECT_EQ(shown[0].text, c.text);
    }
}

// A handler's exception reaches the display through the message loop, which
// then goes on; a thrown object that is no Exception shows an empty message.
TEST_F(ExceptionDisplayTest, HandlerExceptionsAreShownAndProcessingGoesOn)
{
    TForm form;
    TButton* button = form.Own<TButton>("Button1", &form);
    int clicks = 0;
    button->OnClick = [&](TObject*) {
        if (++clicks == 1)
            throw Exception("boom");
        throw std::runtime_error("not ours");
    };
    static_cast<QPushButton*>(button->Widget())->click();
    static_cast<QPushButton*>(button->Widget())->click();
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "boom.");
    EXPECT_EQ(shown[1].text, ".");
    EXPECT_EQ(shown[1].caption, "Sarakiyo");
}

}  // namespace

namespace {

// A worker's events reach the window's thread in the order posted, only once
// the loop runs, and what one throws is shown like any handler's.
TEST_F(ExceptionDisplayTest, PostFromThreadRunsOnTheWindowsThread)
{
    const std::thread::id window = std::this_thread::get_id();
    std::vector<int> ran;
    std::vector<std::thread::id> on;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            Application->PostFromThread([&, i] {
                ran.push_back(i);
                on.push_back(std::this_thread::get_id());
            });
        Application->PostFromThread([] { throw Exception("Worker failed"); });
    });
    worker.join();
    EXPECT_TRUE(ran.empty());  // nothing runs on the worker
    for (int i = 0; i < 100 && shown.empty(); ++i)
        Application->ProcessMessages();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(on, std::vector<std::thread::id>(3, window));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Worker failed.");
}

}  // namespace
