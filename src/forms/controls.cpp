/*
 * Ties each simple control to its Qt widget in both directions. Setters store the value first and
 * then show it, so the member stays right even when the widget is gone. Signals carry the user's
 * changes back into the members; a flag raised during a setter makes the handlers ignore the
 * signals that the setter itself causes. Handlers for clicks and combo box changes run through
 * DispatchEvent.
 */
#include "forms/controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "forms/classic_look.h"
#include "forms/qt_text.h"

namespace {

template <class W>
W* As(QWidget* w)
{
    // Unchecked: T must be the class that the control's constructor created. Null stays null, so
    // callers can test the result.
    return static_cast<W*>(w);
}

// Restores a flag on scope exit, so that changes made by the program are not
// mistaken for the user's.
class Updating {
public:
    // Keeps the earlier value rather than assuming false, so an inner guard does not end an outer
    // one.
    explicit Updating(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Updating() { flag_ = old_; }

private:
    bool& flag_;
    bool old_;
};

void SetInputMethod(QWidget* w, TImeMode mode)
{
    if (w)
        w->setAttribute(Qt::WA_InputMethodEnabled, mode != imDisable);
}

}  // namespace

TButton::TButton(TWinControl* parent) : TControl(parent, new QPushButton)
{
    // OnClick is looked up at each click, so it can be assigned, replaced or left empty after
    // construction.
    QObject::connect(As<QPushButton>(Widget()), &QPushButton::clicked, [this] {
        if (OnClick)
            DispatchEvent([this] { OnClick(this); });
    });
}

void TButton::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (Widget())
        As<QPushButton>(Widget())->setText(ToQString(caption));
}

void TButton::Click()
{
    if (Widget())
        As<QPushButton>(Widget())->click();
}

TLabel::TLabel(TWinControl* parent) : TControl(parent, new QLabel) {}

void TLabel::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (Widget()) {
        As<QLabel>(Widget())->setText(ToQString(caption));
        SetBounds(Left(), Top(), 0, 0);
    }
}

// Ignores the size it is given: the label moves with its old size, then takes the one its widget
// wants for the text. Callers pass 0, 0 just to have it measured again.
void TLabel::SetBounds(int left, int top, int, int)
{
    TControl::SetBounds(left, top, Width(), Height());
    SetSizeFromWidget();
}

TEdit::TEdit(TWinControl* parent) : TControl(parent, new QLineEdit)
{
    QObject::connect(As<QLineEdit>(Widget()), &QLineEdit::textChanged, [this](const QString& text) {
        if (!updating_)
            text_ = FromQString(text);
    });
}

void TEdit::SetText(const std::string& text)
{
    // Without the guard, textChanged would replace text_ with a copy converted to QString and
    // back.
    Updating guard(updating_);
    text_ = text;
    if (Widget())
        As<QLineEdit>(Widget())->setText(ToQString(text));
}

void TEdit::SetMaxLength(int length)
{
    maxLength_ = length;
    // 32767 is QLineEdit's own default length and stands in for no limit.
    if (Widget())
        As<QLineEdit>(Widget())->setMaxLength(length > 0 ? length : 32767);
}

void TEdit::SetPasswordChar(char c)
{
    passwordChar_ = c;
    auto* edit = As<QLineEdit>(Widget());
    if (!edit)
        return;
    // For '*' the style sheet below gets the code 42; the cast to unsigned char keeps codes above
    // 127 from turning negative.
    edit->setEchoMode(c ? QLineEdit::Password : QLineEdit::Normal);
    // The style decides the mask character; ask for exactly this one.
    edit->setStyleSheet(c ? QStringLiteral("lineedit-password-character: %1;").arg(int(static_cast<unsigned char>(c)))
                          : QString());
}

void TEdit::SetImeMode(TImeMode mode)
{
    imeMode_ = mode;
    SetInputMethod(Widget(), mode);
}

