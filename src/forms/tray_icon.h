#pragma once
// The program's icon in the desktop's tray (a StatusNotifier or XEmbed
// host): a picture, a tooltip, a click and a menu. Its state is kept as
// members; the Qt icon shows it only while visible and a tray is there.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/component.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

enum class TrayPicture { Idle, Checking, Failure };

// One entry of the icon's menu.
class TTrayMenuItem : public TComponent {
public:
    TTrayMenuItem();
    ~TTrayMenuItem() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    TNotifyEvent OnClick;
    // Chooses the entry as the user does.
    void Click();

private:
    friend class TTrayIcon;
    QAction* action_;
    std::string caption_;
    bool enabled_ = true;
};

class TTrayIcon : public TComponent {
public:
    TTrayIcon();
    ~TTrayIcon() override;

    // Whether the desktop has a tray to show the icon in.
    static bool SystemTrayAvailable();
    // Test seam: the answer SystemTrayAvailable gives; nullopt asks Qt again.
    static void SetSystemTrayAvailableForTest(std::optional<bool> available);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);
    TrayPicture Picture() const { return picture_; }
    void SetPicture(TrayPicture picture);

    // Entries appear in the menu in the order they are added.
    TTrayMenuItem* AddMenuItem(const std::string& name, const std::string& caption);
    const std::vector<TTrayMenuItem*>& MenuItems() const { return items_; }

    // A click on the icon itself (the menu opens with the other button).
    TNotifyEvent OnClick;
    void Click();

    // The Qt icon while shown (test hook); null otherwise.
    QSystemTrayIcon* ShownIcon() const { return icon_.get(); }

private:
    void ShowPicture();

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::vector<TTrayMenuItem*> items_;
    bool visible_ = false;
    std::string hint_;
    TrayPicture picture_ = TrayPicture::Idle;
};
