#include "forms/classic_look.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QRegion>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>
#include <algorithm>
#include <climits>

#include "forms/controls.h"

namespace {

constexpr int kTitleLeft = 8;     // caption start inside the frame
constexpr int kTitleClear = 2;    // frame line cut on each side of the caption
constexpr int kLabelGap = 3;      // room kept between a label and the next control
constexpr int kMinStretch = 80;   // narrower than this is no longer readable

class GroupBoxStyle : public QProxyStyle {
public:
    // A fresh instance of the application's style: the proxy must not take
    // over the style every other widget uses.
    GroupBoxStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* widget) const override
    {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(opt);
        if (cc != CC_GroupBox || !box)
            return QProxyStyle::subControlRect(cc, opt, sc, widget);
        const int titleHeight = opt->fontMetrics.height();
        switch (sc) {
        case SC_GroupBoxFrame:
            return opt->rect.adjusted(0, titleHeight / 2, 0, 0);
        case SC_GroupBoxLabel: {
            if (box->text.isEmpty())
                return {};
            const int width = opt->fontMetrics.horizontalAdvance(box->text);
            return QRect(kTitleLeft, 0, std::min(width, opt->rect.width() - 2 * kTitleLeft), titleHeight);
        }
        case SC_GroupBoxContents:
            return opt->rect.adjusted(1, titleHeight, -1, -1);
        default:
            return QProxyStyle::subControlRect(cc, opt, sc, widget);
        }
    }

    // The base style would move the frame down below the caption by itself:
    // draw it where SC_GroupBoxFrame says, as an etched line.
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (pe != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(pe, opt, painter, widget);
            return;
        }
        qDrawShadeRect(painter, opt->rect, opt->palette, true, 1, 0);
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(opt);
        if (cc != CC_GroupBox || !box) {
            QProxyStyle::drawComplexControl(cc, opt, painter, widget);
            return;
        }
        // The frame first, without the stretch of line behind the caption.
        QStyleOptionGroupBox frame = *box;
        frame.subControls = box->subControls & SC_GroupBoxFrame;
        const QRect title = subControlRect(cc, box, SC_GroupBoxLabel, widget);
        painter->save();
        QRegion visible(box->rect);
        if (!title.isEmpty())
            visible -= title.adjusted(-kTitleClear, 0, kTitleClear, 0);
        painter->setClipRegion(visible);
        QProxyStyle::drawComplexControl(cc, &frame, painter, widget);
        painter->restore();

        QStyleOptionGroupBox rest = *box;
        rest.subControls = box->subControls & ~SC_GroupBoxFrame;
        QProxyStyle::drawComplexControl(cc, &rest, painter, widget);
    }
};

// The nearest left edge of a sibling to the right of control that shares
// some of its rows; INT_MAX when there is none.
int RoomToTheRight(const TControl* control, const std::vector<TControl*>& siblings)
{
    int room = INT_MAX;
    for (const TControl* other : siblings) {
        if (other == control || !other->Visible() || other->Left() <= control->Left())
            continue;
        const bool sharesRows =
            other->Top() < control->Top() + control->Height() && control->Top() < other->Top() + other->Height();
        if (sharesRows)
            room = std::min(room, other->Left() - control->Left() - kLabelGap);
    }
    return room;
}

void FitLabel(TLabel* label, int room)
{
    auto* widget = static_cast<QLabel*>(label->Widget());
    if (!widget || room == INT_MAX)
        return;
    QFont font = widget->font();
    const int natural = QFontMetrics(font).horizontalAdvance(widget->text());
    if (natural <= room || room <= 0)
        return;
    int stretch = std::max(kMinStretch, 100 * room / natural);
    for (;; --stretch) {
        font.setStretch(stretch);
        if (stretch == kMinStretch || QFontMetrics(font).horizontalAdvance(widget->text()) <= room)
            break;
    }
    widget->setFont(font);
    label->SetBounds(label->Left(), label->Top(), 0, 0);   // sizes itself again
}

}  // namespace

QStyle* ClassicGroupBoxStyle()
{
    // Owned by the application, so it goes with it; made again for a new one.
    static QPointer<GroupBoxStyle> style;
    if (!style) {
        style = new GroupBoxStyle;
        style->setParent(QApplication::instance());
    }
    return style;
}

void FitLabelsToTheirRoom(TWinControl* parent)
{
    for (TControl* control : parent->Controls()) {
        if (auto* label = dynamic_cast<TLabel*>(control))
            FitLabel(label, RoomToTheRight(label, parent->Controls()));
        else if (auto* box = dynamic_cast<TWinControl*>(control))
            FitLabelsToTheirRoom(box);
    }
}