TComboBox::TComboBox(TWinControl* parent) : TControl(parent, new QComboBox)
{
    auto* box = As<QComboBox>(Widget());
    box->setEditable(true);
    // Neither completion nor adding typed texts to the list: every keystroke
    // is one change of exactly what was typed.
    box->setCompleter(nullptr);
    box->setInsertPolicy(QComboBox::NoInsert);
    QObject::connect(box, &QComboBox::editTextChanged, [this](const QString&) { TextEdited(); });
}

void TComboBox::TextEdited()
{
    if (updating_)
        return;
    auto* box = As<QComboBox>(Widget());
    QString text = box->currentText();
    text_ = FromQString(text);
    int i = box->currentIndex();
    // Typing leaves the box's current index alone, so the text has to confirm it: with "abc"
    // chosen, deleting the "c" still reports that index, but "ab" differs and gives -1. The
    // members are up to date before OnChange reads them.
    itemIndex_ = (i >= 0 && box->itemText(i) == text) ? i : -1;
    if (OnChange)
        DispatchEvent([this] { OnChange(this); });
}

void TComboBox::SetItems(const std::vector<std::string>& items)
{
    Updating guard(updating_);
    items_ = items;
    auto* box = As<QComboBox>(Widget());
    if (!box)
        return;
    box->clear();
    for (const auto& item : items)
        box->addItem(ToQString(item));
    // A new list means no choice, but the text survives. Qt makes the first item added to an empty
    // box current and changes the edit text with it, so both are set again here.
    itemIndex_ = -1;
    box->setCurrentIndex(-1);
    box->setEditText(ToQString(text_));
}

void TComboBox::SetItemIndex(int index)
{
    Updating guard(updating_);
    // In a list of three, index 5 becomes -1 and the text stays as it was.
    bool valid = index >= 0 && index < static_cast<int>(items_.size());
    itemIndex_ = valid ? index : -1;
    if (valid)
        text_ = items_[static_cast<std::size_t>(index)];
    if (auto* box = As<QComboBox>(Widget())) {
        // The index goes first, because changing it rewrites the edit text; the other order would
        // lose the text when the index becomes -1.
        box->setCurrentIndex(itemIndex_);
        box->setEditText(ToQString(text_));
    }
}

void TComboBox::SetText(const std::string& text)
{
    Updating guard(updating_);
    text_ = text;
    itemIndex_ = -1;
    // The first of equal items wins; a text not in the list is kept with index -1.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == text) {
            itemIndex_ = static_cast<int>(i);
            break;
        }
    }
    if (auto* box = As<QComboBox>(Widget())) {
        box->setCurrentIndex(itemIndex_);
        box->setEditText(ToQString(text));
    }
}

void TComboBox::SetImeMode(TImeMode mode)
{
    imeMode_ = mode;
    auto* box = As<QComboBox>(Widget());
    SetInputMethod(box, mode);
    // The line edit inside the box is a widget with an attribute of its own.
    if (box)
        SetInputMethod(box->lineEdit(), mode);
}

TCheckBox::TCheckBox(TWinControl* parent) : TControl(parent, new QCheckBox)
{
    QObject::connect(As<QCheckBox>(Widget()), &QCheckBox::toggled, [this](bool on) {
        if (!updating_)
            checked_ = on;
    });
}

void TCheckBox::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (Widget())
        As<QCheckBox>(Widget())->setText(ToQString(caption));
}

void TCheckBox::SetChecked(bool checked)
{
    Updating guard(updating_);
    checked_ = checked;
    if (Widget())
        As<QCheckBox>(Widget())->setChecked(checked);
}

TGroupBox::TGroupBox(TWinControl* parent) : TWinControl(parent, new QGroupBox)
{
    // setStyle takes no ownership, so all group boxes can share one style object. Child widgets do
    // not inherit it and keep the application's look.
    Widget()->setStyle(ClassicGroupBoxStyle());
}

void TGroupBox::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (Widget())
        As<QGroupBox>(Widget())->setTitle(ToQString(caption));
}
