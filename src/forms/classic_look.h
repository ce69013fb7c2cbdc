#pragma once
// What the Qt style draws differently from the window description's
// platform, mended where it made controls overlap. Internal to the form layer.
class QStyle;
class TWinControl;

// The group box look of the description: the caption sits on the frame's top
// line, 8 px in, and the line is cut around it; the frame's top is half a text
// line down, so that controls placed 16 px down sit inside, clear of both.
QStyle* ClassicGroupBoxStyle();

// A label sizes itself to its caption; where the font is wider than the one
// the window was laid out for, the caption would run into the control to its
// right. Such a label draws its caption condensed just enough to leave a
// small gap. Goes through the labels of parent and of its group boxes; the
// form does this once, when it first appears.
void FitLabelsToTheirRoom(TWinControl* parent);
