/*
 * Keeps a memo's lines as byte strings and shows them in a QPlainTextEdit a little later, in
 * batches. A line goes from TMemoLines::Add into lines_, then through Appended into pending_,
 * where it waits for the memo's single-shot timer. Whichever timer fires first flushes all memos,
 * each joining its waiting lines into one append. The memo list and lastShown are shared without a
 * lock, so all memos must live on one thread. Clearing or cutting Lines empties pending_ too, so a
 * dropped line cannot turn up later.
 */
#include "forms/memo.h"

#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <vector>

#include "forms/qt_text.h"

namespace {
// Live memos, for the shared batch clock.
std::vector<TMemo*>& Memos()
{
    static std::vector<TMemo*> memos;
    return memos;
}
std::chrono::steady_clock::time_point lastShown{};  // of the last batch of any memo
}  // namespace

void TMemoLines::Add(const std::string& line)
{
    lines_.push_back(line);
    const auto limit = static_cast<std::size_t>(memo_->MaxLines());
    // One pop is enough, since SetMaxLines has already trimmed older lines to the limit: with a
    // limit of 3, the fourth line makes 4 and the oldest goes. A limit of 0 drops nothing.
    if (limit > 0 && lines_.size() > limit)
        lines_.pop_front();
    memo_->Appended(line);
}

void TMemoLines::Clear()
{
    lines_.clear();
    memo_->Cleared();
}

void TMemoLines::KeepFirst(int count)
{
    if (count < 0 || static_cast<std::size_t>(count) >= lines_.size())
        return;
    lines_.resize(static_cast<std::size_t>(count));
    memo_->Rewritten();
}

std::string TMemoLines::Text() const
{
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Answers the text area's tooltip requests with the line under the mouse
// when it is cut at the edge.
class TMemo::LineTips : public QObject {
public:
    LineTips(TMemo& memo, QObject* parent) : QObject(parent), memo_(memo) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Other events pass on untouched. A tooltip request is answered here in full, and
        // returning true keeps the text area from handling it as well.
        if (event->type() != QEvent::ToolTip)
            return QObject::eventFilter(watched, event);
        auto* help = static_cast<QHelpEvent*>(event);
        const std::string line = memo_.CutLineAt(help->pos().x(), help->pos().y());
        if (line.empty())
            QToolTip::hideText();
        else  // rich text, so that the tip wraps instead of running off the screen
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(ToQString(line), Qt::WhiteSpaceNormal),
                               static_cast<QWidget*>(watched));
        return true;
    }

private:
    TMemo& memo_;
};

TMemo::TMemo(TWinControl* parent)
    : TControl(parent, new QPlainTextEdit), showTimer_(new QTimer(Widget()))
{
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    lineTips_ = new LineTips(*this, edit);
    edit->viewport()->installEventFilter(lineTips_);
    // The program only appends and clears: an undo history would only grow.
    static_cast<QPlainTextEdit*>(Widget())->setUndoRedoEnabled(false);
    showTimer_->setSingleShot(true);
    // Captures no memo, as the flush goes through the shared list; the destructor takes its memo
    // off that list.
    QObject::connect(showTimer_, &QTimer::timeout, [] { ShowAllPendingLines(); });
    Memos().push_back(this);
}

TMemo::~TMemo()
{
    std::erase(Memos(), this);
}

void TMemo::ShowAllPendingLines()
{
    for (TMemo* memo : Memos())
        memo->ShowPendingLines();
}

void TMemo::SetMaxLines(int maxLines)
{
    maxLines_ = maxLines > 0 ? maxLines : 0;
    while (maxLines_ > 0 && Lines.lines_.size() > static_cast<std::size_t>(maxLines_))
        Lines.lines_.pop_front();
    // Waiting lines obey the same limit, so none is appended that Lines has already dropped.
    while (maxLines_ > 0 && pending_.size() > static_cast<std::size_t>(maxLines_))
        pending_.pop_front();
    if (Widget())
        static_cast<QPlainTextEdit*>(Widget())->setMaximumBlockCount(maxLines_);
}

