#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "forms/controls.h"
#include "forms/form.h"
#include "forms/memo.h"
#include "forms/status_bar.h"
#include "platform/sjis.h"

namespace {

// Shift_JIS that does not decode: lead byte 0x81 followed by 0x20.
const std::string kBrokenSjis = std::string("A\x81 B", 4);

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override { form.Show(); }
    TForm form;
};

TEST_F(ControlsTest, ButtonShowsCaptionAndReportsClicksWithItself)
{
    TButton* b = form.Own<TButton>("Button1", &form);
    b->SetCaption(Sjis("チェック開始"));
    TObject* sender = nullptr;
    int clicks = 0;
    b->OnClick = [&](TObject* s) {
        sender = s;
        ++clicks;
    };
    auto* w = qobject_cast<QPushButton*>(b->Widget());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "Button1");
    EXPECT_EQ(w->text(), QString::fromUtf8("チェック開始"));
    QTest::mouseClick(w, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, b);
    EXPECT_EQ(form.FindComponent("Button1"), b);
}

TEST_F(ControlsTest, EditKeepsTypedTextAsShiftJisWithinMaxLength)
{
    TEdit* e = form.Own<TEdit>("EditHOST", &form);
    e->SetMaxLength(5);
    auto* w = qobject_cast<QLineEdit*>(e->Widget());
    QTest::keyClicks(w, "12345");
    QTest::keyClicks(w, "6");
    EXPECT_EQ(e->Text(), "12345");   // the sixth character is refused

    e->SetText("");
    e->SetMaxLength(200);
    w->insert(QString::fromUtf8("メール＠"));
    EXPECT_EQ(e->Text(), Sjis("メール＠"));
}

TEST_F(ControlsTest, EditKeepsProgramTextByteExact)
{
    TEdit* e = form.Own<TEdit>("EditHOST", &form);
    e->SetText(kBrokenSjis);
    EXPECT_EQ(e->Text(), kBrokenSjis);
}

TEST_F(ControlsTest, EditPasswordHintAndInputMethod)
{
    TEdit* e = form.Own<TEdit>("EditPASSWD", &form);
    auto* w = qobject_cast<QLineEdit*>(e->Widget());
    e->SetPasswordChar('*');
    QTest::keyClicks(w, "abc");
    EXPECT_EQ(e->Text(), "abc");
    EXPECT_EQ(w->displayText(), "***");

    e->SetHint(Sjis("通常は110です"));
    EXPECT_TRUE(w->toolTip().isEmpty());   // hints show only with ShowHint
    e->SetShowHint(true);
    EXPECT_EQ(w->toolTip(), QString::fromUtf8("通常は110です"));

    EXPECT_TRUE(w->testAttribute(Qt::WA_InputMethodEnabled));
    e->SetImeMode(imDisable);
    EXPECT_FALSE(w->testAttribute(Qt::WA_InputMethodEnabled));
}

class ComboBoxTest : public ControlsTest {
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        box = form.Own<TComboBox>("ComboBox1", &form);
        box->SetItems({"1", "10", "12", "120", "180"});
        box->OnChange = [this](TObject* s) {
            EXPECT_EQ(s, box);
            changes.push_back(box->Text());
        };
        widget = qobject_cast<QComboBox*>(box->Widget());
    }
    TComboBox* box = nullptr;
    QComboBox* widget = nullptr;
    std::vector<std::string> changes;
};

TEST_F(ComboBoxTest, SettingItemIndexSetsTextWithoutChange)
{
    box->SetItemIndex(1);
    EXPECT_EQ(box->Text(), "10");
    EXPECT_EQ(widget->currentText(), "10");
    EXPECT_TRUE(changes.empty());
}

