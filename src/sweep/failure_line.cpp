/*
 * Turns the exception that ended a mailbox's sweep into a Shift_JIS line for the user, a short
 * stage code, or the bare reason. Tell rethrows the exception to learn its type, settles the stage
 * and gets the reason, from MailReason and TlsReason when it is a mail failure. Words that came
 * with the exception are mostly put through CleanOutsideText on the way. The finished line or
 * reason is then masked once more before it leaves, so a new public function built on Tell needs
 * that last pass too.
 */
#include "sweep/failure_line.h"

#include <algorithm>
#include <string_view>

#include "mail/exceptions.h"
#include "platform/exception.h"
#include "platform/locale_text.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

// In bytes, measured after masking but before runs of blanks are squeezed; the closing "..." comes
// on top of it.
constexpr std::size_t kMaxServerText = 200;

// Follows the stage text, so the stage texts below are written to run straight into it.
const std::string kEndedAt = Sjis("で中断しました: ");
const std::string kBeforeLogin = Sjis("ログインの前に中断しました (サーバーには接続していません): ");
const std::string kStageConnection = Sjis("接続");
const std::string kStageLogin = Sjis("ログイン");
const std::string kStageCount = Sjis("件数の確認 (STAT)");
// The leading space here, and in the copy and delete texts, is there because StageText puts the
// message number in front: number 3 gives "3 通目のヘッダー (TOP)".
const std::string kStageHeader = Sjis(" 通目のヘッダー (TOP)");
const std::string kStageCopy = Sjis(" 通目の控え (RETR)");
const std::string kStageDelete = Sjis(" 通目の削除 (DELE)");
const std::string kStageClosing = Sjis("ログアウト (QUIT)");
// The same steps over IMAP: the chosen mail is moved as the session ends.
const std::string kImapStageCount = Sjis("フォルダの選択 (LIST, SELECT)");
const std::string kImapStageHeader = Sjis(" 通目のヘッダー (FETCH)");
const std::string kImapStageClosing = Sjis("移動とログアウト (MOVE, LOGOUT)");

const std::string kCaFile = Sjis("ca_file の証明書を読み込めません");
const std::string kTlsRequired = Sjis("TLS なしではログインしません");
const std::string kHandshake = Sjis("TLS の接続手順に失敗しました");
const std::string kClosedInHandshake = Sjis("TLS の接続手順の途中でサーバーが接続を閉じました");
const std::string kInjection = Sjis("STLS の応答の後、TLS の前に余分なデータが届きました (応答の差し込み)");
const std::string kHostName = Sjis("証明書のホスト名が一致しません");
const std::string kValidity = Sjis("証明書の有効期間外です");
const std::string kIssuer = Sjis("証明書の発行者を信頼できません");
const std::string kPin = Sjis("証明書が fingerprint と一致しません");
const std::string kOtherCheck = Sjis("証明書を検証できません");
const std::string kCertificate = Sjis("証明書: ");
const std::string kStlsRefused = Sjis("サーバーが STLS を断りました:");
const std::string kErrReply = Sjis("サーバーが -ERR を返しました:");
// IMAP has no -ERR: its NO or BAD follows, with the server's words.
const std::string kImapRefused = Sjis("サーバーが断りました:");
const std::string kConnectTimeout = Sjis("接続が時間切れになりました");
const std::string kReadTimeout = Sjis("サーバーの応答が時間切れになりました");
const std::string kClosed = Sjis("サーバーが接続を閉じました");
const std::string kSocket = Sjis("通信できません: ");
const std::string kLongLine = Sjis("行が長すぎます (16384 バイト超)");
const std::string kTooLarge = Sjis("応答が大きすぎます");
const std::string kNotConnected = Sjis("接続されていません");
const std::string kNotPop3 = Sjis("POP3 の応答として読めません");
const std::string kNoTimestamp = Sjis("APOP のタイムスタンプがありません");
const std::string kCount = Sjis("件数を読めません");
const std::string kExtraReply = Sjis("サーバーが応答のあとに余分なデータを送りました");
const std::string kOther = Sjis("予期しないエラー: ");
const std::string kNoOAuthMechanism = Sjis("サーバーが XOAUTH2 も OAUTHBEARER も受け付けません (CAPA の SASL)");
const std::string kBadSaslInput = Sjis("ユーザー名かトークンに SASL で送れない文字があります");
const std::string kImapMalformed = Sjis("サーバーの応答が IMAP として読めません");
const std::string kImapOutOfOrder = Sjis("サーバーが送ったコマンドと違うコマンドへの応答を返しました");
const std::string kImapUnexpected = Sjis("サーバーが思いがけない応答 (継続要求か BYE) を返しました");
const std::string kImapNotOffered = Sjis("サーバーが必要な機能に対応していません: ");
const std::string kImapNoUidPlus =
    Sjis("サーバーが MOVE にも UIDPLUS にも対応していないため、移動も削除もしていません (ほかの人が印を付けたメールまで消えるため)");
