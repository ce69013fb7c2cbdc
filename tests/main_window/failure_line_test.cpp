// The password never shows in a failure line, whatever the server sends
// around it: a mask must not rebuild it with its neighbours.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <string>
#include <system_error>

#include "mail/exceptions.h"
#include "mail/pop3.h"
#include "sweep/failure_line.h"
#include "platform/sjis.h"
#include "support/japanese_locale.h"

namespace {

std::exception_ptr ErrReply(const std::string& text)
{
    return std::make_exception_ptr(EIdProtocolReplyError(2, text));
}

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
        const std::string line = SweepFailureLine(SweepStage::Login, 1, c.failure, c.password);
        EXPECT_EQ(line, Sjis("ログインで中断しました: ") + c.reason);
        if (!c.password.empty()) {
            EXPECT_EQ(reason.find(c.password), std::string::npos);
            EXPECT_EQ(line.find(c.password), std::string::npos);
        }
    }
}

// A login refused for want of TLS says so, at the login stage.
TEST(FailureLine, LoginWithoutTlsRefused)
{
    EXPECT_EQ(SweepFailureLine(SweepStage::Login, 0, std::make_exception_ptr(EIdTlsRequired()), "secret"),
              Sjis("ログインで中断しました: TLS なしではログインしません"));
}

// A library's own exception speaks the locale's encoding (system_error
// takes strerror's text when it is made); the program's exceptions are
// Shift_JIS already and are not converted twice.
TEST(FailureLine, LibraryTextInTheLocaleProgramTextAsItIs)
{
    const std::string why = testsupport::EnsureJapaneseLocale();
    ASSERT_TRUE(why.empty()) << why;
    const std::string other = Sjis("予期しないエラー: ");
    const auto refused = [] { return std::make_exception_ptr(std::system_error(ECONNREFUSED, std::generic_category())); };
    const auto ours = [] { return std::make_exception_ptr(Exception(Sjis("表示できません"))); };
    struct Case {
        const char* locale;
        std::function<std::exception_ptr()> failure;
        std::string reason;
    };
    const Case cases[] = {
        {testsupport::kJapaneseLocale, refused, other + Sjis("接続を拒否されました")},
        {"C", refused, other + "Connection refused"},
        {testsupport::kJapaneseLocale, ours, other + Sjis("表示できません")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        testsupport::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.Ok());
        EXPECT_EQ(FailureReasonText(c.failure(), "secret"), c.reason);
    }
}

}  // namespace
