// The tray icon's state without a tray: the pictures start from the
// application's icon and differ by state, and the menu fires its entries.
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "forms/tray_icon.h"

namespace {

class TrayIconTest : public ::testing::Test {
protected:
    // The override is static and outlives a single tray object, so each test sets it and TearDown
    // withdraws it with nullopt.
    void SetUp() override { TTrayIcon::SetSystemTrayAvailableForTest(true); }
    void TearDown() override { TTrayIcon::SetSystemTrayAvailableForTest(std::nullopt); }
};

// Renders what the tray shows right now. The tray must be visible first, as ShownIcon is null
// while it is hidden.
QImage Shown(TTrayIcon& tray, TrayPicture picture)
{
    tray.SetPicture(picture);
    return tray.ShownIcon()->icon().pixmap(32, 32).toImage();
}

TEST_F(TrayIconTest, EachStateHasAPictureOfItsOwn)
{
    TTrayIcon tray;
    tray.SetVisible(true);
    ASSERT_NE(tray.ShownIcon(), nullptr);
    const QImage idle = Shown(tray, TrayPicture::Idle);
    const QImage checking = Shown(tray, TrayPicture::Checking);
    const QImage failure = Shown(tray, TrayPicture::Failure);
    ASSERT_FALSE(idle.isNull());
    // Converted to the same pixel format because images of different formats may compare unequal
    // even when they look alike.
    EXPECT_EQ(idle, QImage(":/sarakiyo/icons/sarakiyo-32.png").convertToFormat(idle.format()));
    EXPECT_NE(idle, checking);
    EXPECT_NE(idle, failure);
    EXPECT_NE(checking, failure);
    EXPECT_EQ(tray.Picture(), TrayPicture::Failure);

    // The hint is held as Shift_JIS bytes and becomes Unicode only in the tooltip, so Hint gives
    // back the bytes unchanged after hiding.
    tray.SetHint("Sarakiyo\n\x8e\xf3\x90\x4d");  // 受信
    EXPECT_EQ(tray.ShownIcon()->toolTip(), QString::fromUtf8("Sarakiyo\n受信"));
    tray.SetVisible(false);
    EXPECT_EQ(tray.ShownIcon(), nullptr);
    EXPECT_EQ(tray.Hint(), "Sarakiyo\n\x8e\xf3\x90\x4d");  // kept for the next show
}

TEST_F(TrayIconTest, MenuEntriesFireOnlyWhenEnabled)
{
    TTrayIcon tray;
    int starts = 0, quits = 0, clicks = 0;
    TTrayMenuItem* start = tray.AddMenuItem("Start", "start");
    start->OnClick = [&](TObject*) { ++starts; };
    TTrayMenuItem* quit = tray.AddMenuItem("Quit", "quit");
    quit->OnClick = [&](TObject*) { ++quits; };
    tray.OnClick = [&](TObject*) { ++clicks; };
    tray.SetVisible(true);
    QMenu* menu = tray.ShownIcon()->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    // The visible text is the second argument of AddMenuItem, not the first.
    EXPECT_EQ(menu->actions()[0]->text(), "start");
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    // Quit has fired once by now. Once disabled, neither the menu action nor a direct Click may
    // reach the handler, so the count stays at 1.
    quit->SetEnabled(false);
    menu->actions()[1]->trigger();
    quit->Click();
    // The signal is emitted by hand, since no desktop is there to send it. Only the Trigger reason
    // adds to clicks.
    emit tray.ShownIcon()->activated(QSystemTrayIcon::Trigger);
    emit tray.ShownIcon()->activated(QSystemTrayIcon::Context);  // the menu opens; no click
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(menu->actions()[1]->isEnabled());
}

}  // namespace
