/*
 * Shows an icon with a menu in the system tray and paints a badge on it for the current state.
 * TTrayIcon keeps the hint and picture itself, while the QSystemTrayIcon exists only as long as
 * the icon is visible; SetVisible(true) builds it and applies what was set before. The menu lives
 * as long as the TTrayIcon, so entries can be added while the icon is hidden. Clicks on the icon
 * or an entry end in a Click method, which calls OnClick through DispatchEvent.
 */
#include "forms/tray_icon.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "forms/qt_text.h"

namespace {

std::optional<bool> availableForTest;

// The application's own icon at each size it comes in; a badge in the top
// right corner tells a run going on (blue, a circling arrow) or a failure in
// the last run (red, an exclamation mark).
QPixmap Badged(int size, TrayPicture picture)
{
    QPixmap pixmap(QStringLiteral(":/sarakiyo/icons/sarakiyo-%1.png").arg(size));
    // A picture that failed to load is returned as it is, since nothing can be painted on a null
    // pixmap.
    if (picture == TrayPicture::Idle || pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal d = size * 0.5;
    // The badge takes a quarter of the picture: at size 32, d is 16 and it covers x 16 to 32, y 0
    // to 16.
    const QRectF badge(size - d, 0, d, d);
    const QColor fill = picture == TrayPicture::Checking ? QColor(0x1e, 0x6f, 0xd9) : QColor(0xd9, 0x24, 0x1e);
    painter.setPen(QPen(Qt::white, qMax(1.0, size / 32.0)));
    painter.setBrush(fill);
    painter.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen mark(Qt::white, qMax(1.5, d / 7.0), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = badge.adjusted(d * 0.28, d * 0.28, -d * 0.28, -d * 0.28);
    if (picture == TrayPicture::Checking) {
        // Qt counts in sixteenths of a degree, counterclockwise from three o'clock: the arc runs
        // from the top by way of the left and bottom to the right, leaving the top right quarter
        // open for the arrow head.
        painter.drawArc(inner, 90 * 16, 270 * 16);
        // the arrow head where the arc starts, at the top
        const QPointF tip(inner.center().x(), inner.top());
        QPainterPath head;
        head.moveTo(tip + QPointF(d * 0.16, 0));
        head.lineTo(tip + QPointF(-d * 0.05, -d * 0.13));
        head.lineTo(tip + QPointF(-d * 0.05, d * 0.13));
        head.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(head);
    } else {
        const qreal x = badge.center().x();
        painter.drawLine(QPointF(x, badge.top() + d * 0.22), QPointF(x, badge.top() + d * 0.58));
        // The pen's round cap turns this single point into a dot as wide as the stroke.
        painter.drawPoint(QPointF(x, badge.top() + d * 0.77));
    }
    return pixmap;
}

QIcon PictureIcon(TrayPicture picture)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(Badged(size, picture));
    return icon;
}

}  // namespace

TTrayMenuItem::TTrayMenuItem() : action_(new QAction) {}

TTrayMenuItem::~TTrayMenuItem()
{
    delete action_;
}

void TTrayMenuItem::SetCaption(const std::string& caption)
{
    caption_ = caption;
    action_->setText(ToQString(caption));
}

void TTrayMenuItem::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    action_->setEnabled(enabled);
}

void TTrayMenuItem::Click()
{
    // A disabled QAction does not trigger, but Click can also be called directly, so the state is
    // checked here too.
    if (enabled_ && OnClick)
        DispatchEvent([this] { OnClick(this); });
}

TTrayIcon::TTrayIcon() : menu_(std::make_unique<QMenu>()) {}

TTrayIcon::~TTrayIcon()
{
    // The icon goes first, because it still uses menu_ as its context menu.
    icon_.reset();
    DestroyComponents();  // the entries' actions leave the menu before it goes
}

bool TTrayIcon::SystemTrayAvailable()
{
    // Tests whether an override is set, not its value, so an override of false counts as well.
    return availableForTest ? *availableForTest : QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::SetSystemTrayAvailableForTest(std::optional<bool> available)
{
    availableForTest = available;
}

void TTrayIcon::SetVisible(bool visible)
{
    visible_ = visible;
    if (!visible) {
        icon_.reset();
        return;
    }
    if (icon_)
        return;
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(), [this](QSystemTrayIcon::ActivationReason why) {
        // Only a plain click counts; double clicks, middle clicks and menu requests are other
        // reasons and are ignored here.
        if (why == QSystemTrayIcon::Trigger)
            Click();
    });
    ShowPicture();
    icon_->setToolTip(ToQString(hint_));
    icon_->show();
}

void TTrayIcon::SetHint(const std::string& hint)
{
    hint_ = hint;
    if (icon_)
        icon_->setToolTip(ToQString(hint));
}

void TTrayIcon::SetPicture(TrayPicture picture)
{
    // Skips painting five pixmaps again when the picture is already on show. Without an icon the
    // value is just stored for SetVisible.
    if (picture == picture_ && icon_ && !icon_->icon().isNull())
        return;
    picture_ = picture;
    ShowPicture();
}

void TTrayIcon::ShowPicture()
{
    if (icon_)
        icon_->setIcon(PictureIcon(picture_));
}

TTrayMenuItem* TTrayIcon::AddMenuItem(const std::string& name, const std::string& caption)
{
    TTrayMenuItem* item = Own<TTrayMenuItem>(name);
    item->SetCaption(caption);
    // The action is the connection's context and is deleted by its item, so the lambda cannot
    // outlive the item it captures.
    QObject::connect(item->action_, &QAction::triggered, item->action_, [item] { item->Click(); });
    menu_->addAction(item->action_);
    items_.push_back(item);
    return item;
}

void TTrayIcon::Click()
{
    if (OnClick)
        DispatchEvent([this] { OnClick(this); });
}
