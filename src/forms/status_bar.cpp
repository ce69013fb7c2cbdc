/*
 * Lays out text panels side by side in a QFrame, with one QLabel for each. A panel stores its text
 * and width, then calls back to its bar, which rewrites that label or places all of them anew.
 * panels_ and labels_ run in parallel, so one index serves both.
 */
#include "forms/status_bar.h"

#include <QFrame>
#include <QLabel>
#include <algorithm>

#include "forms/qt_text.h"

namespace {
constexpr int kPanelGap = 2;
}

void TStatusPanel::SetText(const std::string& text)
{
    text_ = text;
    if (bar_)
        bar_->ShowPanelText(index_);
}

void TStatusPanel::SetWidth(int width)
{
    width_ = width;
    if (bar_)
        bar_->PlacePanels();
}

TStatusBar::TStatusBar(TWinControl* parent) : TControl(parent, new QFrame) {}

TStatusBar::~TStatusBar() = default;

TStatusPanel& TStatusBar::AddPanel(int width)
{
    auto panel = std::make_unique<TStatusPanel>();
    panel->bar_ = this;
    panel->index_ = static_cast<int>(panels_.size());
    panel->width_ = width;
    panels_.push_back(std::move(panel));
    QLabel* label = nullptr;
    if (Widget()) {
        label = new QLabel(Widget());
        label->setObjectName(QString::fromStdString(Name()) + QStringLiteral("_Panel%1").arg(panels_.size() - 1));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setIndent(2);
        label->show();
    }
    // Stored even when null, to keep the indices in step, and before PlacePanels, which reads a
    // label for each panel.
    labels_.push_back(label);
    PlacePanels();
    return *panels_.back();
}

void TStatusBar::SetBounds(int left, int top, int width, int height)
{
    TControl::SetBounds(left, top, width, height);
    PlacePanels();
}

void TStatusBar::PlacePanels()
{
    if (!Widget())
        return;
    int x = 0;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        int width = panels_[i]->Width();
        // The last panel keeps its width, but its text may use the free room
        // to its right: a 50 px panel cannot show "削除件数:0件" whole.
        if (i + 1 == panels_.size())
            width = std::max(width, Width() - x);
        if (labels_[i])
            labels_[i]->setGeometry(x, kPanelGap, width - kPanelGap, Height() - kPanelGap);
        x += panels_[i]->Width();
    }
}

void TStatusBar::ShowPanelText(int index)
{
    if (!Widget())
        return;
    if (QWidget* label = labels_[static_cast<std::size_t>(index)])
        static_cast<QLabel*>(label)->setText(ToQString(panels_[static_cast<std::size_t>(index)]->Text()));
}

void TStatusBar::Repaint()
{
    if (Widget())
        Widget()->repaint();
}
