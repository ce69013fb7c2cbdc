#pragma once
// The simple controls: push button, label, edit box, editable combo box,
// check box and group box.
#include <string>
#include <vector>

#include "forms/component.h"

enum TImeMode { imDontCare, imDisable };

class TButton : public TControl {
public:
    explicit TButton(TWinControl* parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    // Presses the button as a user would (test hook).
    void Click();
    TNotifyEvent OnClick;

private:
    std::string caption_;
};

// Sizes itself to its caption.
class TLabel : public TControl {
public:
    explicit TLabel(TWinControl* parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    void SetBounds(int left, int top, int width, int height) override;

private:
    std::string caption_;
};

class TEdit : public TControl {
public:
    explicit TEdit(TWinControl* parent);
    // What the box holds, as Shift_JIS; typed text is taken back on every change.
    const std::string& Text() const { return text_; }
    void SetText(const std::string& text);
    // Characters the user may type; 0 is no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int length);
    // '\0' shows the text; any other character is shown instead of each character.
    char PasswordChar() const { return passwordChar_; }
    void SetPasswordChar(char c);
    TImeMode ImeMode() const { return imeMode_; }
    void SetImeMode(TImeMode mode);

private:
    std::string text_;
    int maxLength_ = 0;
    char passwordChar_ = '\0';
    TImeMode imeMode_ = imDontCare;
    bool updating_ = false;
};

// An editable drop-down list: the user picks an item or types a text.
class TComboBox : public TControl {
public:
    explicit TComboBox(TWinControl* parent);
    const std::vector<std::string>& Items() const { return items_; }
    void SetItems(const std::vector<std::string>& items);
    // Index of the chosen item, -1 once the user has typed.
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    const std::string& Text() const { return text_; }
    void SetText(const std::string& text);
    TImeMode ImeMode() const { return imeMode_; }
    void SetImeMode(TImeMode mode);
    // Fires on every change of the text by the user: a chosen item or a keystroke.
    // Changes made through the setters do not fire it.
    TNotifyEvent OnChange;

private:
    void TextEdited();

    std::vector<std::string> items_;
    int itemIndex_ = -1;
    std::string text_;
    TImeMode imeMode_ = imDontCare;
    bool updating_ = false;
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TWinControl* parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);

private:
    std::string caption_;
    bool checked_ = false;
    bool updating_ = false;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TWinControl* parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

private:
    std::string caption_;
};
