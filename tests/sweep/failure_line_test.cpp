// The password never shows in a failure line, whatever the server sends
// around it: a mask must not rebuild it with its neighbours.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "mail/exceptions.h"
#include "mail/imap_reader.h"
#include "mail/pop3.h"
#include "sweep/failure_line.h"
#include "platform/sjis.h"
#include "support/japanese_locale.h"

namespace {

// Pins down the Japanese text shown when a sweep breaks off. The tests wrap failures as exception
// pointers, hand them to FailureReasonText for the reason alone or to SweepFailureLine for stage
// plus reason, and compare the whole string with Shift_JIS text made by Sjis. The password goes
// into the same calls, so masking is tested on the finished text. Further tests cover which stage
// and wording a failure gets, and how text from the C++ library follows the locale.
std::exception_ptr ErrReply(const std::string& text)
{
    return std::make_exception_ptr(EIdProtocolReplyError(2, text));
}

// This kind of failure has its text quoted in parentheses after the fixed wording: "xpw" gives "
// (xpw)" before masking. That closing parenthesis is what lets a password run over the end of the
// server's text.
std::exception_ptr HandshakeFailure(const std::string& text)
{
    return std::make_exception_ptr(EIdTlsError(EIdTlsError::Handshake, text));
}

TEST(FailureLine, PasswordIsMaskedWithoutRebuildingIt)
{
    const std::string err = Sjis("サーバーが -ERR を返しました: ");
    const std::string handshake = Sjis("TLS の接続手順に失敗しました");
    struct Case {
        std::string password;
        std::exception_ptr failure;
        std::string reason;
    };
    // The mask is three marks whatever the password's length, in a character the password lacks:
    // "pw***" rules out the asterisk, so # is expected, and "a*#b" rules out both, which leaves
    // the question mark. In "pwpwpw***pw***" the password stands at offsets 4 and 9, so the
    // leading "pwpw" stays and two masks follow side by side. An empty password masks nothing.
    const Case cases[] = {
        {"secret", ErrReply("bad secret for secret"), err + "bad *** for ***"},
        // "***" after "pw" would spell this password again.
        {"pw***", ErrReply("pwpw***"), err + "pw###"},
        {"pw***", ErrReply("pwpwpw***pw***"), err + "pwpw######"},
        {"a*#b", ErrReply("xa*#by"), err + "x???y"},
        // Server text and the fixed text after it spell the password together.
        {"pw)", HandshakeFailure("xpw"), handshake + " (x***"},
        {"", ErrReply("nothing to hide"), err + "nothing to hide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const std::string reason = FailureReasonText(c.failure, c.password);
        EXPECT_EQ(reason, c.reason);
        // The full line puts stage wording in front of the reason, one more place where
        // neighbouring text could complete the password, so it is checked apart from the reason.
        // The message number 1 is not expected in the line, as the login concerns no single
        // message.
        const std::string line = SweepFailureLine(SessionStage::Login, 1, c.failure, c.password);
        EXPECT_EQ(line, Sjis("ログインで中断しました: ") + c.reason);
        // An empty string is found at position 0 of any text, so these two checks would fail for
        // the row without a password.
        if (!c.password.empty()) {
            EXPECT_EQ(reason.find(c.password), std::string::npos);
            EXPECT_EQ(line.find(c.password), std::string::npos);
        }
    }
}

// The line comes from the failure's reason and stage: the stage the client
// set where it has one, else where the sweep was; never from the message,
// which only a failure without a reason of its own quotes.
TEST(FailureLine, ReasonAndStageMakeTheLine)
{
    // Taking the exception by value as auto keeps its derived type in the pointer; a parameter of
    // a base type would slice it and lose the type. Leaving the stage out clears it, so the row
    // then tests the fallback to the sweep's stage.
    const auto raised = [](auto e, std::optional<SessionStage> stage = std::nullopt) {
        e.Stage = stage;
        return std::make_exception_ptr(e);  // as the type it was raised as
    };
    // A plain EIdException with just a reason code shows that the code picks the wording without
    // help from a derived type. Its message "text" must appear only in rows that expect the
    // fallback.
    const auto coded = [&](FailureReason reason, std::optional<SessionStage> stage = std::nullopt) {
        return raised(EIdException("text", reason), stage);
    };
    struct Case {
        const char* what;
        std::exception_ptr failure;
        // Several rows set this to a different stage from the failure's own, to show which one
        // wins: "PASS refused" happens at Login while the sweep is still at Connection, and the
        // line names the login.
        SessionStage sweepStage;
        // Shown for the stages that handle one message, as in "7 通目" for a header; the other rows
        // pass 0 and expect no number.
        int number;
        std::string line;
        // It alters refusals too: at the TLS stage the line says "STLS を断りました" without it and just
        // "断りました" with it.
        bool imap = false;  // steps named by their IMAP commands
    };
    const std::string other = Sjis("予期しないエラー: ");
    // Server text must end up on one line: " busy\r\n" is trimmed to "busy", and the break inside
    // "Socket Error # -2\r\nName unknown" becomes a single space. Wording can also depend on the
    // stage: NotOffered names the missing feature at the login, but at Closing it explains that
    // nothing was moved or deleted.
    const Case cases[] = {
        {"greeting -ERR", raised(EIdProtocolReplyError(2, " busy\r\n"), SessionStage::Connection),
         SessionStage::Connection, 0, Sjis("接続で中断しました: サーバーが -ERR を返しました: busy")},
        {"STLS refused", raised(EIdProtocolReplyError(2, "no"), SessionStage::Tls), SessionStage::Connection, 0,
         Sjis("TLS で中断しました: サーバーが STLS を断りました: no")},
        {"PASS refused", raised(EIdProtocolReplyError(2, "no"), SessionStage::Login), SessionStage::Connection, 0,
         Sjis("ログインで中断しました: サーバーが -ERR を返しました: no")},
        {"no APOP timestamp", coded(FailureReason::NoApopTimestamp, SessionStage::Login), SessionStage::Connection,
         0, Sjis("ログインで中断しました: APOP のタイムスタンプがありません")},
        {"TLS refused before the login", raised(EIdTlsRequired(), SessionStage::Login), SessionStage::Connection, 0,
         Sjis("ログインで中断しました: TLS なしではログインしません")},
        {"closed in the handshake",
         raised(EIdTlsError(EIdTlsError::Closed, "closed"), SessionStage::Tls), SessionStage::Connection, 0,
         Sjis("TLS で中断しました: TLS の接続手順の途中でサーバーが接続を閉じました")},
        {"connect timeout", raised(EIdConnectTimeout(), SessionStage::Connection), SessionStage::Connection, 0,
         Sjis("接続で中断しました: 接続が時間切れになりました")},
        {"name not resolved", raised(EIdConnectException("Socket Error # -2\r\nName unknown"), SessionStage::Connection),
         SessionStage::Connection, 0, Sjis("接続で中断しました: 通信できません: Socket Error # -2 Name unknown")},
        {"STAT not POP3", coded(FailureReason::NotPop3Reply, SessionStage::Count), SessionStage::Count, 0,
         Sjis("件数の確認 (STAT)で中断しました: POP3 の応答として読めません")},
        {"STAT count", std::make_exception_ptr(EConvertError("x")), SessionStage::Count, 0,
         Sjis("件数の確認 (STAT)で中断しました: 件数を読めません")},
        {"TOP read timeout", raised(EIdReadTimeout(), SessionStage::Header), SessionStage::Header, 7,
         Sjis("7 通目のヘッダー (TOP)で中断しました: サーバーの応答が時間切れになりました")},
        {"TOP sent ahead, long line", raised(EIdReadLnMaxLineLengthExceeded()), SessionStage::Header, 8,
         Sjis("8 通目のヘッダー (TOP)で中断しました: 行が長すぎます (16384 バイト超)")},
        {"RETR too large", raised(EIdReplyTooLarge("big"), SessionStage::Copy), SessionStage::Copy, 2,
         Sjis("2 通目の控え (RETR)で中断しました: 応答が大きすぎます")},
        {"extra reply after DELE", coded(FailureReason::ExtraReply), SessionStage::Delete, 3,
         Sjis("3 通目の削除 (DELE)で中断しました: サーバーが応答のあとに余分なデータを送りました")},
        {"DELE reset", raised(EIdSocketError(104, "Socket Error # 104\r\nreset"), SessionStage::Delete),
         SessionStage::Delete, 4, Sjis("4 通目の削除 (DELE)で中断しました: 通信できません: Socket Error # 104 reset")},
        {"QUIT closed", raised(EIdConnClosedGracefully(), SessionStage::Closing), SessionStage::Closing, 0,
         Sjis("ログアウト (QUIT)で中断しました: サーバーが接続を閉じました")},
        {"not connected", raised(EIdNotConnected()), SessionStage::Closing, 0,
         Sjis("ログアウト (QUIT)で中断しました: 接続されていません")},
        {"IMAP reply out of order", raised(EImapError(EImapError::OutOfOrder, "x"), SessionStage::Header),
         SessionStage::Header, 7,
         Sjis("7 通目のヘッダー (FETCH)で中断しました: サーバーが送ったコマンドと違うコマンドへの応答を返しました"), true},
        {"IMAP SELECT refused", raised(EIdProtocolReplyError(2, "NO [NONEXISTENT] no such folder\r\n"),
                                        SessionStage::Count),
         SessionStage::Connection, 0, Sjis("フォルダの選択 (LIST, SELECT)で中断しました: サーバーが断りました: NO [NONEXISTENT] no such folder"),
         true},
        {"IMAP STARTTLS refused", raised(EIdProtocolReplyError(3, "BAD not now\r\n"), SessionStage::Tls),
         SessionStage::Connection, 0, Sjis("TLS で中断しました: サーバーが断りました: BAD not now"), true},
        {"IMAP without MOVE and UIDPLUS", raised(EImapError(EImapError::NotOffered, "UIDPLUS"), SessionStage::Closing),
         SessionStage::Closing, 0,
         Sjis("移動とログアウト (MOVE, LOGOUT)で中断しました: サーバーが MOVE にも UIDPLUS にも対応していないため、移動も削除もしていません "
              "(ほかの人が印を付けたメールまで消えるため)"),
         true},
        {"IMAP login mechanism missing", raised(EImapError(EImapError::NotOffered, "no LOGIN"), SessionStage::Login),
         SessionStage::Connection, 0, Sjis("ログインで中断しました: サーバーが必要な機能に対応していません: no LOGIN"), true},
        {"IMAP Trash not found", raised(EIdException("\\Trash", FailureReason::ImapNoFolder), SessionStage::Count),
         SessionStage::Connection, 0,
         Sjis("フォルダの選択 (LIST, SELECT)で中断しました: 移動先のフォルダが見つからないため、何も移動していません "
              "(trash_folder か junk_folder でフォルダ名を書いてください): \\Trash"),
         true},
        {"no reason of its own", coded(FailureReason::Unclassified), SessionStage::Header, 5,
         Sjis("5 通目のヘッダー (TOP)で中断しました: ") + other + "text"},
        {"a TLS reason on no TLS failure", coded(FailureReason::Tls, SessionStage::Tls), SessionStage::Connection, 0,
         Sjis("TLS で中断しました: ") + other + "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No row's text contains "secret", so masking leaves these lines as they are.
        EXPECT_EQ(SweepFailureLine(c.sweepStage, c.number, c.failure, "secret", c.imap), c.line);
    }
}

// A login refused for want of TLS says so, at the login stage.
TEST(FailureLine, LoginWithoutTlsRefused)
{
    EXPECT_EQ(SweepFailureLine(SessionStage::Login, 0, std::make_exception_ptr(EIdTlsRequired()), "secret"),
              Sjis("ログインで中断しました: TLS なしではログインしません"));
}

// A library's own exception speaks the locale's encoding (system_error
// takes strerror's text when it is made); the program's exceptions are
// Shift_JIS already and are not converted twice.
TEST(FailureLine, LibraryTextInTheLocaleProgramTextAsItIs)
{
    // The returned text is empty on success and otherwise says what went wrong; the test stops
    // there, since the Japanese rows need that locale.
    const std::string why = testsupport::EnsureJapaneseLocale();
    ASSERT_TRUE(why.empty()) << why;
    const std::string other = Sjis("予期しないエラー: ");
    const auto refused = [] { return std::make_exception_ptr(std::system_error(ECONNREFUSED, std::generic_category())); };
    const auto ours = [] { return std::make_exception_ptr(Exception(Sjis("表示できません"))); };
    struct Case {
        const char* locale;
        // A function rather than a finished pointer, so that the exception is made inside the loop
        // under the row's locale. Built in the table, both ECONNREFUSED rows would carry the same
        // text.
        std::function<std::exception_ptr()> failure;
        std::string reason;
    };
    // The same error under two locales shows that the text follows the locale. Its wording is the
    // C library's own, so these expectations depend on the platform.
    const Case cases[] = {
        {testsupport::kJapaneseLocale, refused, other + Sjis("接続を拒否されました")},
        {"C", refused, other + "Connection refused"},
        {testsupport::kJapaneseLocale, ours, other + Sjis("表示できません")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Lives to the end of the round, so that both making the exception and turning it into
        // text happen under this locale.
        testsupport::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.Ok());
        EXPECT_EQ(FailureReasonText(c.failure(), "secret"), c.reason);
    }
}

}  // namespace
