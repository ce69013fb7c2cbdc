/*
 * Checks the main window on two levels at once: the control objects reached through Form1 and the
 * Qt widgets that draw them. Cases on the window fixture get a new Form1 each, so one may resize
 * or move it without touching the next, while the ApplicationStart case makes the window through
 * StartApplication and destroys it itself. The list-file cases write or remove files in the
 * working folder, call Run and compare Memo1's lines. Japanese control text is compared after
 * conversion with Sjis, Qt's own strings as Unicode.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "main_window/app_start.h"
#include "sweep/missing_lists.h"
#include "mail/antifreeze.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "sweep_fixture.h"
#include "window_fixture.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ScriptedPop3Server;

// Gives null both for an unknown name and for a component that is not a TControl, since
// dynamic_cast passes null through. Callers that dereference the result at once rely on the name
// being there.
TControl* Control(const char* name)
{
    return dynamic_cast<TControl*>(Form1->FindComponent(name));
}

TEST_F(WindowTest, ControlsSitWhereTheWindowDescriptionPutsThem)
{
    EXPECT_EQ(Form1->Caption(), "Sarakiyo");
    // Width and Height count a frame of 8 by 27 pixels that the Qt widget's size leaves out: 517 -
    // 8 = 509 and 640 - 27 = 613. The resize tests below rest on the same two differences.
    EXPECT_EQ(Form1->Width(), 517);
    EXPECT_EQ(Form1->Height(), 640);
    EXPECT_EQ(Form1->Widget()->size(), QSize(509, 613));
    // QFontInfo tells which font Qt really matched, not the one asked for. Labels are sized by
    // their captions, so another family or size would change their widths.
    QFontInfo font(Form1->Widget()->font());
    EXPECT_TRUE(font.family().startsWith("IPA")) << font.family().toStdString();
    EXPECT_EQ(font.pixelSize(), 12);

    // left and top count from the parent's corner: CheckBoxJP at 16, 16 in GroupBox1 at 232, 16
    // lies at 248, 32 in the window. An empty parent means the window itself.
    const struct {
        const char* name;
        int left, top, width, height;   // width 0: sized by its caption
        const char* parent;
    } places[] = {
        {"Button1", 8, 8, 105, 25, ""},
        {"Label5", 8, 46, 0, 0, ""},
        {"ComboBox1", 104, 40, 57, 20, ""},
        {"Memo3", 184, 40, 33, 33, ""},
        {"CheckBox_NoSubject", 8, 80, 153, 17, ""},
        {"GroupBox1", 232, 16, 273, 89, ""},
        {"CheckBoxJP", 16, 16, 73, 17, "GroupBox1"},
        {"GroupBox2", 88, 16, 177, 65, "GroupBox1"},
        {"CheckBoxFrom", 96, 32, 145, 17, "GroupBox1"},
        {"CheckBoxMulti", 96, 56, 105, 17, "GroupBox1"},
        {"Label1", 8, 116, 0, 0, ""},
        {"EditHOST", 56, 112, 177, 20, ""},
        {"Label2", 8, 148, 0, 0, ""},
        {"EditPORT", 56, 144, 177, 20, ""},
        {"Label3", 248, 116, 0, 0, ""},
        {"EditUSERID", 296, 112, 177, 20, ""},
        {"Label4", 248, 148, 0, 0, ""},
        {"EditPASSWD", 296, 144, 177, 20, ""},
        // The panes as the first layout at 517 x 640 leaves them.
        {"Memo1", 0, 168, 250, 409, ""},
        {"Memo2", 258, 168, 250, 409, ""},
        {"StatusBar1", 0, 584, 509, 29, ""},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        TControl* c = Control(p.name);
        // Ends the test at a missing control, because the lines after it dereference c.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Widget()->objectName(), p.name);
        QWidget* parent = *p.parent ? Control(p.parent)->Widget() : Form1->Widget();
        EXPECT_EQ(c->Widget()->parentWidget(), parent);
        EXPECT_EQ(c->Left(), p.left);
        EXPECT_EQ(c->Top(), p.top);
        EXPECT_EQ(c->Widget()->pos(), QPoint(p.left, p.top));
        // Labels have their position checked but not their size, which follows from caption and
        // font.
        if (p.width) {
            EXPECT_EQ(c->Width(), p.width);
            EXPECT_EQ(c->Height(), p.height);
            EXPECT_EQ(c->Widget()->size(), QSize(p.width, p.height));
        }
    }
}

TEST_F(WindowTest, StartsWithItsDefaults)
{
    EXPECT_EQ(Form1->Button1->Caption(), Sjis("チェック開始"));
    EXPECT_EQ(Form1->Label5->Caption(), Sjis("チェック間隔（分）"));
    EXPECT_EQ(Form1->ComboBox1->Items(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                                                   "15", "30", "60", "120", "180"}));
    // The index counts from zero, so 9 is the tenth entry, "10"; the Timer1 interval further down
    // must agree with it.
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 9);
    EXPECT_EQ(Form1->ComboBox1->Text(), "10");
    EXPECT_EQ(static_cast<QComboBox*>(Form1->ComboBox1->Widget())->currentText(), "10");
    EXPECT_EQ(Form1->ComboBox1->ImeMode(), imDisable);

    EXPECT_EQ(Form1->CheckBox_NoSubject->Caption(), Sjis("無題のメールを削除する"));
    EXPECT_EQ(Form1->GroupBox1->Caption(), Sjis("Subjectが英文の場合の削除条件"));
    EXPECT_EQ(Form1->CheckBoxJP->Caption(), Sjis("削除する"));
    EXPECT_EQ(Form1->GroupBox2->Caption(), Sjis("追加条件"));
    EXPECT_EQ(Form1->CheckBoxFrom->Caption(), Sjis("Fromがjp以外"));
    EXPECT_EQ(Form1->CheckBoxMulti->Caption(), Sjis("添付ファイル付"));
    EXPECT_TRUE(Form1->CheckBox_NoSubject->Checked());
    EXPECT_FALSE(Form1->CheckBoxJP->Checked());
    EXPECT_TRUE(Form1->CheckBoxFrom->Checked());
    EXPECT_TRUE(Form1->CheckBoxMulti->Checked());

    // Captions, texts and limits here are plain ASCII and need no conversion. Only the hints do:
    // they are compared once as Shift_JIS on the control and once as Unicode in Qt's tooltip.
    const struct {
        TLabel* label;
        const char* caption;
        TEdit* edit;
        const char* text;
        int maxLength;
        const char* hint;
    } edits[] = {
        {Form1->Label1, "HOST", Form1->EditHOST, "", 200, "メールアドレスの＠より後ろの文字列です"},
        {Form1->Label2, "PORT", Form1->EditPORT, "110", 5, "通常は110です"},
        {Form1->Label3, "USER_ID", Form1->EditUSERID, "", 200, "メールアドレスの＠より前の文字列です"},
        {Form1->Label4, "PASSWD", Form1->EditPASSWD, "", 200, "POPサーバーのパスワードです"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.caption);
        EXPECT_EQ(e.label->Caption(), e.caption);
        EXPECT_EQ(e.edit->Text(), e.text);
        EXPECT_EQ(e.edit->MaxLength(), e.maxLength);
        // The limit is read from Qt as well, since the line edit is what stops the typing.
        EXPECT_EQ(static_cast<QLineEdit*>(e.edit->Widget())->maxLength(), e.maxLength);
        EXPECT_EQ(e.edit->Hint(), Sjis(e.hint));
        EXPECT_TRUE(e.edit->ShowHint());
        EXPECT_EQ(e.edit->Widget()->toolTip(), QString::fromUtf8(e.hint));
    }
    EXPECT_EQ(Form1->EditPORT->ImeMode(), imDisable);
    EXPECT_EQ(Form1->EditHOST->ImeMode(), imDontCare);
    EXPECT_EQ(Form1->EditPASSWD->PasswordChar(), '*');
    EXPECT_EQ(Form1->EditHOST->PasswordChar(), '\0');

    // FormCreate removed the panes' design-time text.
    for (TMemo* m : {Form1->Memo1, Form1->Memo2}) {
        EXPECT_EQ(m->Lines.Count(), 0);
        EXPECT_TRUE(static_cast<QPlainTextEdit*>(m->Widget())->toPlainText().isEmpty());
        EXPECT_TRUE(m->ReadOnly());
        EXPECT_EQ(m->ScrollBars(), ssBoth);
        // isVisible is true only when the parents are shown too, so this relies on the fixture
        // having called Show.
        EXPECT_TRUE(m->Widget()->isVisible());
    }
    EXPECT_FALSE(Form1->Memo3->Visible());
    EXPECT_FALSE(Form1->Memo3->Widget()->isVisible());

    ASSERT_EQ(Form1->StatusBar1->PanelCount(), 2);
    // The first panel is as wide as Memo1, 250 pixels, so the second starts where that pane ends.
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Width(), 250);
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Width(), 50);
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), "");
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), "");

    // The chosen 10 minutes in milliseconds: 10 * 60 * 1000 = 600000.
    EXPECT_EQ(Form1->Timer1->Interval(), 600000u);
    EXPECT_TRUE(Form1->Timer1->Running());
    EXPECT_FALSE(Form1->Checking);
    EXPECT_EQ(Form1->DeleteTotal, 0);
    EXPECT_EQ(Form1->ReceivedTotal, 0);
    EXPECT_EQ(Form1->EnglishRuleFlags, 0);
    EXPECT_EQ(Form1->ServerText, "");
    EXPECT_EQ(AccountCount, 0);
    EXPECT_EQ(Form1->SubjectPatterns[999][0], '\0');
    EXPECT_EQ(Form1->FromPatterns[0][0], '\0');
    // Each table has 1000 rows of 256 bytes, terminator included, which makes 999 above the last
    // valid row. sizeof does not evaluate its operand, so this is settled at compile time without
    // a window.
    static_assert(sizeof Form1->SubjectPatterns == 1000 * 256 && sizeof Form1->FromPatterns == 1000 * 256);

    EXPECT_EQ(Form1->IdPOP3->MaxLineAction, maException);
    EXPECT_EQ(Form1->IdPOP3->Port, 110);
    EXPECT_FALSE(Form1->IdPOP3->APOP);
    EXPECT_TRUE(Form1->IdAntiFreeze1->Active);
    EXPECT_TRUE(Form1->IdAntiFreeze1->OnlyWhenIdle);
    EXPECT_EQ(Form1->IdAntiFreeze1->IdleTimeOut, 250);
    EXPECT_TRUE(Form1->IdAntiFreeze1->ApplicationHasPriority);
    EXPECT_TRUE(Form1->IdMessage1->NoDecode);
    EXPECT_TRUE(Form1->IdMessage1->NoEncode);
    EXPECT_EQ(Form1->IdMessage1->Encoding, meMIME);
    EXPECT_EQ(Form1->IdMessage1->AttachmentEncoding, "MIME");
}

// What a check box or label draws, in the window's coordinates: its text may
// end well before its place does.
QRect DrawnArea(QWidget* w)
{
    QRect r(w->mapTo(Form1->Widget(), QPoint(0, 0)), w->size());
    // The width is cut to what the text needs and never widened. CheckBoxJP shows why: 73 wide
    // from x 16, its place reaches x 88, the very column where GroupBox2's frame begins, though
    // its text may stop earlier.
    r.setWidth(std::min(r.width(), w->sizeHint().width()));
    return r;
}

TEST_F(WindowTest, FramesAndLabelsLeaveEveryControlClear)
{
    // Each group box drawn alone (no background, no children): its top line is
    // level with its caption, and no check box or label shows through it.
    std::vector<QWidget*> texts;
    // findChildren goes down through all levels, so the check boxes inside the group boxes are
    // found too. A QLabel counts only if a control bears its name, which leaves out labels that
    // are mere parts of another widget.
    for (QWidget* w : Form1->Widget()->findChildren<QWidget*>())
        if (qobject_cast<QCheckBox*>(w) || (qobject_cast<QLabel*>(w) && Control(w->objectName().toUtf8().data())))
            texts.push_back(w);
    for (const char* name : {"GroupBox1", "GroupBox2"}) {
        SCOPED_TRACE(name);
        QWidget* box = Control(name)->Widget();
        QImage own(box->size(), QImage::Format_ARGB32);
        own.fill(Qt::transparent);
        // The empty flags are what leave out background and children, as render draws both by
        // default. On the transparent image, any pixel with some alpha is then the box's own
        // drawing.
        box->render(&own, QPoint(), QRegion(), QWidget::RenderFlags());
        // Counts the pixels drawn in an area. bottom() and right() are the last row and column
        // inside a QRect, hence <=, and an empty area gives 0. The area must lie within the image.
        auto inked = [&](const QRect& area) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    n += qAlpha(own.pixel(x, y)) != 0;
            return n;
        };
        // The frame's top line is the first row drawn over more than half the width, so the gap
        // for the caption does not hide it: for GroupBox1, 273 wide, at least 137 pixels. If no
        // row qualifies, -1 stays and fails the next check.
        int lineRow = -1;
        for (int y = 0; y < own.height() && lineRow < 0; ++y)
            if (inked(QRect(0, y, own.width(), 1)) > own.width() / 2)
                lineRow = y;
        EXPECT_GE(lineRow, 0);
        EXPECT_LT(lineRow, box->fontMetrics().height());
        const QPoint at = box->mapTo(Form1->Widget(), QPoint(0, 0));
        for (QWidget* w : texts) {
            // Moves the area from window to box coordinates and clips it to the image, so pixels
            // outside are never read. For GroupBox1 at 232, 16, a check box at 248, 32 becomes 16,
            // 16; a control elsewhere becomes empty and is passed over.
            const QRect over = DrawnArea(w).translated(-at) & own.rect();
            if (!over.isEmpty()) {
                EXPECT_EQ(inked(over), 0) << w->objectName().toStdString();
            }
        }
    }
    // Each label's text fits it and ends before the control to its right.
    const std::pair<const char*, const char*> rows[] = {
        {"Label5", "ComboBox1"}, {"Label1", "EditHOST"}, {"Label2", "EditPORT"},
        {"Label3", "EditUSERID"}, {"Label4", "EditPASSWD"},
    };
    // right() is the last pixel inside, so right() + 1 is the first free one, and the strict
    // comparison demands a gap of at least one pixel. Label5 at 8 with ComboBox1 at 104 may be at
    // most 95 wide. Both share the window as parent, so their coordinates compare directly.
    for (const auto& [label, next] : rows) {
        QWidget* l = Control(label)->Widget();
        EXPECT_LE(l->sizeHint().width(), l->width()) << label;
        EXPECT_LT(l->geometry().right() + 1, Control(next)->Widget()->x()) << label;
    }
}

// A window size with its frame, and the layout expected for it; both panes are half wide. Memo2
// starts at width / 2 rounded down and ends one pixel short of the inner edge: at 800, 400 + 391 =
// 791 of 792. The height left for the panes is the window's less 27 for the frame, 168 above them
// and 36 below: 700 - 231 = 469.
struct PaneLayout {
    int width, height;
    int half, paneHeight, memo2Left;
};

TEST_F(WindowTest, PanesShareTheWidth)
{
    const PaneLayout cases[] = {
        {800, 700, 391, 469, 400},
        {518, 640, 250, 409, 259},   // odd width: half rounds down
        {517, 640, 250, 409, 258},
    };
    // The largest deletion count a run can reach (100 listed accounts and the
    // window's own, 9999 each) shows whole in the 50 px panel.
    Form1->StatusBar1->Panels(1).SetText(Sjis("削除件数:1009899件"));
    // The label that draws the panel is measured, because the panel's own Width says only what was
    // set, not whether the text fits.
    const auto* panel1 = Form1->StatusBar1->Widget()->findChild<QLabel*>("StatusBar1_Panel1");
    ASSERT_NE(panel1, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // No ProcessMessages follows, so the whole layout has to be in place when SetBounds
        // returns.
        Form1->SetBounds(Form1->Left(), Form1->Top(), c.width, c.height);
        EXPECT_GE(panel1->width(), panel1->sizeHint().width());
        EXPECT_EQ(panel1->x(), c.half);
        EXPECT_EQ(Form1->Memo1->Widget()->geometry(), QRect(0, 168, c.half, c.paneHeight));
        EXPECT_EQ(Form1->Memo2->Widget()->geometry(), QRect(c.memo2Left, 168, c.half, c.paneHeight));
        EXPECT_EQ(Form1->Memo2->Left(), c.memo2Left);
        EXPECT_EQ(Form1->Memo1->Height(), c.paneHeight);
        EXPECT_EQ(Form1->StatusBar1->Panels(0).Width(), c.half);
        EXPECT_EQ(Form1->StatusBar1->Panels(1).Width(), 50);
        // The bar keeps its 29 pixels at the bottom of the inner area. At a height of 700 it
        // starts at 700 - 27 - 29 = 644, seven pixels below the panes' end at 168 + 469 = 637.
        EXPECT_EQ(Form1->StatusBar1->Widget()->geometry(), QRect(0, c.height - 27 - 29, c.width - 8, 29));
    }
}

TEST_F(WindowTest, NeverSmallerThan517By450)
{
    // The limit of 517 by 450 without the frame: 517 - 8 = 509 and 450 - 27 = 423.
    EXPECT_EQ(Form1->Widget()->minimumSize(), QSize(509, 423));
    Form1->SetBounds(Form1->Left(), Form1->Top(), 400, 300);
    EXPECT_EQ(Form1->Width(), 517);
    EXPECT_EQ(Form1->Height(), 450);
    // The panes' height at the limit: 450 - 27 - 168 - 36 = 219.
    EXPECT_EQ(Form1->Memo1->Height(), 219);

    // Dragged by the window manager past the limit, in one direction only.
    Form1->Widget()->setMinimumSize(0, 0);
    // With Qt's own minimum cleared above, the small height gets through and the form has to
    // correct it. 300 + 27 = 327 is under 450 and is raised; 700 + 8 = 708 is wide enough and must
    // stay as dragged.
    Form1->Widget()->resize(700, 300);
    Application->ProcessMessages();
    EXPECT_EQ(Form1->Width(), 708);
    EXPECT_EQ(Form1->Height(), 450);
    EXPECT_EQ(Form1->Widget()->size(), QSize(700, 423));
    EXPECT_EQ(Form1->Memo2->Left(), 354);
}

// Moved by the user and then resized, the window stays where the user put it.
TEST_F(WindowTest, StaysWhereTheUserMovedIt)
{
    Form1->Widget()->move(40, 30);
    // The move is handled before the resize, so the form must have taken over the new position by
    // then. A relayout using an old Left or Top would send the window back.
    Application->ProcessMessages();
    Form1->Widget()->resize(700, 500);
    Application->ProcessMessages();
    EXPECT_EQ(Form1->Widget()->pos(), QPoint(40, 30));
    EXPECT_EQ(Form1->Left(), 40);
    EXPECT_EQ(Form1->Top(), 30);
    EXPECT_EQ(Form1->Memo2->Left(), 354);
}

TEST(ApplicationStart, OpensTheWindowAndEndsWithZeroWhenItCloses)
{
    // Emptied first, so that the title seen below can only come from StartApplication.
    Application->SetTitle("");
    bool seen = false;
    // The timer fires once the event loop inside StartApplication runs, when the window is up.
    // Closing the window from there is what lets the call return; seen is captured by reference
    // and outlives it.
    QTimer::singleShot(0, [&] {
        seen = Form1 && Form1->Visible() && Application->Title() == "Sarakiyo" && Application->MainForm() == Form1;
        Form1->Close();
    });
    EXPECT_EQ(StartApplication(), 0);
    EXPECT_TRUE(seen);
    // No fixture cleans up here, so the test destroys the form itself.
    Application->DestroyForm(Form1);
}

// The list files a run could not open, each named with its full path and
// what it must hold; pop3_list.txt only when no account is there to sweep.
class ListFileLinesTest : public SweepTest {
protected:
    using V = std::vector<std::string>;
    // With a null buffer getcwd allocates one that the caller must free, so the path is copied
    // before free. The closing slash lets file names be appended directly.
    static std::string Here()
    {
        char* cwd = getcwd(nullptr, 0);
        std::string here = std::string(cwd) + "/";
        free(cwd);
        return here;
    }
};

TEST_F(ListFileLinesTest, EveryFileInTheWayIsNamed)
{
    const std::string stopped = Sjis(" を開けないため、チェックしませんでした");
    const std::string here = Here();
    const std::string subjects =
        here + "subject_list.txt" +
        Sjis(" がありません: 削除するメールの件名の文字列を 1 行に 1 つ書いてください (空のファイルでもかまいません)");
    const std::string senders =
        here + "from_list.txt" +
        Sjis(" がありません: 削除するメールの差出人の文字列を 1 行に 1 つ書いてください (空のファイルでもかまいません)");
    // Stops just before the README's place, which the loop cuts from the actual line before
    // comparing.
    const std::string accounts =
        here + "pop3_list.txt" +
        Sjis(" がありません: チェックするアカウントごとに 5 行 (表示名、POP3 サーバー、ポート番号、ユーザー ID、"
             "パスワード) を書いてください。書き方は ");
    const std::string bothStopped = "subject_list.txt" + Sjis(" と ") + "from_list.txt" + stopped;
    // Where accounts could come from when pop3_list.txt is missing: nowhere, an earlier run that
    // left AccountCount at 1, or the window's four fields.
    enum Accounts { None, Loaded, InTheWindow };
    // The expected lines keep a fixed order: one line saying what stopped the check, then the
    // missing files as subject, sender and account list. Empty files count as there and give no
    // line.
    struct Case {
        const char* name;
        bool subjects, senders, accounts;  // the file is there
        Accounts loaded;
        V lines;  // pop3_list.txt's line stands last, its README part left out
    } cases[] = {
        {"all there", true, true, true, None, {}},
        {"subject_list.txt missing", false, true, true, None, {"subject_list.txt" + stopped, subjects}},
        {"from_list.txt missing", true, false, true, None, {"from_list.txt" + stopped, senders}},
        {"both missing", false, false, true, None, {bothStopped, subjects, senders}},
        {"everything missing", false, false, false, None, {bothStopped, subjects, senders, accounts}},
        {"account list missing alone", true, true, false, None, {accounts}},
        {"account list missing, accounts of an earlier run", false, false, false, Loaded,
         {bothStopped, subjects, senders}},
        {"account list missing, the window's account", false, true, false, InTheWindow,
         {"subject_list.txt" + stopped, subjects}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files outlive a case, so each one starts with none and writes only what it needs.
        std::remove("subject_list.txt");
        std::remove("from_list.txt");
        std::remove("pop3_list.txt");
        if (c.subjects)
            WriteFile("subject_list.txt", "virus\n");
        if (c.senders)
            WriteFile("from_list.txt", "");
        if (c.accounts)
            WriteFile("pop3_list.txt", "");
        AccountCount = c.loaded == Loaded ? 1 : 0;
        // "1" serves all four fields, the port included, so one value makes the window's account
        // complete.
        for (TEdit* e : {Form1->EditHOST, Form1->EditPORT, Form1->EditUSERID, Form1->EditPASSWD})
            e->SetText(c.loaded == InTheWindow ? "1" : "");
        // No case expects this line, so Run has to clear the pane before it writes.
        Form1->Memo1->Lines.Add("from an earlier run");
        Run();
        V got = Lines(Form1->Memo1);
        // Only these cases end with the account list's line. Its ending is checked first, because
        // the cut to the length of the expected start then removes it.
        if (!c.accounts && c.loaded == None && !got.empty()) {
            // Where the README lies depends on the install; the section is always named.
            EXPECT_TRUE(got.back().ends_with(Sjis(" の「リストファイル」にあります"))) << SjisToUtf8(got.back());
            got.back() = got.back().substr(0, std::min(got.back().size(), accounts.size()));
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_TRUE(pauses.empty());
    }
    AccountCount = 0;
}

// A list file that is there but cannot be read says why, not that it is missing.
TEST_F(ListFileLinesTest, AFileThatCannotBeReadSaysWhy)
{
    Lists("", "virus\n");
    std::remove("from_list.txt");
    // A directory under the file's name exists but cannot be read as a file, which gives EISDIR
    // for every user; taking away read permission would not stop root. The file has to go first,
    // or mkdir fails.
    ASSERT_EQ(mkdir("from_list.txt", 0700), 0);
    Run();
    EXPECT_EQ(Lines(Form1->Memo1), (V{"from_list.txt" + Sjis(" を開けないため、チェックしませんでした"),
                                      Here() + "from_list.txt" + Sjis(" を開けません: ") + SystemErrorText(EISDIR)}));
    rmdir("from_list.txt");
}

TEST(ListFileLine, PointsToTheInstalledReadme)
{
    const testsupport::TempFolder folder("sarakiyo_readme");
    const std::string& prefix = folder.Path();
    // The same call is made before and after the README exists: the path is derived from the
    // program's place, <prefix>/bin to <prefix>/share/doc, but given only if the file is there.
    EXPECT_EQ(InstalledReadme(prefix + "/bin/sarakiyo"), "");
    ASSERT_EQ(std::system(("mkdir -p " + prefix + "/bin " + prefix + "/share/doc/sarakiyo && touch " + prefix +
                           "/share/doc/sarakiyo/README.md")
                              .c_str()),
              0);
    EXPECT_EQ(InstalledReadme(prefix + "/bin/sarakiyo"), prefix + "/share/doc/sarakiyo/README.md");
    // A bare program name holds no folder to start from, so the result is empty.
    EXPECT_EQ(InstalledReadme("sarakiyo"), "");

    const std::string tail = Sjis(" の「リストファイル」にあります");
    EXPECT_TRUE(ListFileLine("/f", "pop3_list.txt", ENOENT, "/usr/share/doc/sarakiyo/README.md")
                    .ends_with(Sjis("書き方は /usr/share/doc/sarakiyo/README.md") + tail));
    // Without a known path the line falls back to the plain word README.
    EXPECT_TRUE(ListFileLine("/f", "pop3_list.txt", ENOENT, "").ends_with(Sjis("書き方は README") + tail));
    // EINVAL gets its own wording, not a regular file, instead of the system's error text. The
    // folder needs its closing slash here because the whole line is compared; the two checks above
    // look only at the ending.
    EXPECT_EQ(ListFileLine("/f/", "pop3_list.txt", EINVAL, ""),
              "/f/pop3_list.txt" + Sjis(" を開けません: 通常のファイルではありません"));
}

// The working folder of a per-user start stays Memo1's first line through
// every run, stopped or not, so the user always sees where the files go.
TEST_F(ListFileLinesTest, TheFolderLineStaysFirst)
{
    const std::string folderLine = Sjis("作業フォルダ: /home/taro/.local/share/sarakiyo");
    // Set in both places: the field is what later runs put back, the added line is what the pane
    // shows before the first run.
    Form1->FolderLine = folderLine;
    Form1->Memo1->Lines.Add(folderLine);

    ScriptedPop3Server server;
    // An empty mailbox, "+OK 0 0", keeps the run short: after STAT only QUIT is expected.
    server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(Lines(Form1->Memo1), (V{folderLine, "Server:A"}));

    // The second run is stopped by the missing file, so the folder line has to survive both ways a
    // run can end.
    std::remove("from_list.txt");
    Run();
    const V stopped = Lines(Form1->Memo1);
    // Checked before indexing; the third line is the one naming the missing file by its path.
    ASSERT_EQ(stopped.size(), 3u);
    EXPECT_EQ(stopped[0], folderLine);
    EXPECT_EQ(stopped[1], "from_list.txt" + Sjis(" を開けないため、チェックしませんでした"));
    Form1->FolderLine.clear();
}

}  // namespace
