/*
 * Builds the main form of a POP mail checker and ties the events of its controls to the form's
 * methods. The constructor borrows the mail objects from tools_, has BuildComponents create and
 * place the controls, and then attaches the form's own handlers. The handlers are lambdas that
 * hold this, so the destructor stops the idle watchers and takes the components down itself while
 * the form still exists. FormCreate sets the starting state: empty memos, no check running and a
 * ten-minute timer.
 */
#include <vector>

#include "main_window/unit1.h"
#include "main_window/window_texts.h"
#include "platform/sjis.h"
#include "sweep/run_tools.h"

TForm1* Form1 = nullptr;

namespace {

// The form's font: a Gothic face with Japanese glyphs, 12 px high.
const std::vector<std::string> kFontFamilies = {"IPAPGothic", "IPAGothic"};
constexpr int kFontPixels = 12;

// Memo2 gathers the report lines of every run for as long as the program
// runs (months); it keeps the newest ones, del_pop_log.txt keeps them all.
constexpr int kReportPaneLines = 10000;

// Returns the control it was given, so that creating, captioning and placing fit in one
// expression. The caption arrives as UTF-8 and is converted to Shift_JIS here.
template <class T>
T* Labelled(T* control, int left, int top, int width, int height, const char* utf8Caption)
{
    control->SetCaption(Sjis(utf8Caption));
    control->SetBounds(left, top, width, height);
    return control;
}

// The edit boxes share one size, 177 by 20; only place, length limit and hint differ. Without
// SetShowHint the hint text would be set but not switched on.
void SetUpEdit(TEdit* edit, int left, int top, int maxLength, const char* utf8Hint)
{
    edit->SetBounds(left, top, 177, 20);
    edit->SetMaxLength(maxLength);
    edit->SetHint(Sjis(utf8Hint));
    edit->SetShowHint(true);
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here, so tools_
// must be declared ahead of the members that read from it. The Id pointers own nothing: they point
// into tools_ and hold only as long as it does.
TForm1::TForm1()
    : tools_(std::make_unique<RunTools>([this] { ProcessWhileWaiting(); })),
      IdPOP3(&tools_->Client()),
      IdAntiFreeze1(&tools_->AntiFreeze()),
      IdMessage1(&tools_->Message()),
      SubjectPatterns(tools_->Tables().subjects),
      FromPatterns(tools_->Tables().senders)
{
    SetCaption(kAppTitle);
    SetFont(kFontFamilies, kFontPixels);
    SetPosition(poScreenCenter);
    SetBounds(0, 0, 517, 640);
    BuildComponents();
    // Attached after BuildComponents because the handlers work on its controls: FormCreate, for
    // one, uses Memo1, Memo2 and Timer1.
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnCanResize = [this](TObject* s, int& w, int& h, bool& r) { FormCanResize(s, w, h, r); };
    OnResize = [this](TObject* s) { FormResize(s); };
    OnCloseQuery = [this](TObject* s, bool& c) { FormCloseQuery(s, c); };
    ServerText = "";
}

TForm1::~TForm1()
{
    StopIdleWatchers();
    // The components' events call into this object: they go while it is whole.
    DestroyComponents();
}

// The window description, in its order: places are left, top, width, height
// in the client area (or in the group box that holds the control).
void TForm1::BuildComponents()
{
    Button1 = Labelled(Own<TButton>("Button1", this), 8, 8, 105, 25, "チェック開始");
    Button1->OnClick = [this](TObject* s) { Button1Click(s); };

    Label5 = Labelled(Own<TLabel>("Label5", this), 8, 46, 0, 0, "チェック間隔（分）");

    ComboBox1 = Own<TComboBox>("ComboBox1", this);
    ComboBox1->SetBounds(104, 40, 57, 20);
    ComboBox1->SetItems({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "15", "30", "60", "120", "180"});
    // Indexes count from 0, so 9 selects "10", the ten minutes that FormCreate gives Timer1.
    // OnChange is attached further down, so this first selection cannot reach ComboBox1Change.
    ComboBox1->SetItemIndex(9);
    ComboBox1->SetImeMode(imDisable);
    ComboBox1->OnChange = [this](TObject* s) { ComboBox1Change(s); };

    Memo3 = Own<TMemo>("Memo3", this);
    Memo3->SetBounds(184, 40, 33, 33);
    Memo3->Lines.Add("Memo3");
    Memo3->SetVisible(false);

    CheckBox_NoSubject = Labelled(Own<TCheckBox>("CheckBox_NoSubject", this), 8, 80, 153, 17, "無題のメールを削除する");
    CheckBox_NoSubject->SetChecked(true);

    GroupBox1 = Labelled(Own<TGroupBox>("GroupBox1", this), 232, 16, 273, 89, "Subjectが英文の場合の削除条件");
    CheckBoxJP = Labelled(Own<TCheckBox>("CheckBoxJP", GroupBox1), 16, 16, 73, 17, "削除する");
    GroupBox2 = Labelled(Own<TGroupBox>("GroupBox2", GroupBox1), 88, 16, 177, 65, "追加条件");
    // This box and CheckBoxMulti have GroupBox1 as parent, not GroupBox2, so their places count
    // from GroupBox1. GroupBox2 covers 88 to 265 across and 16 to 81 down there, and both boxes
    // fall inside it. Moving GroupBox2 means moving them as well.
    CheckBoxFrom = Labelled(Own<TCheckBox>("CheckBoxFrom", GroupBox1), 96, 32, 145, 17, "Fromがjp以外");
    CheckBoxFrom->SetChecked(true);
    CheckBoxMulti = Labelled(Own<TCheckBox>("CheckBoxMulti", GroupBox1), 96, 56, 105, 17, "添付ファイル付");
    CheckBoxMulti->SetChecked(true);

    Label1 = Labelled(Own<TLabel>("Label1", this), 8, 116, 0, 0, "HOST");
    EditHOST = Own<TEdit>("EditHOST", this);
    SetUpEdit(EditHOST, 56, 112, 200, "メールアドレスの＠より後ろの文字列です");
    Label2 = Labelled(Own<TLabel>("Label2", this), 8, 148, 0, 0, "PORT");
    EditPORT = Own<TEdit>("EditPORT", this);
    // Five characters are enough for the highest port number, 65535.
    SetUpEdit(EditPORT, 56, 144, 5, "通常は110です");
    EditPORT->SetText("110");
    EditPORT->SetImeMode(imDisable);
    Label3 = Labelled(Own<TLabel>("Label3", this), 248, 116, 0, 0, "USER_ID");
    EditUSERID = Own<TEdit>("EditUSERID", this);
    SetUpEdit(EditUSERID, 296, 112, 200, "メールアドレスの＠より前の文字列です");
    Label4 = Labelled(Own<TLabel>("Label4", this), 248, 148, 0, 0, "PASSWD");
    EditPASSWD = Own<TEdit>("EditPASSWD", this);
    SetUpEdit(EditPASSWD, 296, 144, 200, "POPサーバーのパスワードです");
    EditPASSWD->SetPasswordChar('*');

    Memo1 = Own<TMemo>("Memo1", this);
    Memo1->SetBounds(0, 168, 250, 409);
    Memo1->SetReadOnly(true);
    Memo1->SetScrollBars(ssBoth);
    Memo1->Lines.Add("Memo1");
    Memo2 = Own<TMemo>("Memo2", this);
    Memo2->SetBounds(256, 168, 250, 409);
    Memo2->SetReadOnly(true);
    Memo2->SetScrollBars(ssBoth);
    Memo2->SetMaxLines(kReportPaneLines);
    Memo2->Lines.Add("Memo2");

    StatusBar1 = Own<TStatusBar>("StatusBar1", this);
    StatusBar1->SetBounds(0, 584, 509, 29);
    StatusBar1->SetAlign(alBottom);
    StatusBar1->AddPanel(245);
    StatusBar1->AddPanel(50);

    TrayIcon1 = Own<TTrayIcon>("TrayIcon1");
    TrayIcon1->OnClick = [this](TObject* s) { TrayIcon1Click(s); };
    // The menu captions are Shift_JIS already, so they go in without the Sjis call that the
    // literals above need.
    TrayCheckItem = TrayIcon1->AddMenuItem("TrayCheckItem", kStartCheckCaption);
    TrayCheckItem->OnClick = [this](TObject* s) { TrayCheckItemClick(s); };
    TrayQuitItem = TrayIcon1->AddMenuItem("TrayQuitItem", kQuitCaption);
    TrayQuitItem->OnClick = [this](TObject* s) { TrayQuitItemClick(s); };
    Notifier1 = Own<TNotifier>("Notifier1");
    Notifier1->SetAppName(kAppTitle);
    Notifier1->OnUnavailable = [this](TObject* s, NotifierProblem p, const std::string& d) {
        Notifier1Unavailable(s, p, d);
    };

    Timer1 = Own<TTimer>("Timer1");
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

    CreateRun();
}

void TForm1::FormCreate(TObject*)
{
    // Removes the lines "Memo1" and "Memo2" that BuildComponents put in.
    Memo1->Lines.Clear();
    Memo2->Lines.Clear();
    Checking = false;
    EnglishRuleFlags = 0;
    AccountCount = 0;
    // In milliseconds: 10 * 60 * 1000, the same ten minutes that ComboBox1 shows at the start.
    // Change one and the other has to follow.
    Timer1->SetInterval(600000);
}