// No completion: each keystroke is one change to exactly the typed text.
TEST_F(ComboBoxTest, EveryKeystrokeIsOneChange)
{
    box->SetItemIndex(1);
    QTest::keyClick(widget->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(widget->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(widget->lineEdit(), "120");
    EXPECT_EQ(changes, (std::vector<std::string>{"", "1", "12", "120"}));
    EXPECT_EQ(box->Text(), "120");
    EXPECT_EQ(widget->count(), 5);   // typed texts are not added as items
}

TEST_F(ComboBoxTest, ChoosingAnItemIsAChange)
{
    box->SetItemIndex(1);
    widget->setCurrentIndex(4);
    EXPECT_EQ(changes, (std::vector<std::string>{"180"}));
    EXPECT_EQ(box->ItemIndex(), 4);
}

TEST_F(ComboBoxTest, InputMethodOff)
{
    box->SetImeMode(imDisable);
    EXPECT_FALSE(widget->lineEdit()->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(ControlsTest, CheckBoxFollowsTheUser)
{
    TCheckBox* c = form.Own<TCheckBox>("CheckBoxJP", &form);
    c->SetCaption(Sjis("削除する"));
    c->SetChecked(true);
    auto* w = qobject_cast<QCheckBox*>(c->Widget());
    EXPECT_TRUE(w->isChecked());
    EXPECT_EQ(w->text(), QString::fromUtf8("削除する"));
    w->click();
    EXPECT_FALSE(c->Checked());
}

TEST_F(ControlsTest, GroupBoxChildrenArePlacedInsideIt)
{
    TGroupBox* g = form.Own<TGroupBox>("GroupBox1", &form);
    g->SetBounds(232, 16, 273, 89);
    TCheckBox* c = form.Own<TCheckBox>("CheckBoxJP", g);
    c->SetBounds(16, 16, 73, 17);
    EXPECT_EQ(c->Widget()->parentWidget(), g->Widget());
    EXPECT_EQ(c->Widget()->mapTo(form.Widget(), QPoint(0, 0)), QPoint(248, 32));
}

TEST_F(ControlsTest, LabelSizesItselfToItsCaption)
{
    TLabel* l = form.Own<TLabel>("Label1", &form);
    l->SetCaption("HOST");
    l->SetBounds(8, 116, 0, 0);
    EXPECT_EQ(l->Left(), 8);
    EXPECT_GT(l->Width(), 0);
    EXPECT_EQ(l->Widget()->geometry(), QRect(8, 116, l->Width(), l->Height()));
}

TEST_F(ControlsTest, MemoLinesAreBytesEndedByCrLf)
{
    TMemo* m = form.Own<TMemo>("Memo1", &form);
    auto* w = qobject_cast<QPlainTextEdit*>(m->Widget());
    EXPECT_EQ(m->Lines.Text(), "");
    m->Lines.Add("Server:host");
    m->Lines.Add(kBrokenSjis);
    m->Lines.Add(Sjis("【件名】"));
    EXPECT_EQ(m->Lines.Count(), 3);
    EXPECT_EQ(m->Lines[1], kBrokenSjis);
    EXPECT_EQ(m->Lines.Text(), "Server:host\r\n" + kBrokenSjis + "\r\n" + Sjis("【件名】") + "\r\n");
    // The widget gets the lines in one batch, shortly after.
    EXPECT_TRUE(w->toPlainText().isEmpty());
    QDeadlineTimer deadline(5000);
    while (w->document()->blockCount() != 3 && !deadline.hasExpired())
        QTest::qWait(10);
    EXPECT_EQ(w->document()->blockCount(), 3);
    EXPECT_EQ(w->document()->lastBlock().text(), QString::fromUtf8("【件名】"));
    m->Lines.Clear();
    EXPECT_EQ(m->Lines.Count(), 0);
    EXPECT_TRUE(w->toPlainText().isEmpty());
    // Lines cleared before they were shown never appear.
    m->Lines.Add("gone");
    m->Lines.Clear();
    m->Lines.Add("kept");
    m->ShowPendingLines();
    EXPECT_EQ(w->toPlainText(), QString("kept"));
    // Lines that keep coming wait for the next batch, about a second after the last one.
    m->Lines.Add("next");
    QTest::qWait(400);
    EXPECT_EQ(w->toPlainText(), QString("kept"));
    deadline.setRemainingTime(5000);
    while (w->document()->blockCount() != 2 && !deadline.hasExpired())
        QTest::qWait(10);
    EXPECT_EQ(w->toPlainText(), QString("kept\nnext"));
}

// Memos share one batch clock, so that the window repaints once per batch:
// a line that waits in another memo shows with the first memo's batch, not
// on a clock of its own. A memo scrolled to its end stays there.
TEST_F(ControlsTest, MemosShowTheirBatchesTogether)
{
    TMemo* first = form.Own<TMemo>("Memo1", &form);
    TMemo* second = form.Own<TMemo>("Memo2", &form);
    first->SetBounds(0, 0, 200, 60);
    first->SetScrollBars(ssBoth);
    auto* w1 = qobject_cast<QPlainTextEdit*>(first->Widget());
    auto* w2 = qobject_cast<QPlainTextEdit*>(second->Widget());
    first->SetVisible(true);  // made after the form was shown
    second->SetVisible(true);
    ASSERT_TRUE(w1->isVisible());
    for (int i = 1; i <= 200; ++i)
        first->Lines.Add("line " + std::to_string(i));
    first->ShowPendingLines();
    QTest::qWait(TMemo::kShowPeriodMs + 100);  // a quiet spell
    first->Lines.Add("first");
    QTest::qWait(TMemo::kShowDelayMs / 2);
    second->Lines.Add("second");
    QDeadlineTimer deadline(5000);
    while (w1->document()->blockCount() != 201 && !deadline.hasExpired())
        QTest::qWait(1);
    EXPECT_EQ(w1->document()->lastBlock().text(), QString("first"));
    EXPECT_EQ(w2->toPlainText(), QString("second"));
    EXPECT_EQ(w1->verticalScrollBar()->value(), w1->verticalScrollBar()->maximum());
    EXPECT_GT(w1->verticalScrollBar()->maximum(), 150);
}

// A capped memo keeps its newest lines, in Lines and on screen, also when
// more lines than the cap wait to be shown.
TEST_F(ControlsTest, MemoKeepsItsNewestLines)
{
    TMemo* m = form.Own<TMemo>("Memo2", &form);
    auto* w = qobject_cast<QPlainTextEdit*>(m->Widget());
    m->Lines.Add("old 1");
    m->Lines.Add("old 2");
    m->SetMaxLines(3);
    for (int i = 1; i <= 7; ++i)
        m->Lines.Add("line " + std::to_string(i));
    EXPECT_EQ(m->Lines.Count(), 3);
    EXPECT_EQ(m->Lines.Text(), "line 5\r\nline 6\r\nline 7\r\n");
    m->ShowPendingLines();
    EXPECT_EQ(w->toPlainText(), QString("line 5\nline 6\nline 7"));
    m->Lines.Add("line 8");
    m->ShowPendingLines();
    EXPECT_EQ(w->toPlainText(), QString("line 6\nline 7\nline 8"));
    EXPECT_FALSE(w->document()->isUndoAvailable());

    m->SetMaxLines(0);   // no cap again
    for (int i = 9; i <= 12; ++i)
        m->Lines.Add("line " + std::to_string(i));
    m->ShowPendingLines();
    EXPECT_EQ(m->Lines.Count(), 7);
    EXPECT_EQ(w->document()->blockCount(), 7);
}

// Taking lines back leaves the first ones, in Lines and on screen, shown or not.
TEST_F(ControlsTest, MemoKeepsItsFirstLinesWhenLinesAreTakenBack)
{
    TMemo* m = form.Own<TMemo>("Memo3", &form);
    auto* w = qobject_cast<QPlainTextEdit*>(m->Widget());
    m->Lines.Add("a");
    m->Lines.Add("b");
    m->ShowPendingLines();
    m->Lines.Add("c");  // still waiting
    m->Lines.KeepFirst(1);
    EXPECT_EQ(m->Lines.Text(), "a\r\n");
    m->ShowPendingLines();
    EXPECT_EQ(w->toPlainText(), QString("a"));
    m->Lines.KeepFirst(5);  // past the end: nothing changes
    m->Lines.Add("d");
    m->ShowPendingLines();
    EXPECT_EQ(m->Lines.Text(), "a\r\nd\r\n");
    EXPECT_EQ(w->toPlainText(), QString("a\nd"));
}

TEST_F(ControlsTest, MemoReadOnlyHiddenAndScrollBars)
{
    TMemo* m = form.Own<TMemo>("Memo1", &form);
    auto* w = qobject_cast<QPlainTextEdit*>(m->Widget());
    m->SetReadOnly(true);
    m->SetScrollBars(ssBoth);
    EXPECT_TRUE(w->isReadOnly());
    EXPECT_EQ(w->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(w->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(w->lineWrapMode(), QPlainTextEdit::NoWrap);
    m->SetVisible(false);
    EXPECT_FALSE(w->isVisible());
}

// A line the pane cuts at its edge is offered whole where it stands (the
// hover tooltip); one that fits, and the blank below the last line, are not.
TEST_F(ControlsTest, MemoOffersALineItCutsWhole)
{
    TMemo* m = form.Own<TMemo>("Memo1", &form);
    m->SetBounds(0, 0, 250, 200);
    m->SetScrollBars(ssBoth);
    m->SetVisible(true);  // a child made after its form was shown stays hidden until told
    QCoreApplication::processEvents();
    const std::string cut = Sjis("/home/taro/.local/share/sarakiyo/pop3_list.txt がありません: チェックするアカウントごとに 5 行");
    m->Lines.Add(cut);
    m->Lines.Add(Sjis("短い行"));
    m->Lines.Add(cut + "(not shown yet)");
    m->ShowPendingLines();
    m->Lines.Add("pending");
    auto* w = qobject_cast<QPlainTextEdit*>(m->Widget());
    const auto middleOf = [&](int n) {
        return w->cursorRect(QTextCursor(w->document()->findBlockByNumber(n))).center().y();
    };
    EXPECT_EQ(m->CutLineAt(10, middleOf(0)), cut);
    EXPECT_EQ(m->CutLineAt(10, middleOf(1)), "");
    EXPECT_EQ(m->CutLineAt(10, middleOf(2)), cut + "(not shown yet)");
    EXPECT_EQ(m->CutLineAt(10, middleOf(2) + 200), "");
}

TEST_F(ControlsTest, StatusBarPanelsSitSideBySide)
{
    TStatusBar* bar = form.Own<TStatusBar>("StatusBar1", &form);
    bar->SetBounds(0, 584, 509, 29);
    bar->AddPanel(245);
    bar->AddPanel(50);
    bar->Panels(1).SetText(Sjis("削除件数:2件"));
    bar->Panels(0).SetWidth(250);
    auto* p0 = bar->Widget()->findChild<QLabel*>("StatusBar1_Panel0");
    auto* p1 = bar->Widget()->findChild<QLabel*>("StatusBar1_Panel1");
    ASSERT_TRUE(p0 && p1);
    EXPECT_EQ(p1->text(), QString::fromUtf8("削除件数:2件"));
    EXPECT_EQ(bar->Panels(0).Text(), "");
    EXPECT_EQ(p1->x(), 250);
    EXPECT_EQ(p0->width(), 248);
    // The last panel keeps its width but shows its whole text in the room to
    // its right, up to the bar's edge, and follows the bar's width.
    EXPECT_EQ(bar->Panels(1).Width(), 50);
    EXPECT_EQ(p1->geometry().right(), 509 - 1 - 2);
    EXPECT_GE(p1->width(), p1->sizeHint().width());
    bar->SetBounds(0, 584, 700, 29);
    EXPECT_EQ(p1->geometry().right(), 700 - 1 - 2);
    EXPECT_EQ(p0->width(), 248);
}

}  // namespace
