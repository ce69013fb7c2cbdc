/*
 * Raises a proposed window size to the minimum and, after a resize, fits both panes and the first
 * status panel to the new size.
 */
#include "main_window/unit1.h"

namespace {
constexpr int kMinWidth = 517;
constexpr int kMinHeight = 450;
}  // namespace

void TForm1::FormCanResize(TObject*, int& NewWidth, int& NewHeight, bool& Resize)
{
    if (NewWidth < kMinWidth)
        NewWidth = kMinWidth;
    if (NewHeight < kMinHeight)
        NewHeight = kMinHeight;
    Resize = true;
}

// The two panes share the width; W and H are outer sizes.
void TForm1::FormResize(TObject*)
{
    const int w = Width();
    const int h = Height();
    if (w < kMinWidth || h < kMinHeight)
        return;
    // At the minimum width of 517 this gives 250, and Memo2 starts at 258.
    const int half = (w - 17) / 2;
    Memo1->SetBounds(Memo1->Left(), Memo1->Top(), half, h - 231);
    Memo2->SetBounds(w / 2, Memo2->Top(), half, h - 231);
    StatusBar1->Panels(0).SetWidth(half);
    StatusBar1->Repaint();
}