const std::string kImapTooMany = Sjis("サーバーの応答が多すぎます");
const std::string kImapNoFolder =
    Sjis("移動先のフォルダが見つからないため、何も移動していません (trash_folder か junk_folder でフォルダ名を書いてください): ");

// A character the password lacks, "*" when it can: a mask made of it can
// never join the text around it into the password again. 0 when the password
// holds every printable character.
char MaskCharacter(const std::string& password)
{
    // The first candidate missing from the password wins: a password "a*b" is masked with "#".
    for (char c : std::string_view("*#?~%@"))
        if (password.find(c) == std::string::npos)
            return c;
    for (char c = 0x21; c < 0x7F; ++c)
        if (password.find(c) == std::string::npos)
            return c;
    return 0;
}

// Replaces each occurrence, left to right and without overlap, by three mask characters whatever
// the password's length. The password "aa" in "aaa" leaves "***a".
void MaskPassword(std::string& text, const std::string& password)
{
    // The empty password has to leave here: find would match it at every position and the loop
    // below would never advance.
    if (password.empty() || text.find(password) == std::string::npos)
        return;
    const char mask = MaskCharacter(password);
    if (mask == 0) {
        // With every printable character in the password, any mask might complete it again, so the
        // whole text is given up and not just the match.
        text = "***";  // such a password is far longer than this
        return;
    }
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, from)) {
        out.append(text, from, at - from).append(3, mask);
        from = at + password.size();
    }
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

