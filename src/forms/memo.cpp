#include "forms/memo.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include "forms/qt_text.h"

void TMemoLines::Add(const std::string& line)
{
    lines_.push_back(line);
    memo_->Appended(line);
}

void TMemoLines::Clear()
{
    lines_.clear();
    memo_->Cleared();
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

TMemo::TMemo(TWinControl* parent)
    : TControl(parent, new QPlainTextEdit), showTimer_(new QTimer(Widget()))
{
    showTimer_->setSingleShot(true);
    showTimer_->setInterval(kShowDelayMs);
    QObject::connect(showTimer_, &QTimer::timeout, [this] { ShowPendingLines(); });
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
    pending_ += line;
    pending_ += '\n';
    if (!showTimer_->isActive())
        showTimer_->start();
}

void TMemo::ShowPendingLines()
{
    if (!Widget() || pending_.empty())
        return;
    showTimer_->stop();
    pending_.pop_back();  // the widget ends every paragraph itself
    static_cast<QPlainTextEdit*>(Widget())->appendPlainText(ToQString(pending_));
    pending_.clear();
}

void TMemo::Cleared()
{
    pending_.clear();
    if (Widget()) {
        showTimer_->stop();
        static_cast<QPlainTextEdit*>(Widget())->clear();
    }
}
