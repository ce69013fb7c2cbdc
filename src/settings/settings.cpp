/*
 * Turns the TOML text of a settings file into a Settings value, or into the first problem met with
 * its line and column. Bytes are read under a size limit and parsed, then each top-level table
 * goes to the reader registered under its name, which fills its own part of one Settings object. A
 * reader returns nullopt to go on, and a Problem ends the parse. Rules that join several keys or
 * tables run only after those have been read. The rest matches [[server]] tables to accounts,
 * settles TLS from table and port, and words results for display.
 */
#include "settings/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

#include <toml++/toml.h>

#include "oauth/oauth.h"
#include "platform/locale_text.h"
#include "platform/regular_file.h"
#include "platform/sjis.h"
#include "settings/toml_slips.h"

namespace {

// A settings file is a few lines; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 1u << 20;

// A reader's failure: where it is and the finished message. A line of 0 means there is no position
// to show, as for a file that is too large. Fail copies it into the result the callers see.
struct Problem {
    int line, column;
    std::string text;  // Shift_JIS
};

// Message pieces, run through Sjis once at start-up so that the readers only join them. A piece
// ending in a colon and a space takes the quoted value after it. One beginning with a space
// follows a key name, a quoted value or the file name.
const std::string kNotToml = Sjis("TOML として読めません: ");
const std::string kTooLarge = Sjis("ファイルが大きすぎます (1 MiB まで)");
const std::string kCannotRead = Sjis("読めません: ");
const std::string kUnknownTable = Sjis("未知の表です: ");
const std::string kUnknownKey = Sjis("未知のキーです: ");
const std::string kServerNotArray = Sjis("server は [[server]] の形で書いてください");
// Plain text, not derived from the readers: a key added to ReadServer, ReadAuthKey or ReadImapKey
// has to be added here by hand, or the message for an unknown key will not offer it.
const std::string kServerKeys = Sjis(
    " (使えるのは host, port, tls, ca_file, fingerprint, password_command, password, auth, oauth, oauth_client_id, "
    "oauth_client_secret, oauth_authorize_url, oauth_token_url, oauth_scope, authserv_id, protocol, imap_action, trash_folder, junk_folder, folders, idle です)");
const std::string kProtocolBad = Sjis("protocol の値が使えません: ");
const std::string kProtocolChoices = Sjis(" (\"pop3\" か \"imap\" です)");
const std::string kImapActionBad = Sjis("imap_action の値が使えません: ");
const std::string kImapActionChoices = Sjis(" (\"trash\"、\"junk\"、\"delete\" のどれかです)");
const std::string kFolderBad = Sjis(" は空でないフォルダ名の文字列で書いてください");
// The 20 in this text repeats kMaxFolders, so the two change together.
const std::string kFoldersBad =
    Sjis("folders はフォルダ名の配列で書いてください (例: [\"INBOX\", \"迷惑メール\"]。1 つから 20 まで、同じ名前は 1 度だけ)");
const std::string kKeepCopiesImap =
    Sjis("[sweep] の keep_copies は protocol = \"imap\" のアカウントと一緒には使えません (移したメールはゴミ箱に残ります)");
const std::string kImapKeysWithoutImap =
    Sjis("imap_action、trash_folder、junk_folder、folders、idle は protocol = \"imap\" と一緒に書いてください");
const std::string kAuthservIdBad =
    Sjis("authserv_id は \"mx.example.jp\" のような空でない文字列か、その配列で書いてください");
const std::string kAuthBad = Sjis("auth の値が使えません: ");
const std::string kAuthChoices = Sjis(" (\"password\" か \"xoauth2\" です)");
const std::string kOAuthProviderBad = Sjis("oauth の値が使えません: ");
const std::string kOAuthProviderChoices =
    Sjis(" (\"microsoft\" か \"google\" です。ほかの提供元は oauth_authorize_url、oauth_token_url、oauth_scope で書きます)");
const std::string kOAuthTextBad = Sjis(" は空でない文字列で書いてください");
const std::string kOAuthUrlBad = Sjis(" は https:// で始まる URL で書いてください (http:// は 127.0.0.1 と localhost だけです)");
const std::string kOAuthWithoutAuth = Sjis("oauth で始まるキーは auth = \"xoauth2\" と一緒に書いてください");
const std::string kXoauth2NeedsTls =
    Sjis("auth = \"xoauth2\" には TLS が必要です (tls = \"pop3s\" か \"starttls\"、または port = 995)");
const std::string kClientIdMissing = Sjis("auth = \"xoauth2\" には oauth_client_id が必要です");
const std::string kEndpointsMissing = Sjis(
    "auth = \"xoauth2\" には oauth = \"microsoft\" か \"google\"、または oauth_authorize_url、oauth_token_url、"
    "oauth_scope の 3 つが必要です");
const std::string kEndpointsTwice =
    Sjis("oauth と oauth_authorize_url、oauth_token_url、oauth_scope は同時に書けません (どちらか一方です)");
const std::string kXoauth2NoPassword =
    Sjis("auth = \"xoauth2\" のアカウントはパスワードを使いません (password_command と password は書けません)");
const std::string kHostMissing = Sjis("[[server]] に host がありません");
const std::string kHostBad = Sjis("host は空でない文字列で書いてください");
const std::string kPortBad = Sjis("port は 1 から 65535 の整数で書いてください");
const std::string kTlsBad = Sjis("tls の値が使えません: ");
const std::string kTlsChoices = Sjis(" (\"off\"、\"pop3s\"、\"imaps\"、\"starttls\" のどれかです)");
const std::string kImapsWithoutImap = Sjis("tls = \"imaps\" は protocol = \"imap\" と一緒に書いてください");
const std::string kCaFileBad = Sjis("ca_file は空でない文字列で書いてください");
const std::string kCaFileMissing = Sjis("ca_file のファイルが開けません: ");
const std::string kFingerprintBad =
    Sjis("fingerprint は \"sha256:\" に続けて 2 桁の16進数 32 個をコロンで区切って書いてください");
const std::string kNeedsTls =
    Sjis("ca_file と fingerprint は tls = \"pop3s\" か \"starttls\" と一緒に書いてください");
const std::string kPasswordCommandBad = Sjis("password_command は空でないコマンドの文字列で書いてください");
const std::string kPasswordBad = Sjis("password の値が使えません: ");
const std::string kPasswordChoices = Sjis(" (使えるのは \"keyring\" だけです)");
const std::string kPasswordBoth = Sjis("password_command と password は同じ [[server]] に一緒に書けません");
const std::string kSweepNotTable = Sjis("sweep は [sweep] の表で書いてください");
// Covers the keys of both SweepKeyReaders and ReadSweepSpeedKey; a key new to either has to be
// written here too.
const std::string kSweepKeys =
    Sjis(" (使えるのは dry_run, keep_copies, keep_days, pipelining, header_cache, require_tls です)");
const std::string kScreeningNotTable = Sjis("screening は [screening] の表で書いてください");
const std::string kScreeningKeys = Sjis(" (使えるのは all_charsets, normalize, brands です)");
const std::string kListsNotTable = Sjis("lists は [lists] の表で書いてください");
const std::string kListsKeys = Sjis(" (使えるのは encoding です)");
const std::string kRulesNotTable = Sjis("rules は [rules] の表で書いてください");
const std::string kRulesKeys =
    Sjis(" (使えるのは no_subject, english, english_outside_jp, english_multipart, english_attachment です)");
const std::string kAttachmentBad = Sjis("english_attachment の値が使えません: ");
const std::string kAttachmentChoices = Sjis(" (\"multipart\" か \"mixed\" です)");
const std::string kWindowNotTable = Sjis("window は [window] の表で書いてください");
const std::string kWindowKeys = Sjis(" (使えるのは start_checking, interval_minutes, tray, notify です)");
// Spells out the values of kIntervalChoices by hand; ReadWindow checks against the array, not
// against this text.
const std::string kIntervalBad =
    Sjis("interval_minutes は 1 から 10、15、30、60、120、180 のどれかの整数で書いてください");
const std::string kEncodingBad = Sjis("encoding の値が使えません: ");
const std::string kEncodingChoices = Sjis(" (\"auto\"、\"utf-8\"、\"shift_jis\" のどれかです)");
const std::string kDryRunBad = Sjis("dry_run は true か false で書いてください");
const std::string kKeepCopiesBad = Sjis("keep_copies は空でないフォルダ名の文字列で書いてください");
const std::string kKeepDaysBad = Sjis("keep_days は 1 から 36500 の整数で書いてください");
const std::string kNotBoolean = Sjis(" は true か false で書いてください");
const std::string kUnmatchedTable = Sjis("[[server]] の host = ");
const std::string kUnmatchedPort = Sjis("、port = ");
const std::string kUnmatchedEnd = Sjis(" に合うアカウントがありません (この表は使いません)");
const std::string kLine = Sjis(" 行 ");
const std::string kColumn = Sjis("、列 ");

// User text quoted in a message: control bytes made visible, length capped,
// converted from the file's UTF-8.
std::string Quote(std::string_view utf8)
{
    return "\"" + ShownText(utf8) + "\"";
}

// A template because values, keys and toml::parse_error all have source() but share no base that
// offers it. Passing a key points the message at the name, passing a node points it at the value.
template <typename Node>
Problem At(const Node& node, std::string text)
{
    const toml::source_position p = node.source().begin;
    return {static_cast<int>(p.line), static_cast<int>(p.column), std::move(text)};
}

// A key that takes one of a few strings: its value, or the problem naming
// what was written and what may be.
template <typename E>
std::optional<Problem> ReadChoice(const toml::node& node, std::initializer_list<std::pair<std::string_view, E>> choices,
                                  E& out, const std::string& bad, const std::string& allowed)
{
    // The comparison is exact, case included: auth = "xoauth2" is taken, while "XOAUTH2" is
    // refused and quoted back. A value that is no string, such as auth = 5, appears as "?" in the
    // message.
    const auto* s = node.as_string();
    if (s)
        for (const auto& [text, value] : choices)
            if (s->get() == text) {
                // Written only on a match, so after a problem out still holds what it held before.
                out = value;
                return std::nullopt;
            }
    return At(node, bad + (s ? Quote(s->get()) : std::string("?")) + allowed);
}

// Takes "sha256:" and 32 two-digit hex bytes joined by colons, in either case, and gives nullopt
// for anything else. FingerprintText writes this same form.
std::optional<std::array<std::uint8_t, 32>> ParseFingerprint(std::string_view s)
{
    constexpr std::string_view prefix = "sha256:";
    // 7 characters of prefix, 32 pairs and 31 colons make 102. With the length fixed first, the
    // indexes below need no bounds checks of their own.
    if (s.size() != prefix.size() + 32 * 3 - 1)
        return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return std::nullopt;
    // The value of one hex digit, or -1 for any other character, which the loop tests before it
    // combines the two.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        // The cast matters: tolower is undefined for negative values, which a byte above 0x7f is
        // where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        // Each byte takes three characters, so byte 0 starts at 7 and byte 31 at 100, its second
        // digit being the last character, 101.
        const std::size_t at = prefix.size() + i * 3;
        const int hi = hex(s[at]), lo = hex(s[at + 1]);
        // The last pair has no colon after it. Testing i < 31 first keeps s[at + 2] from reading
        // index 102, one past the end.
        if (hi < 0 || lo < 0 || (i < 31 && s[at + 2] != ':'))
            return std::nullopt;
        // "AB" gives 10 * 16 + 11 = 171.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

// Empty when path names a readable regular file, else the reason.
std::string FileProblem(const std::string& path)
{
    int error = 0;
    // Only opening is tried; what the file contains is not looked at here. The handle is closed at
    // once, so whoever uses the path later opens it again and can still fail.
    std::FILE* f = OpenRegularFile(path, error);
    if (!f)
        return RegularFileProblem(error);
    std::fclose(f);
    return {};
}

// The auth and oauth* keys of a [[server]] table: nullopt with handled set
// when name was one of them and read well, handled false when it is none.
std::optional<Problem> ReadAuthKey(std::string_view name, const toml::node& node, ServerSettings& out, bool& handled)
{
    // Set at once because the auth and oauth branches return early; for the other names it is
    // worked out again below, once target is known.
    handled = true;
    const auto* s = node.as_string();
    // A value that is no string becomes an empty one here, so the emptiness check further down
    // refuses both with the same message.
    const std::string value = s ? s->get() : std::string();
    if (name == "auth")
        return ReadChoice<AuthSetting>(node, {{"password", AuthSetting::Password}, {"xoauth2", AuthSetting::Xoauth2}},
                                       out.auth, kAuthBad, kAuthChoices);
    if (name == "oauth") {
        // Asks only whether the provider is known. The name is what gets stored, and the endpoints
        // are not copied into the settings here.
        if (!oauth::ProviderEndpoints(value))
            return At(node, kOAuthProviderBad + (s ? Quote(value) : std::string("?")) + kOAuthProviderChoices);
        out.oauth.provider = value;
        return std::nullopt;
    }
    OAuthSettings& o = out.oauth;
    // Maps the remaining oauth_ names to the field each fills. Null means the name belongs to
    // someone else, and ReadServer then offers it to ReadImapKey.
    std::string* target = name == "oauth_client_id"       ? &o.clientId
                          : name == "oauth_client_secret" ? &o.clientSecret
                          : name == "oauth_authorize_url" ? &o.authorizeUrl
                          : name == "oauth_token_url"     ? &o.tokenUrl
                          : name == "oauth_scope"         ? &o.scope
                                                          : nullptr;
    handled = target != nullptr;
    if (!target)
        return std::nullopt;
    // The length 3 is needed: built from the bare literal, the string would end at its first
    // character, the NUL, and nothing would be searched for. Since empty values are refused,
    // CheckAuth can take a non-empty field to mean that the key was written.
    if (value.empty() || value.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
        return At(node, std::string(name) + kOAuthTextBad);
    // Only the two endpoint keys are held to the URL rule; client id, secret and scope are free
    // text.
    const bool url = name == "oauth_authorize_url" || name == "oauth_token_url";
    if (url && !oauth::AllowedEndpoint(value))
        return At(node, std::string(name) + kOAuthUrlBad);
    *target = value;
    return std::nullopt;
}

// Each folder swept takes a session of its own.
constexpr std::size_t kMaxFolders = 20;

// A folder name as the server spells it: no control bytes, no quote it
// could not be written in.
bool FolderName(const toml::node& node, std::string& out)
{
    // Takes 1 to 1000 bytes and leaves out untouched on failure.
    const auto* s = node.as_string();
    if (!s || s->get().empty() || s->get().size() > 1000)
        return false;
    // The cast lets the bytes of a UTF-8 name through. As signed chars they would be negative,
    // compare below the space, and a Japanese folder name would be refused as control bytes.
    for (const char c : s->get())
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            return false;
    out = s->get();
    return true;
}

// The IMAP keys of a [[server]] table, as ReadAuthKey reads its own.
std::optional<Problem> ReadImapKey(std::string_view name, const toml::node& node, ServerSettings& out, bool& handled,
                                   bool& imapKey)
{
    // Claims the key before looking at it, as the branches below return early; the end of the
    // function takes the claim back for a name that matched none.
    handled = true;
    // Returns before imapKey is set: protocol = "pop3" is a valid table by itself and must not
    // count as a key that needs IMAP.
    if (name == "protocol")
        return ReadChoice<MailProtocol>(node, {{"pop3", MailProtocol::Pop3}, {"imap", MailProtocol::Imap}},
                                        out.protocol, kProtocolBad, kProtocolChoices);
    // Tells ReadServer that a key was written which makes sense only with protocol = "imap". It
    // can't be judged here, as protocol may not have been read yet.
    imapKey = true;
    if (name == "imap_action")
        return ReadChoice<ImapAction>(
            node, {{"trash", ImapAction::Trash}, {"junk", ImapAction::Junk}, {"delete", ImapAction::Delete}},
            out.imapAction, kImapActionBad, kImapActionChoices);
    if (name == "trash_folder" || name == "junk_folder") {
        if (!FolderName(node, name == "trash_folder" ? out.trashFolder : out.junkFolder))
            return At(node, std::string(name) + kFolderBad);
        return std::nullopt;
    }
    if (name == "idle") {
        const auto* b = node.as_boolean();
        if (!b)
            return At(node, "idle" + kNotBoolean);
        out.idle = b->get();
        return std::nullopt;
    }
    if (name == "folders") {
        const toml::array* a = node.as_array();
        if (!a || a->empty() || a->size() > kMaxFolders)
            return At(node, kFoldersBad);
        // Collected apart and moved in at the end, so out.folders changes only when the whole list
        // is good.
        std::vector<std::string> folders;
        for (const toml::node& item : *a) {
            std::string name;
            // Names are compared byte for byte. The problem points at the offending item, not at
            // the start of the array.
            if (!FolderName(item, name) || std::find(folders.begin(), folders.end(), name) != folders.end())
                return At(item, kFoldersBad);
            folders.push_back(std::move(name));
        }
        out.folders = std::move(folders);
        return std::nullopt;
    }
    // This also clears a true left by an earlier key. Nothing is lost, since ReadServer fails on a
    // key nobody handled.
    handled = imapKey = false;
    return std::nullopt;
}

// What an auth = "xoauth2" table needs as a whole, and that no oauth key
// stands without it.
std::optional<Problem> CheckAuth(const ServerSettings& out, int line, int column)
{
    // Run by ReadServer once the whole table is read, as it weighs keys against each other. The
    // first rule broken is the one reported, at the start of the table because no single key is to
    // blame.
    const OAuthSettings& o = out.oauth;
    // Counts what was written by looking for non-empty fields. oauth_client_secret is included, so
    // even that key alone is refused without auth = "xoauth2".
    const bool anyOAuth = !o.provider.empty() || !o.authorizeUrl.empty() || !o.tokenUrl.empty() || !o.scope.empty() ||
                          !o.clientId.empty() || !o.clientSecret.empty();
    if (out.auth != AuthSetting::Xoauth2)
        return anyOAuth ? std::optional<Problem>(Problem{line, column, kOAuthWithoutAuth}) : std::nullopt;
    // Field is what the password setting holds when the key is absent, so anything else means that
    // password = "keyring" was written.
    if (!out.passwordCommand.empty() || out.password != PasswordSource::Field)
        return Problem{line, column, kXoauth2NoPassword};
    // A missing port is passed as 0, which implies no TLS. So port = 995 is enough here without a
    // tls key, or 993 with protocol = "imap", but with neither port nor tls the table is refused.
    if (TlsFor(&out, out.port.value_or(0)) == TlsSetting::Off)
        return Problem{line, column, kXoauth2NeedsTls};
    if (o.clientId.empty())
        return Problem{line, column, kClientIdMissing};
    // The endpoints come either from a named provider or from the three written keys, never from a
    // mix: oauth = "google" with oauth_scope is refused here.
    const bool written = !o.authorizeUrl.empty() || !o.tokenUrl.empty() || !o.scope.empty();
    if (!o.provider.empty() && written)
        return Problem{line, column, kEndpointsTwice};
    // Without a provider the three are needed together; two of them are as bad as none.
    if (o.provider.empty() && (o.authorizeUrl.empty() || o.tokenUrl.empty() || o.scope.empty()))
        return Problem{line, column, kEndpointsMissing};
    return std::nullopt;
}

// A string or a non-empty array of strings, each a host-like id; kept in lower case.
bool ReadAuthservIds(const toml::node& node, std::vector<std::string>& out)
{
    // Checks and stores one id, and serves both the single string and each item of an array. An id
    // has 1 to 255 bytes with no space, control byte below it, semicolon or double quote.
    const auto take = [&](const toml::node& n) {
        const auto* s = n.as_string();
        if (!s || s->get().empty() || s->get().size() > 255)
            return false;
        std::string id = s->get();
        for (char& c : id) {
            if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '"')
                return false;
            // ASCII letters are lowered by hand, which leaves other bytes alone and doesn't depend
            // on the locale. Code that compares against these ids has to lower its side too.
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        // Goes straight into out, so a bad item later in the array leaves the earlier ones behind.
        // The caller drops the whole table then.
        out.push_back(std::move(id));
        return true;
    };
    if (const toml::array* a = node.as_array()) {
        if (a->empty())
            return false;
        for (const toml::node& item : *a)
            if (!take(item))
                return false;
        return true;
    }
    return take(node);
}

// Reads one [[server]] table in two steps: the loop checks each key alone, and the rules between
// keys follow it. They can't be moved into the loop, because a toml++ table is walked in key
// order, not file order: idle, for one, is met before the protocol it depends on.
std::optional<Problem> ReadServer(const toml::table& t, ServerSettings& out)
{
    const toml::source_position start = t.source().begin;
    // Kept for messages made once the TOML tree is gone, such as those of UnmatchedServerLines.
    out.line = static_cast<int>(start.line);
    // Where each of the two keys stands, if written. TOML forbids a key twice in one table, so
    // this holds two entries at most.
    std::vector<toml::source_position> sourceKeys;  // password_command, password
    bool imapKey = false;
    // Remembers that the word was "imaps": the value stored is the same Pop3s either way, and the
    // check against protocol has to wait until after the loop.
    std::optional<toml::source_position> imapsAt;
    for (auto&& [key, node] : t) {
        const std::string_view name = key.str();
        if (name == "host") {
            const auto* s = node.as_string();
            if (!s || s->get().empty())
                return At(node, kHostBad);
            out.host = s->get();
        } else if (name == "port") {
            const auto* i = node.as_integer();
            // The range is checked on the 64-bit TOML integer, before the cast to int could change
            // it.
            if (!i || i->get() < 1 || i->get() > 65535)
                return At(node, kPortBad);
            out.port = static_cast<int>(i->get());
        } else if (name == "tls") {
            // ReadChoice needs a plain TlsSetting to write to, while out.tls is optional: left
            // empty, it lets TlsFor decide by port.
            TlsSetting tls = TlsSetting::Off;
            // "imaps" is the IMAP name of the same TLS from the first byte.
            if (auto p = ReadChoice<TlsSetting>(node,
                                                {{"off", TlsSetting::Off},
                                                 {"pop3s", TlsSetting::Pop3s},
                                                 {"imaps", TlsSetting::Pop3s},
                                                 {"starttls", TlsSetting::StartTls}},
                                                tls, kTlsBad, kTlsChoices))
                return p;
            out.tls = tls;
            if (const auto* s = node.as_string(); s && s->get() == "imaps")
                imapsAt = node.source().begin;
        } else if (name == "ca_file") {
            const auto* s = node.as_string();
            if (!s || s->get().empty())
                return At(node, kCaFileBad);
            out.caFile = s->get();
            // The position is copied because the TOML nodes live only as long as ParseSettings
            // runs.
            out.caFileLine = static_cast<int>(node.source().begin.line);
            out.caFileColumn = static_cast<int>(node.source().begin.column);
            // Tested while reading, so a mistyped path stops the settings with a position instead
            // of coming up at the first connection.
            if (const std::string why = FileProblem(out.caFile); !why.empty())
                return At(node, kCaFileMissing + Quote(out.caFile) + " (" + why + ")");
        } else if (name == "fingerprint") {
            const auto* s = node.as_string();
            if (!s || !(out.fingerprint = ParseFingerprint(s->get())))
                return At(node, kFingerprintBad);
        } else if (name == "authserv_id") {
            if (!ReadAuthservIds(node, out.authservIds))
                return At(node, kAuthservIdBad);
        } else if (name == "password_command") {
            const auto* s = node.as_string();
            // A TOML string can hold a NUL through an escape, and a command passed on as a C
            // string would be cut short there.
            if (!s || s->get().empty() || s->get().find('\0') != std::string::npos)
                return At(node, kPasswordCommandBad);
            out.passwordCommand = s->get();
            sourceKeys.push_back(key.source().begin);
        } else if (name == "password") {
            // The file's own passwords stay in pop3_list.txt: only where to look.
            const auto* s = node.as_string();
            if (!s || s->get() != "keyring")
                return At(node, kPasswordBad + (s ? Quote(s->get()) : std::string("?")) + kPasswordChoices);
            out.password = PasswordSource::Keyring;
            sourceKeys.push_back(key.source().begin);
        } else {
            bool handled = false;
            // The two helpers are tried in turn, the second only if the first left handled false.
            // A name neither knows is reported at the key, since its value is not what is wrong.
            if (auto p = ReadAuthKey(name, node, out, handled))
                return p;
            if (!handled)
                if (auto p = ReadImapKey(name, node, out, handled, imapKey))
                    return p;
            if (!handled)
                return At(key, kUnknownKey + Quote(name) + kServerKeys);
        }
    }
    // An empty host was refused in the loop, so empty here means the key is missing.
    if (out.host.empty())
        return Problem{static_cast<int>(start.line), static_cast<int>(start.column), kHostMissing};
    // One source of the password; the later key is the one too many.
    if (sourceKeys.size() > 1) {
        const toml::source_position later = std::max(sourceKeys[0], sourceKeys[1], [](auto a, auto b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        return Problem{static_cast<int>(later.line), static_cast<int>(later.column), kPasswordBoth};
    }
    if (imapKey && out.protocol != MailProtocol::Imap)
        return Problem{static_cast<int>(start.line), static_cast<int>(start.column), kImapKeysWithoutImap};
    // Reported at the tls value, as the word "imaps" itself is what doesn't fit.
    if (imapsAt && out.protocol != MailProtocol::Imap)
        return Problem{static_cast<int>(imapsAt->line), static_cast<int>(imapsAt->column), kImapsWithoutImap};
    if (auto p = CheckAuth(out, static_cast<int>(start.line), static_cast<int>(start.column)))
        return p;
    // Without tls, only port = 995 says for sure that the table is POP3S.
    const bool tlsOn = TlsFor(&out, out.port.value_or(0)) != TlsSetting::Off;
    // A CA file or fingerprint is only ever compared with a certificate, and without TLS none
    // arrives; accepting the keys would suggest a check that doesn't take place.
    if (!tlsOn && (!out.caFile.empty() || out.fingerprint))
        return Problem{static_cast<int>(start.line), static_cast<int>(start.column), kNeedsTls};
    return std::nullopt;
}

std::optional<Problem> ReadServers(const toml::node& node, Settings& settings)
{
    const toml::array* list = node.as_array();
    // A single [server] table is refused, as is an empty array, which toml++ does not count as an
    // array of tables. After this test as_table() below can't be null.
    if (!list || !list->is_array_of_tables())
        return At(node, kServerNotArray);
    for (const toml::node& item : *list) {
        ServerSettings server;
        if (auto p = ReadServer(*item.as_table(), server))
            return p;
        // File order is kept, and it matters: FindServer takes the first table that fits.
        settings.servers.push_back(std::move(server));
    }
    return std::nullopt;
}

// The keys of [sweep] and what reads each; a later key joins this list.
using SweepKeyReader = std::optional<Problem> (*)(const toml::node&, SweepSettings&);
// Built on the first call and then shared. The lambdas capture nothing, which is what lets them be
// stored as plain function pointers. pipelining and header_cache are not here, as they fill a
// different struct through ReadSweepSpeedKey.
const std::map<std::string_view, SweepKeyReader>& SweepKeyReaders()
{
    static const std::map<std::string_view, SweepKeyReader> readers{
        {"dry_run",
         [](const toml::node& node, SweepSettings& out) -> std::optional<Problem> {
             const auto* b = node.as_boolean();
             if (!b)
                 return At(node, kDryRunBad);
             out.dryRun = b->get();
             return std::nullopt;
         }},
        {"keep_copies",
         [](const toml::node& node, SweepSettings& out) -> std::optional<Problem> {
             const auto* s = node.as_string();
             if (!s || s->get().empty() || s->get().find('\0') != std::string::npos)
                 return At(node, kKeepCopiesBad);
             out.keepCopies = s->get();
             return std::nullopt;
         }},
        {"keep_days",
         [](const toml::node& node, SweepSettings& out) -> std::optional<Problem> {
             const auto* i = node.as_integer();
             // Checked before the cast to int, so a huge number is refused rather than cut down to
             // one that fits.
             if (!i || i->get() < 1 || i->get() > 36500)
                 return At(node, kKeepDaysBad);
             out.keepDays = static_cast<int>(i->get());
             return std::nullopt;
         }},
        {"require_tls",
         [](const toml::node& node, SweepSettings& out) -> std::optional<Problem> {
             const auto* b = node.as_boolean();
             if (!b)
                 return At(node, "require_tls" + kNotBoolean);
             out.requireTls = b->get();
             return std::nullopt;
         }},
    };
    return readers;
}

// One speed key of [sweep]: nullopt with handled set when it was read,
// handled false when the key is not one of these.
std::optional<Problem> ReadSweepSpeedKey(std::string_view name, const toml::node& node, SweepSpeedSettings& out,
                                         bool& handled)
{
    // Picks the field by name; null tells the caller that the key is not one of the two.
    bool* target = name == "pipelining" ? &out.pipelining : name == "header_cache" ? &out.headerCache : nullptr;
    handled = target != nullptr;
    if (!target)
        return std::nullopt;
    const auto* b = node.as_boolean();
    if (!b)
        return At(node, std::string(name) + kNotBoolean);
    *target = b->get();
    // Records that header_cache was written, whatever its value, so that a written false can be
    // told from a default one.
    if (target == &out.headerCache)
        out.headerCacheWritten = true;
    return std::nullopt;
}

std::optional<Problem> ReadSweep(const toml::node& node, Settings& settings)
{
    const toml::table* t = node.as_table();
    if (!t)
        return At(node, kSweepNotTable);
    for (auto&& [key, value] : *t) {
        // The table of readers is asked first, then the speed keys; only a name unknown to both is
        // an error. Keys that are absent leave their defaults standing.
        const auto reader = SweepKeyReaders().find(key.str());
        if (reader != SweepKeyReaders().end()) {
            if (auto p = reader->second(value, settings.sweep))
                return p;
            continue;
        }
        bool handled = false;
        if (auto p = ReadSweepSpeedKey(key.str(), value, settings.sweepSpeed, handled))
            return p;
        if (!handled)
            return At(key, kUnknownKey + Quote(key.str()) + kSweepKeys);
    }
    return std::nullopt;
}

std::optional<Problem> ReadScreening(const toml::node& node, Settings& settings)
{
    const toml::table* t = node.as_table();
    if (!t)
        return At(node, kScreeningNotTable);
    for (auto&& [key, value] : *t) {
        // The three keys are plain booleans, so the name only selects which field to fill. The
        // name is checked before the value, and a mistyped key is reported as unknown whatever it
        // was set to.
        bool* target = key.str() == "all_charsets" ? &settings.screening.allCharsets
                       : key.str() == "normalize"  ? &settings.screening.normalize
                       : key.str() == "brands"     ? &settings.screening.brands
                                                   : nullptr;
        if (!target)
            return At(key, kUnknownKey + Quote(key.str()) + kScreeningKeys);
        const auto* b = value.as_boolean();
        if (!b)
            return At(value, std::string(key.str()) + kNotBoolean);
        *target = b->get();
    }
    return std::nullopt;
}

std::optional<Problem> ReadLists(const toml::node& node, Settings& settings)
{
    const toml::table* t = node.as_table();
    if (!t)
        return At(node, kListsNotTable);
    for (auto&& [key, value] : *t) {
        // With a single key allowed, a direct comparison stands in for the lookup the other tables
        // use.
        if (key.str() != "encoding")
            return At(key, kUnknownKey + Quote(key.str()) + kListsKeys);
        ListEncoding encoding = ListEncoding::Auto;
        if (auto p = ReadChoice<ListEncoding>(value,
                                              {{"auto", ListEncoding::Auto},
                                               {"utf-8", ListEncoding::Utf8},
                                               {"shift_jis", ListEncoding::ShiftJis}},
                                              encoding, kEncodingBad, kEncodingChoices))
            return p;
        settings.lists.encoding = encoding;
    }
    return std::nullopt;
}

std::optional<Problem> ReadRules(const toml::node& node, Settings& settings)
{
    const toml::table* t = node.as_table();
    if (!t)
        return At(node, kRulesNotTable);
    RulesSettings& rules = settings.rules;
    for (auto&& [key, value] : *t) {
        const std::string_view name = key.str();
        // Taken out first because it is the one key here with a choice of words; the rest are
        // booleans and share the code below.
        if (name == "english_attachment") {
            if (auto p = ReadChoice<EnglishAttachment>(
                    value, {{"multipart", EnglishAttachment::Multipart}, {"mixed", EnglishAttachment::Mixed}},
                    rules.englishAttachment, kAttachmentBad, kAttachmentChoices))
                return p;
            continue;
        }
        bool* target = name == "no_subject"           ? &rules.noSubject
                       : name == "english"            ? &rules.english
                       : name == "english_outside_jp" ? &rules.englishOutsideJp
                       : name == "english_multipart"  ? &rules.englishMultipart
                                                      : nullptr;
        if (!target)
            return At(key, kUnknownKey + Quote(name) + kRulesKeys);
        const auto* b = value.as_boolean();
        if (!b)
            return At(value, std::string(name) + kNotBoolean);
        *target = b->get();
    }
    return std::nullopt;
}

std::optional<Problem> ReadWindow(const toml::node& node, Settings& settings)
{
    const toml::table* t = node.as_table();
    if (!t)
        return At(node, kWindowNotTable);
    for (auto&& [key, value] : *t) {
        const std::string_view name = key.str();
        // Null means the key is not one of the three switches, which leaves interval_minutes or an
        // unknown name.
        bool* flag = name == "start_checking" ? &settings.window.startChecking
                     : name == "tray"         ? &settings.window.tray
                     : name == "notify"       ? &settings.window.notify
                                              : nullptr;
        if (flag) {
            const auto* b = value.as_boolean();
            if (!b)
                return At(value, std::string(name) + kNotBoolean);
            *flag = b->get();
        } else if (name == "interval_minutes") {
            const auto* i = value.as_integer();
            // Searched with the 64-bit value. Cast to int first, 4294967297 would typically turn
            // into 1 and pass as a valid interval.
            if (!i || std::find(std::begin(kIntervalChoices), std::end(kIntervalChoices), i->get()) ==
                          std::end(kIntervalChoices))
                return At(value, kIntervalBad);
            settings.window.intervalMinutes = static_cast<int>(i->get());
        } else {
            return At(key, kUnknownKey + Quote(name) + kWindowKeys);
        }
    }
    return std::nullopt;
}

// The top-level tables and what reads each; a later table joins this list.
using TableReader = std::function<std::optional<Problem>(const toml::node&, Settings&)>;
// Serves two purposes: ParseSettings finds the reader for a table here, and takes the list of
// known names for its hint from here. The readers write to separate parts of Settings, so the
// order in which they run makes no difference.
const std::map<std::string_view, TableReader>& TableReaders()
{
    static const std::map<std::string_view, TableReader> readers{
        {"server", ReadServers}, {"sweep", ReadSweep}, {"screening", ReadScreening}, {"lists", ReadLists},
        {"rules", ReadRules}, {"window", ReadWindow}};
    return readers;
}

// Leaves settings empty, which marks the result as failed; a good result has settings filled, even
// if only with defaults.
SettingsResult Fail(const Problem& p)
{
    SettingsResult r;
    r.problem = {p.line, p.column, p.text};
    return r;
}

}  // namespace

namespace {

// A host name as DNS sees it: one trailing dot marks it absolute and changes
// nothing, nor does ASCII case.
bool SameHost(std::string_view a, std::string_view b)
{
    // "Mail.Example.jp." and "mail.example.jp" are equal: the dot goes first, then the lengths
    // match and the case is ignored. Only one dot is removed, so a name ending in two stays
    // different.
    if (!a.empty() && a.back() == '.')
        a.remove_suffix(1);
    if (!b.empty() && b.back() == '.')
        b.remove_suffix(1);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Case is ignored only when both bytes are ASCII. Others have to be identical, as tolower
        // could fold them differently from one locale to another.
        if (x != y && !(x < 0x80 && y < 0x80 && std::tolower(x) == std::tolower(y)))
            return false;
    }
    return true;
}

// A table without a port fits that host on any port. Lookup and warning both go through here, so
// they can't disagree on what fits.
bool Matches(const ServerSettings& server, std::string_view host, int port)
{
    return SameHost(server.host, host) && (!server.port || *server.port == port);
}

}  // namespace

// The first fit in file order wins, so a table without a port hides later ones for the same host.
// The pointer leads into servers and holds only while that vector is unchanged; null means no
// table fits, which TlsFor accepts.
const ServerSettings* Settings::FindServer(std::string_view host, int port) const
{
    for (const ServerSettings& s : servers)
        if (Matches(s, host, port))
            return &s;
    return nullptr;
}

std::vector<std::string> UnmatchedServerLines(const Settings& settings, const std::vector<AccountAddress>& accounts)
{
    std::vector<std::string> lines;
    for (const ServerSettings& server : settings.servers) {
        // Used means that the table fits some account, not that FindServer would choose it: one
        // hidden behind an earlier table draws no warning.
        const bool used = std::any_of(accounts.begin(), accounts.end(), [&](const AccountAddress& a) {
            return Matches(server, a.host, a.port);
        });
        if (used)
            continue;
        // Built up as file name, line and host, then the port if the table has one; without it the
        // message would hide why a table for the right host fits nothing.
        std::string line = kSettingsFile + kLine + std::to_string(server.line) + ": " + kUnmatchedTable + Quote(server.host);
        if (server.port)
            line += kUnmatchedPort + std::to_string(*server.port);
        lines.push_back(line + kUnmatchedEnd);
    }
    return lines;
}

SettingsResult ParseSettings(std::string_view text)
{
    // Also what finally refuses a file that grew while ReadSettingsFile was reading it. The
    // position 0, 0 keeps a line number out of the message.
    if (text.size() > kMaxFileBytes)
        return Fail({0, 0, kTooLarge});
    toml::table root;
    try {
        // toml++ stops at its first syntax error, so no table is read unless the whole text is
        // valid TOML.
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The usual slips get a Japanese explanation with the fix in front of
        // the parser's own words.
        const toml::source_position p = e.source().begin;
        // Messages are Shift_JIS throughout, so the parser's text is converted before it is joined
        // to them.
        const std::string english = Utf8ToSjis(std::string(e.description()));
        const std::string hint = TomlSlipHint(text, static_cast<int>(p.line), static_cast<int>(p.column), e.description());
        return Fail(At(e, kNotToml + (hint.empty() ? english : hint + " (" + english + ")")));
    }
    // Starts from the defaults; readers overwrite only what the file mentions.
    Settings settings;
    for (auto&& [key, node] : root) {
        const auto reader = TableReaders().find(key.str());
        if (reader == TableReaders().end())
        {
            // Tells a stray key from a misspelt table: dry_run = true above the first header is an
            // unknown key, while [sweeep] is an unknown table and also gets the hint about similar
            // names.
            if (!node.is_table() && !node.is_array_of_tables())
                return Fail(At(key, kUnknownKey + Quote(key.str())));
            std::vector<std::string_view> known;
            for (const auto& [name, read] : TableReaders())
                known.push_back(name);
            return Fail(At(key, kUnknownTable + Quote(key.str()) + NearTableHint(key.str(), known)));
        }
        if (auto p = reader->second(node, settings))
            return Fail(*p);
    }
    // A copy is kept by fetching the whole message, which IMAP sweeps do not:
    // refused rather than leaving the chosen mail where it is.
    if (!settings.sweep.keepCopies.empty())
        for (const ServerSettings& server : settings.servers)
            if (server.protocol == MailProtocol::Imap)
                return Fail({server.line, 1, kKeepCopiesImap});
    SettingsResult r;
    r.settings = std::move(settings);
    return r;
}

SettingsResult ReadSettingsFile(const std::string& path)
{
    int error = 0;
    // Closes the file on each of the returns below; for a null pointer fclose is not called.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(OpenRegularFile(path, error), &std::fclose);
    if (!f) {
        // A missing file is normal and gives the defaults. Any other failure to open is reported,
        // since falling back to defaults would silently ignore settings the user did write.
        if (error == ENOENT) {
            SettingsResult r;
            r.settings.emplace();
            return r;
        }
        return Fail({0, 0, kCannotRead + RegularFileProblem(error)});
    }
    struct stat st {};
    // Refuses a large file before reading it. If fstat fails this is skipped, and the limit on the
    // read still applies.
    if (::fstat(fileno(f.get()), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes)
        return Fail({0, 0, kTooLarge});
    // The file may grow while it is read: a little past the limit is enough
    // to refuse it.
    std::string text;
    // errno is read right after the failure, before closing the file can change it.
    if (!ReadUpToLimit(f.get(), kMaxFileBytes, text))
        return Fail({0, 0, kCannotRead + SystemErrorText(errno)});
    return ParseSettings(text);
}

std::string DescribeSettingsProblem(const std::string& file, const SettingsProblem& problem)
{
    std::string out = file;
    if (problem.line > 0)
        out += kLine + std::to_string(problem.line) + kColumn + std::to_string(problem.column);
    return out + ": " + problem.text;
}

// What the table says comes first, so tls = "off" holds even on port 995. Otherwise only the port
// decides: 993 for an IMAP table, 995 for any other and for no table at all. StartTls never
// follows from a port and has to be written. The checks in ReadServer and CheckAuth rely on this
// same answer.
TlsSetting TlsFor(const ServerSettings* server, int port)
{
    if (server && server->tls)
        return *server->tls;
    const bool imap = server && server->protocol == MailProtocol::Imap;
    return port == (imap ? 993 : 995) ? TlsSetting::Pop3s : TlsSetting::Off;
}

// Gives the form ParseFingerprint reads, so the text can be pasted into the settings as it stands.
std::string FingerprintText(const std::array<std::uint8_t, 32>& digest)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "sha256:";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i > 0)
            out += ':';
        // High half first: 171 is 10 and 11, written "AB".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}
