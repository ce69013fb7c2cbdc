#pragma once
// The form: a top-level window. Its Width and Height are outer sizes that
// include a fixed frame of 8 x 27 px, whatever the window manager draws, so
// the client area is always (Width - 8) x (Height - 27). Left and Top are
// where the window is: where the program placed it, or where the user moved it.
#include <functional>
#include <string>
#include <vector>

#include "forms/component.h"

class FormWindow;

using TCanResizeEvent = std::function<void(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

enum TPosition { poDesigned, poScreenCenter };

class TForm : public TWinControl {
public:
    static constexpr int kFrameWidth = 8;
    static constexpr int kFrameHeight = 27;

    TForm();
    ~TForm() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    int ClientWidth() const { return Width() - kFrameWidth; }
    int ClientHeight() const { return Height() - kFrameHeight; }
    // Outer bounds; OnCanResize may change the proposed size first.
    void SetBounds(int left, int top, int width, int height) override;
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    // Font families in order of preference, and the character height in pixels.
    void SetFont(const std::vector<std::string>& families, int pixelHeight);

    void Show();
    // Shows the window, out of the taskbar when minimized, above the others
    // and with the focus: a second start on the same folder asks for this.
    void BringToFront();
    void SetVisible(bool visible) override;
    bool Minimized() const;
    // Asks the window to close; OnCloseQuery may refuse.
    void Close();

    // Fired once the whole object is constructed (by TApplication::CreateForm).
    TNotifyEvent OnCreate;
    // Called with the proposed outer size before every size change.
    TCanResizeEvent OnCanResize;
    // Fired after every size change, and once when the window first appears.
    TNotifyEvent OnResize;
    TCloseQueryEvent OnCloseQuery;

    void AfterConstruction();

private:
    friend class FormWindow;
    void WindowResized(int clientWidth, int clientHeight);
    void WindowMoved();
    bool WindowCloseQuery();
    void ApplyMinimumSize();
    void Place(int left, int top, int width, int height, bool move);

    FormWindow* window_;
    std::string caption_;
    TPosition position_ = poDesigned;
    bool shownOnce_ = false;
    bool placing_ = false;
};