// Makes words from outside fit into one line: password masked, length capped, each run of blanks
// and control characters turned into one space, none left at either end. "-ERR\r\n busy" becomes
// "-ERR busy", so a line break sent by the server cannot split the failure line.
std::string CleanOutsideText(std::string text, const std::string& password)
{
    MaskPassword(text, password);
    std::string out;
    for (char c : text.substr(0, WholeCharacters(text, kMaxServerText))) {
        // The cast keeps bytes from 0x80 up from counting as negative and so as blank. No second
        // byte of a Shift_JIS character is 0x7F or lies at or below 0x20, so going byte by byte
        // does not break a character.
        const bool blank = static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    out.erase(0, std::min(out.size(), out.find_first_not_of(' ')));
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // Tests the masked text and not the squeezed result: 201 spaces come out as "..." alone.
    if (text.size() > kMaxServerText)
        out += "...";
    return out;
}

namespace {

// The number is used only for the header, copy and delete stages; the others ignore it.
std::string StageText(SessionStage stage, int number, bool imap)
{
    // Only the count, header and closing stages have IMAP wording; the rest fall through to the
    // switch and share the POP3 texts.
    if (imap && stage == SessionStage::Count)
        return kImapStageCount;
    if (imap && stage == SessionStage::Header)
        return std::to_string(number) + kImapStageHeader;
    if (imap && stage == SessionStage::Closing)
        return kImapStageClosing;
    switch (stage) {
    case SessionStage::Connection: return kStageConnection;
    // The trailing space parts the Latin letters from kEndedAt, which follows directly.
    case SessionStage::Tls: return "TLS ";
    case SessionStage::Login: return kStageLogin;
    case SessionStage::Count: return kStageCount;
    case SessionStage::Header: return std::to_string(number) + kStageHeader;
    case SessionStage::Copy: return std::to_string(number) + kStageCopy;
    case SessionStage::Delete: return std::to_string(number) + kStageDelete;
    case SessionStage::Closing: return kStageClosing;
    }
    // Reached only by a value outside the enumeration; the cases have no default.
    return {};
}

// Setup, handshake, closing and injection failures are told by themselves. A certificate failure
// goes on to the second switch, which names the check that failed, and ends with the certificate's
// subject and fingerprint so that the user can tell which certificate was shown.
std::string TlsReason(const EIdTlsError& e, const std::string& password)
{
    switch (e.Failure) {
    case EIdTlsError::Setup: return kCaFile;
    case EIdTlsError::Handshake: return kHandshake + " (" + CleanOutsideText(e.Message, password) + ")";
    case EIdTlsError::Closed: return kClosedInHandshake;
    case EIdTlsError::Injection: return kInjection;
    case EIdTlsError::Certificate: break;
    }
    std::string check;
    switch (e.Check) {
    case EIdTlsError::HostName: check = kHostName; break;
    case EIdTlsError::Validity: check = kValidity; break;
    case EIdTlsError::Issuer: check = kIssuer; break;
    case EIdTlsError::Pin: check = kPin; break;
    default: check = kOtherCheck + " (" + CleanOutsideText(e.Message, password) + ")"; break;
    }
    // The certificate's name is UTF-8 whatever the locale. Converting may
    // turn bytes into '?' and so spell the password: the line's last pass
    // masks it.
    std::string subject = Utf8ToSjis(CleanOutsideText(e.Subject, password));
    return check + " (" + kCertificate + subject + " " + e.Fingerprint + ")";
}

// Chooses the text by e.Reason; the exception's own message is added only where it says more than
// the fixed text, such as a server's refusal or a missing folder's name. The stage matters only
// for ErrReply.
std::string MailReason(const EIdException& e, SessionStage stage, const std::string& password, bool imap)
{
    switch (e.Reason) {
    case FailureReason::Tls:
        // A Tls reason on an exception of another type has no check or subject to tell, so it ends
        // in the general text below.
        if (const auto* tls = dynamic_cast<const EIdTlsError*>(&e))
            return TlsReason(*tls, password);
        break;
    case FailureReason::TlsRequired: return kTlsRequired;
    case FailureReason::ErrReply:
        // The protocol is asked first, so an IMAP refusal reads the same at every stage; over POP3
        // a refusal at the Tls stage is told as a refused STLS.
        return (imap ? kImapRefused : stage == SessionStage::Tls ? kStlsRefused : kErrReply) + " " +
               CleanOutsideText(e.Message, password);
    case FailureReason::ConnectTimeout: return kConnectTimeout;
    case FailureReason::ReadTimeout: return kReadTimeout;
    case FailureReason::PeerClosed: return kClosed;
    case FailureReason::SocketError:
    case FailureReason::NameNotResolved: return kSocket + CleanOutsideText(e.Message, password);
    case FailureReason::LineTooLong: return kLongLine;
    case FailureReason::ReplyTooLarge: return kTooLarge;
    case FailureReason::NotConnected: return kNotConnected;
    case FailureReason::NotPop3Reply: return kNotPop3;
    case FailureReason::NoApopTimestamp: return kNoTimestamp;
    case FailureReason::ExtraReply: return kExtraReply;
    case FailureReason::NoOAuthMechanism: return kNoOAuthMechanism;
    case FailureReason::BadSaslInput: return kBadSaslInput;
    case FailureReason::ImapMalformed: return kImapMalformed;
    case FailureReason::ImapOutOfOrder: return kImapOutOfOrder;
    case FailureReason::ImapUnexpected: return kImapUnexpected;
    case FailureReason::ImapNotOffered:
        // "UIDPLUS" has a full sentence of its own, which also says that nothing was moved or
        // deleted; any other message is added as the name of what the server lacks.
        return e.Message == "UIDPLUS" ? kImapNoUidPlus : kImapNotOffered + CleanOutsideText(e.Message, password);
    case FailureReason::ImapTooMany: return kImapTooMany;
    // Converted to Shift_JIS only after cleaning, as with the certificate's subject, so here too
    // the caller's final masking is needed.
    case FailureReason::ImapNoFolder: return kImapNoFolder + Utf8ToSjis(CleanOutsideText(e.Message, password));
    case FailureReason::BadAddress:
    case FailureReason::Unclassified: break;
    }
    return kOther + CleanOutsideText(e.Message, password);
}

// The stage may differ from the one the caller passed in, and the reason has not had its final
// masking yet.
struct Told {
    SessionStage stage;
    std::string reason;
};

// A mail failure is told at its own stage where the client set one: it
// alone knows which step of the login it was at.
Told Tell(SessionStage stage, std::exception_ptr failure, const std::string& password, bool imap = false)
{
    // The first handler that matches wins, so the specific types stand before the general ones; a
    // base class moved up would take over its derived types' texts. The pointer must hold an
    // exception, since rethrowing a null one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const EIdException& e) {
        // MailReason gets the settled stage, not the caller's: a refusal marked Tls by the client
        // but caught under Connection is still told as a refused STLS.
        const SessionStage at = e.Stage.value_or(stage);
        return {at, MailReason(e, at, password, imap)};
    } catch (const EConvertError&) {
        // A failed conversion is told as an unreadable count at whatever stage it happens.
        return {stage, kCount};
    } catch (const PreLoginFailure& e) {
        return {stage, e.reason};
    } catch (const Exception& e) {
        return {stage, kOther + CleanOutsideText(e.Message, password)};
    } catch (const std::exception& e) {
        // The library's text (a system_error's is strerror's) is in the locale's encoding.
        return {stage, kOther + CleanOutsideText(LocaleToSjis(e.what()), password)};
    } catch (...) {
        return {stage, kOther + "?"};
    }
}

}  // namespace

