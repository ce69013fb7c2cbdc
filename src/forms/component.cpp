/*
 * Keeps two trees side by side: components own components, and controls sit inside a parent
 * control, which need not be their owner. Setters of a control store the new state first and then
 * pass it to the Qt widget, if that still exists. Destruction can start on either side: a widget
 * that Qt destroys clears the control's pointer, and a control that goes deletes the widget it
 * still has.
 */
#include "forms/component.h"

#include <QObject>
#include <QWidget>
#include <algorithm>

#include "forms/application.h"
#include "forms/qt_text.h"

void DispatchEvent(const std::function<void()>& handler) noexcept
{
    if (Application) {
        Application->HandleEvent(handler);
        return;
    }
    try {
        handler();
    } catch (...) {
        // Without an application there is nowhere to show it; nothing may
        // unwind through Qt.
    }
}

TComponent::~TComponent()
{
    DestroyComponents();
}

void TComponent::DestroyComponents()
{
    // Removes from the back one at a time, since a vector's own clean-up promises no order.
    while (!components_.empty())
        components_.pop_back();
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    for (const auto& c : components_) {
        if (c->Name() == name)
            return c.get();
    }
    return nullptr;
}

TControl::TControl(TWinControl* parent, QWidget* widget) : parent_(parent), widget_(widget)
{
    // Qt may destroy the widget with its parent widget; forget it then.
    QObject::connect(widget_, &QObject::destroyed, [this] { widget_ = nullptr; });
    if (parent_) {
        widget_->setParent(parent_->ClientWidget());
        parent_->controls_.push_back(this);
    }
}

TControl::~TControl()
{
    if (parent_) {
        auto& siblings = parent_->controls_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    if (QWidget* w = widget_) {
        // The widget is forgotten before it is deleted, so nothing that runs during the deletion
        // can reach it through Widget().
        QObject::disconnect(w, &QObject::destroyed, nullptr, nullptr);
        widget_ = nullptr;
        delete w;
    }
}

void TControl::SetName(const std::string& name)
{
    TComponent::SetName(name);
    if (widget_)
        widget_->setObjectName(QString::fromStdString(name));
}

void TControl::StoreBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    StoreBounds(left, top, width, height);
    if (widget_)
        widget_->setGeometry(left, top, width, height);
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    if (widget_)
        widget_->setVisible(visible);
}

void TControl::SetHint(const std::string& hint)
{
    hint_ = hint;
    UpdateToolTip();
}

void TControl::SetShowHint(bool show)
{
    showHint_ = show;
    UpdateToolTip();
}

void TControl::UpdateToolTip()
{
    if (widget_)
        widget_->setToolTip(showHint_ ? ToQString(hint_) : QString());
}

void TControl::SetSizeFromWidget()
{
    if (!widget_)
        return;
    widget_->adjustSize();
    width_ = widget_->width();
    height_ = widget_->height();
}

TWinControl::~TWinControl()
{
    // Children go first, while this control and its widget still exist.
    DestroyComponents();
    // Controls left here have another owner and live on; without a parent they will not try to
    // leave a list that is gone.
    for (TControl* c : controls_)
        c->parent_ = nullptr;
}

void TWinControl::AlignControls(int clientWidth, int clientHeight)
{
    for (TControl* c : controls_) {
        // In a client area of 400 x 300, a control 20 high goes to 0, 280 and becomes 400 wide.
        if (c->Align() == alBottom)
            c->SetBounds(0, clientHeight - c->Height(), clientWidth, c->Height());
    }
}
