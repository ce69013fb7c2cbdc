#pragma once
// Multi-line text box. Its lines are byte strings, kept exactly as added.
#include <chrono>
#include <deque>
#include <string>

#include "forms/component.h"

class TMemo;
class QTimer;

class TMemoLines {
public:
    explicit TMemoLines(TMemo* memo) : memo_(memo) {}
    void Add(const std::string& line);
    void Clear();
    // Drops every line after the first count (a later Count() than count
    // leaves the memo as it is).
    void KeepFirst(int count);
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int i) const { return lines_[static_cast<std::size_t>(i)]; }
    // Every line followed by CR LF, the last one included.
    std::string Text() const;

private:
    friend class TMemo;
    TMemo* memo_;
    std::deque<std::string> lines_;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Text typed into the widget is not taken back: the program only writes to
// its memos, which are read-only or hidden.
class TMemo : public TControl {
public:
    explicit TMemo(TWinControl* parent);
    ~TMemo() override;
    TMemoLines Lines{this};
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle style);
    // Added lines reach the widget in batches: laying out and repainting for
    // every line (or every few lines) during a sweep costs more than the
    // sweep itself. A line after a quiet spell shows within kShowDelayMs;
    // while lines keep coming, batches are kShowPeriodMs apart, since each
    // repaint still costs a few milliseconds of the sweep. All memos share
    // one batch clock: when one shows its lines, the others show theirs in
    // the same turn, so the window repaints once per batch, not per memo.
    // Shows what is still waiting at once.
    void ShowPendingLines();
    // The same for every memo.
    static void ShowAllPendingLines();
    static constexpr int kShowDelayMs = 200;
    static constexpr int kShowPeriodMs = 1000;
    // Keeps only the newest lines, in Lines and on screen; 0 keeps all.
    int MaxLines() const { return maxLines_; }
    void SetMaxLines(int maxLines);
    // The line shown at a point of the text area (x, y from its top left)
    // when the memo cuts it at the right edge, else empty. Hovering shows it
    // whole as a tooltip, so a long path or reason can still be read.
    std::string CutLineAt(int x, int y) const;

private:
    friend class TMemoLines;
    void Appended(const std::string& line);
    void Cleared();
    void Rewritten();

    class LineTips;

    std::deque<std::string> pending_;  // lines not shown yet
    QTimer* showTimer_;
    LineTips* lineTips_;
    int maxLines_ = 0;
    bool readOnly_ = false;
    TScrollStyle scrollBars_ = ssNone;
};