// Clean masks before it cuts, so no part of the password is left; this last
// pass covers what cleaning, cutting, conversion and the fixed text around
// the server's text may have joined into it.
std::string SweepFailureLine(SessionStage stage, int number, std::exception_ptr failure, const std::string& password,
                             bool imap)
{
    // Without a stage set by the client, a POP3 read timeout at Header with number 3 gives "3
    // 通目のヘッダー (TOP)で中断しました: サーバーの応答が時間切れになりました".
    const Told told = Tell(stage, failure, password, imap);
    bool preLogin = false;
    try {
        // Told does not carry the exception's type, so it is rethrown once more to see whether it
        // came before login. Such a line names no stage, as no server was contacted.
        std::rethrow_exception(failure);
    } catch (const PreLoginFailure&) {
        preLogin = true;
    } catch (...) {
    }
    std::string line = (preLogin ? kBeforeLogin : StageText(told.stage, number, imap) + kEndedAt) + told.reason;
    MaskPassword(line, password);
    return line;
}

// The stage is settled as in Tell, so code and line agree on where the sweep ended. Number and
// protocol play no part: POP3 and IMAP failures at one stage share a code.
std::string SweepFailureCode(SessionStage stage, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PreLoginFailure&) {
        return "before_login";
    } catch (const EIdException& e) {
        // Changes the parameter itself, which the switch below then reads; other exceptions leave
        // the caller's stage in place.
        stage = e.Stage.value_or(stage);
    } catch (...) {
    }
    switch (stage) {
    case SessionStage::Connection: return "connection";
    case SessionStage::Tls: return "tls";
    case SessionStage::Login: return "login";
    case SessionStage::Count: return "count";
    case SessionStage::Header: return "header";
    case SessionStage::Copy: return "copy";
    case SessionStage::Delete: return "delete";
    case SessionStage::Closing: return "closing";
    }
    return "closing";
}

// The reason alone, for use without a stage. Header merely fills the parameter: unless the
// exception sets its own stage, it selects the general refusal text and not the STLS one.
std::string FailureReasonText(std::exception_ptr failure, const std::string& password)
{
    std::string reason = Tell(SessionStage::Header, failure, password).reason;
    // This reason does not pass through SweepFailureLine, so it needs a final masking of its own.
    MaskPassword(reason, password);
    return reason;
}
