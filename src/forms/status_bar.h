#pragma once
// Status bar with panels side by side, each of a fixed width; the last
// panel's text may run on into the room to its right.
#include <string>
#include <vector>

#include "forms/component.h"

class TStatusBar;

class TStatusPanel {
public:
    const std::string& Text() const { return text_; }
    void SetText(const std::string& text);
    int Width() const { return width_; }
    void SetWidth(int width);

private:
    friend class TStatusBar;
    TStatusBar* bar_ = nullptr;
    int index_ = 0;
    std::string text_;
    int width_ = 50;
};

class TStatusBar : public TControl {
public:
    explicit TStatusBar(TWinControl* parent);
    ~TStatusBar() override;
    TStatusPanel& AddPanel(int width);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    TStatusPanel& Panels(int i) { return *panels_[static_cast<std::size_t>(i)]; }
    const TStatusPanel& Panels(int i) const { return *panels_[static_cast<std::size_t>(i)]; }
    // Invalidates and repaints at once.
    void Repaint();
    void SetBounds(int left, int top, int width, int height) override;

private:
    friend class TStatusPanel;
    void PlacePanels();
    void ShowPanelText(int index);

    std::vector<std::unique_ptr<TStatusPanel>> panels_;
    std::vector<QWidget*> labels_;
};