std::string TMemo::CutLineAt(int x, int y) const
{
    const auto* edit = static_cast<const QPlainTextEdit*>(Widget());
    if (!edit)
        return {};
    const QTextBlock block = edit->cursorForPosition(QPoint(x, y)).block();
    // The widget holds the lines already shown, in the order of Lines.
    const int shown = Lines.Count() - static_cast<int>(pending_.size());
    const int n = block.blockNumber();
    // An empty text area still has block 0, so n >= shown is what stops Lines[0] from being read
    // when there are no lines.
    if (!block.isValid() || n < 0 || n >= shown)
        return {};
    const QRect at = edit->cursorRect(QTextCursor(block));  // the line's height where it is drawn
    // cursorForPosition picks the nearest text, so a point below the last line also yields that
    // line; the height check turns it away.
    if (y < at.top() || y > at.bottom())
        return {};
    const qreal margin = edit->document()->documentMargin();
    const qreal width = edit->fontMetrics().horizontalAdvance(block.text()) + 2 * margin;
    // With a margin of 4 and a text 300 px wide, the line needs 308 px and counts as cut in a 305
    // px viewport. The answer comes from Lines, so it has the original bytes.
    return width > edit->viewport()->width() ? Lines[n] : std::string();
}

void TMemo::SetReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    if (Widget())
        static_cast<QPlainTextEdit*>(Widget())->setReadOnly(readOnly);
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    scrollBars_ = style;
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    if (!edit)
        return;
    bool horizontal = style == ssHorizontal || style == ssBoth;
    bool vertical = style == ssVertical || style == ssBoth;
    // A horizontal scroll bar means long lines are not wrapped.
    edit->setLineWrapMode(horizontal ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::Appended(const std::string& line)
{
    if (!Widget())
        return;
    pending_.push_back(line);
    if (maxLines_ > 0 && pending_.size() > static_cast<std::size_t>(maxLines_))
        pending_.pop_front();
    // A running timer is left alone: later lines join its batch and cannot push it back.
    if (showTimer_->isActive())
        return;
    using namespace std::chrono;
    const auto since = duration_cast<milliseconds>(steady_clock::now() - lastShown).count();
    // A batch shown 300 ms ago gives a wait of 700 ms; one shown 5 s ago gives -4000, raised to
    // 200.
    showTimer_->start(static_cast<int>(std::clamp<long long>(kShowPeriodMs - since, kShowDelayMs, kShowPeriodMs)));
}

void TMemo::ShowPendingLines()
{
    // A memo with nothing waiting returns before it touches lastShown, so it does not delay the
    // next batch.
    if (!Widget() || pending_.empty())
        return;
    // The call may come from the program or another memo's timer, so this memo's own timer can
    // still be running.
    showTimer_->stop();
    lastShown = std::chrono::steady_clock::now();
    std::string text;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (i > 0)
            text += '\n';   // the widget ends the last paragraph itself
        text += pending_[i];
    }
    pending_.clear();
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    QWidget* view = edit->viewport();
    // The former state is put back rather than plain true, so a viewport whose updates were
    // already off stays that way.
    const bool updating = view->updatesEnabled();
    view->setUpdatesEnabled(false);
    edit->appendPlainText(ToQString(text));
    view->setUpdatesEnabled(updating);
}

void TMemo::Cleared()
{
    pending_.clear();
    if (Widget()) {
        showTimer_->stop();
        static_cast<QPlainTextEdit*>(Widget())->clear();
    }
}

void TMemo::Rewritten()
{
    // Must come first, or it would wipe the lines queued below. The text area then stays empty
    // until the next batch.
    Cleared();
    for (const std::string& line : Lines.lines_)
        Appended(line);
}
