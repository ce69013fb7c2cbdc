#include "forms/form.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include "forms/classic_look.h"
#include "forms/qt_text.h"

class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm* form) : form_(form) {}

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        form_->WindowResized(e->size().width(), e->size().height());
    }
    void moveEvent(QMoveEvent* e) override
    {
        QWidget::moveEvent(e);
        form_->WindowMoved();
    }
    void closeEvent(QCloseEvent* e) override
    {
        if (form_->WindowCloseQuery())
            e->accept();
        else
            e->ignore();
    }

private:
    TForm* form_;
};

TForm::TForm() : TWinControl(nullptr, new FormWindow(this))
{
    window_ = static_cast<FormWindow*>(Widget());
    TControl::SetVisible(false);
}

TForm::~TForm()
{
    DestroyComponents();
}

void TForm::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (Widget())
        Widget()->setWindowTitle(ToQString(caption));
}

void TForm::SetFont(const std::vector<std::string>& families, int pixelHeight)
{
    if (!Widget())
        return;
    QStringList names;
    for (const auto& f : families)
        names << QString::fromStdString(f);
    QFont font = Widget()->font();
    font.setFamilies(names);
    font.setPixelSize(pixelHeight);
    Widget()->setFont(font);
}

void TForm::SetBounds(int left, int top, int width, int height)
{
    bool resize = true;
    if (OnCanResize && (width != Width() || height != Height()))
        DispatchEvent([&] { OnCanResize(this, width, height, resize); });
    if (!resize)
        return;
    Place(left, top, width, height, true);
}

// Records the new bounds, puts the window there and lays out the children.
// Without move, the window stays where it is: only the program's own
// SetBounds and centring place it.
void TForm::Place(int left, int top, int width, int height, bool move)
{
    bool resized = width != Width() || height != Height();
    placing_ = true;
    StoreBounds(left, top, width, height);
    if (Widget()) {
        if (move)
            Widget()->move(left, top);
        Widget()->resize(width - kFrameWidth, height - kFrameHeight);
    }
    placing_ = false;
    if (!resized)
        return;
    AlignControls(ClientWidth(), ClientHeight());
    if (OnResize)
        DispatchEvent([this] { OnResize(this); });
}

// A size change that did not come from SetBounds: the window manager's.
void TForm::WindowResized(int clientWidth, int clientHeight)
{
    if (placing_ || (clientWidth == ClientWidth() && clientHeight == ClientHeight()))
        return;
    int width = clientWidth + kFrameWidth;
    int height = clientHeight + kFrameHeight;
    bool resize = true;
    if (OnCanResize)
        DispatchEvent([&] { OnCanResize(this, width, height, resize); });
    if (!resize) {
        Widget()->resize(ClientWidth(), ClientHeight());
        return;
    }
    Place(Left(), Top(), width, height, false);
}

// The user (or the window manager) moved the window: that is its place now,
// and a later resize keeps it there. A move reported while the window is
// still hidden is the one the program made before showing it.
void TForm::WindowMoved()
{
    if (Widget() && Widget()->isVisible())
        StoreBounds(Widget()->x(), Widget()->y(), Width(), Height());
}

// The window manager learns the smallest size by asking OnCanResize what
// becomes of a proposal of 0 x 0.
void TForm::ApplyMinimumSize()
{
    if (!OnCanResize || !Widget())
        return;
    int width = 0, height = 0;
    bool resize = true;
    DispatchEvent([&] { OnCanResize(this, width, height, resize); });
    if (width > kFrameWidth && height > kFrameHeight)
        Widget()->setMinimumSize(width - kFrameWidth, height - kFrameHeight);
}

void TForm::Show()
{
    if (!Widget())
        return;
    const bool first = !shownOnce_;
    if (first) {
        shownOnce_ = true;
        ApplyMinimumSize();
        if (position_ == poScreenCenter) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect area = screen->geometry();
                Place(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2, Width(),
                      Height(), true);
            }
        }
    }
    TControl::SetVisible(true);
    if (first) {
        // The window gets its size as it appears: the first layout.
        AlignControls(ClientWidth(), ClientHeight());
        FitLabelsToTheirRoom(this);
        if (OnResize)
            DispatchEvent([this] { OnResize(this); });
    }
    Widget()->activateWindow();
}

void TForm::BringToFront()
{
    if (!Widget())
        return;
    Show();
    Widget()->setWindowState(Widget()->windowState() & ~Qt::WindowMinimized);
    Widget()->raise();
    Widget()->activateWindow();
}

void TForm::SetVisible(bool visible)
{
    if (visible)
        Show();
    else
        TControl::SetVisible(false);
}

bool TForm::Minimized() const
{
    return Widget() && Widget()->isMinimized();
}

void TForm::Close()
{
    if (Widget())
        Widget()->close();
}

bool TForm::WindowCloseQuery()
{
    bool canClose = true;
    if (OnCloseQuery)
        DispatchEvent([&] { OnCloseQuery(this, canClose); });
    if (canClose)
        TControl::SetVisible(false);
    return canClose;
}

void TForm::AfterConstruction()
{
    if (OnCreate)
        OnCreate(this);
}
