/*
 * Drives a real form through its Qt widget and checks that the form's outer bounds and the
 * widget's client size stay in step. Changes come from two sides: calls on the form, and calls on
 * the widget followed by processEvents, which lets the form take in what the window system
 * reports. The shared fixture form records each proposed and final size, so a test can compare
 * what was asked with what was settled. Sizes on the form include a frame of 8 by 27 pixels; sizes
 * on the widget do not.
 */
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "forms/application.h"
#include "forms/controls.h"
#include "forms/form.h"
#include "forms/status_bar.h"

namespace {

// A form that keeps at least 300 x 200 and records what its events saw.
class SizedForm : public TForm {
public:
    SizedForm()
    {
        // The bounds are set before the handlers exist, so sizing during construction leaves no
        // entry in either list. The client area is then 392 x 273, which is why the bar starts at
        // 273 - 29 = 244.
        SetBounds(0, 0, 400, 300);
        bar = Own<TStatusBar>("StatusBar1", this);
        bar->SetBounds(0, 244, 392, 29);
        bar->SetAlign(alBottom);
        OnCreate = [this](TObject*) { ++creates; };
        OnCanResize = [this](TObject*, int& w, int& h, bool& resize) {
            proposals.push_back({w, h});
            w = std::max(w, 300);
            h = std::max(h, 200);
            resize = true;
        };
        OnResize = [this](TObject*) { resizes.push_back({Width(), Height()}); };
    }
    TStatusBar* bar;
    int creates = 0;
    // Proposals hold the outer size before the handler raises it, resizes the outer size
    // afterwards.
    std::vector<std::pair<int, int>> proposals, resizes;
};

TEST(Form, OuterSizeIncludesTheFixedFrame)
{
    SizedForm f;
    f.Show();
    // Client size is 517 - 8 = 509 by 640 - 27 = 613, and the bar, 29 high, ends up at 613 - 29 =
    // 584.
    f.SetBounds(f.Left(), f.Top(), 517, 640);
    EXPECT_EQ(f.ClientWidth(), 509);
    EXPECT_EQ(f.ClientHeight(), 613);
    EXPECT_EQ(f.Widget()->size(), QSize(509, 613));
    EXPECT_EQ(f.resizes.back(), (std::pair{517, 640}));
    // Bottom-aligned controls follow the client area.
    EXPECT_EQ(f.bar->Top(), 584);
    EXPECT_EQ(f.bar->Width(), 509);
}

TEST(Form, CanResizeAdjustsEveryProposal)
{
    SizedForm f;
    f.Show();
    f.SetBounds(f.Left(), f.Top(), 100, 100);
    EXPECT_EQ(f.proposals.back(), (std::pair{100, 100}));
    EXPECT_EQ(f.Width(), 300);
    EXPECT_EQ(f.Height(), 200);

    // A size change from outside (the window manager) goes the same way.
    f.Widget()->setMinimumSize(0, 0);
    // With the widget's minimum cleared above, Qt lets the small size through to the handler. It
    // arrives as 50 + 8 = 58 by 60 + 27 = 87, is raised to 300 x 200, and goes back to the widget
    // as 292 x 173.
    f.Widget()->resize(50, 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.proposals.back(), (std::pair{58, 87}));
    EXPECT_EQ(f.Width(), 300);
    EXPECT_EQ(f.Height(), 200);
    EXPECT_EQ(f.Widget()->size(), QSize(292, 173));

    f.Widget()->resize(600, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Width(), 608);
    EXPECT_EQ(f.Height(), 527);
    EXPECT_EQ(f.resizes.back(), (std::pair{608, 527}));
}

// A move by the user is the window's place from then on: a resize from the
// window manager or from the program keeps it there.
TEST(Form, KeepsThePlaceTheUserMovedItTo)
{
    SizedForm f;
    f.Show();
    f.Widget()->move(123, 77);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Left(), 123);
    EXPECT_EQ(f.Top(), 77);

    f.Widget()->resize(600, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Width(), 608);
    EXPECT_EQ(f.Widget()->pos(), QPoint(123, 77));

    // Left and Top are passed back as read, so a stale place in the form would move the window
    // here.
    f.SetBounds(f.Left(), f.Top(), 500, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Widget()->pos(), QPoint(123, 77));
    EXPECT_EQ(f.Left(), 123);
    EXPECT_EQ(f.Top(), 77);
}

TEST(Form, ShowCentresAndTellsTheMinimumSize)
{
    SizedForm f;
    f.SetPosition(poScreenCenter);
    f.Show();
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(f.Widget()->minimumSize(), QSize(292, 173));
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(f.Left(), screen.x() + (screen.width() - 400) / 2);
    EXPECT_EQ(f.Top(), screen.y() + (screen.height() - 300) / 2);
}

TEST(Form, CreateFormFiresOnCreateOnceAfterConstruction)
{
    SizedForm* f = nullptr;
    Application->CreateForm(f);
    ASSERT_NE(f, nullptr);
    // The handler is assigned inside the constructor, so a count of 1 means the event fired after
    // that.
    EXPECT_EQ(f->creates, 1);
    EXPECT_EQ(Application->MainForm(), f);
    Application->DestroyForm(f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(Form, CloseQueryMayRefuse)
{
    SizedForm f;
    f.SetCaption("Sarakiyo");
    EXPECT_EQ(f.Widget()->windowTitle(), "Sarakiyo");
    // Captured by reference, so one handler refuses the first two closes and permits the third.
    bool allow = false;
    f.OnCloseQuery = [&](TObject*, bool& canClose) { canClose = allow; };
    f.Show();
    f.Close();
    EXPECT_TRUE(f.Widget()->isVisible());
    // The window manager's close request takes the same way.
    QCoreApplication::postEvent(f.Widget(), new QCloseEvent);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.Visible());
    allow = true;
    f.Close();
    EXPECT_FALSE(f.Widget()->isVisible());
    EXPECT_FALSE(f.Visible());
}

}  // namespace
