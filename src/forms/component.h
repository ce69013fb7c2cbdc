#pragma once
// Base classes of the form layer: components with a name and an owner, and
// controls with a place inside their parent. Components keep their state as
// plain members (Shift_JIS texts); the Qt widget behind a control only shows
// that state. Qt types stay behind forward declarations so that code above the
// form layer never sees Qt.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Runs an event handler the way the message loop does: an exception it throws
// goes to the application's exception display and processing goes on.
void DispatchEvent(const std::function<void()>& handler) noexcept;

class TComponent : public TObject {
public:
    TComponent() = default;
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }
    TComponent* Owner() const { return owner_; }

    // Creates a component owned by this one; owned components are destroyed
    // latest first, before the owner's own state.
    template <class T, class... Args>
    T* Own(const std::string& name, Args&&... args)
    {
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = component.get();
        raw->owner_ = this;
        raw->SetName(name);
        components_.push_back(std::move(component));
        return raw;
    }
    TComponent* FindComponent(const std::string& name) const;
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int i) const { return components_[static_cast<std::size_t>(i)].get(); }

protected:
    void DestroyComponents();

private:
    std::string name_;
    TComponent* owner_ = nullptr;
    std::vector<std::unique_ptr<TComponent>> components_;
};

class TWinControl;

enum TAlign { alNone, alBottom };

class TControl : public TComponent {
public:
    // Takes ownership of widget and puts it into parent's client area.
    TControl(TWinControl* parent, QWidget* widget);
    ~TControl() override;

    void SetName(const std::string& name) override;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    virtual void SetBounds(int left, int top, int width, int height);
    void SetWidth(int width) { SetBounds(left_, top_, width, height_); }
    void SetHeight(int height) { SetBounds(left_, top_, width_, height); }
    void SetLeft(int left) { SetBounds(left, top_, width_, height_); }

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align) { align_ = align; }

    // Hints are shown as tooltips, and only while ShowHint is on.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool show);

    TWinControl* Parent() const { return parent_; }
    // The widget that shows this control; null once Qt has destroyed it.
    QWidget* Widget() const { return widget_; }

protected:
    void SetSizeFromWidget();   // for controls that size themselves (labels)
    void StoreBounds(int left, int top, int width, int height);  // members only

private:
    friend class TWinControl;
    void UpdateToolTip();

    TWinControl* parent_;
    QWidget* widget_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    TAlign align_ = alNone;
    std::string hint_;
    bool showHint_ = false;
};

// A control that holds other controls; their places are relative to it.
class TWinControl : public TControl {
public:
    using TControl::TControl;
    ~TWinControl() override;

    QWidget* ClientWidget() const { return Widget(); }
    const std::vector<TControl*>& Controls() const { return controls_; }

protected:
    // Puts bottom-aligned children at the bottom edge, full width.
    void AlignControls(int clientWidth, int clientHeight);

private:
    friend class TControl;
    std::vector<TControl*> controls_;
};
