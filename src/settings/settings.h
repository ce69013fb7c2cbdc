#pragma once
// Module settings: this header is all it shows. Uses platform, and toml++
// privately (settings.cpp alone includes it).
//
// The optional settings file sarakiyo.toml in the working folder: read at the
// start of every check run and checked completely before anything else
// happens. Out come plain values, or the first problem with its position.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kSettingsFile = "sarakiyo.toml";

enum class TlsSetting { Off, Pop3s, StartTls };

// password = "keyring": the desktop keyring (Secret Service) holds it.
enum class PasswordSource { Field, Keyring };
// How an account logs in: USER/PASS (or APOP), or an OAuth2 access token
// (XOAUTH2 or OAUTHBEARER) for which pop3_list.txt's password is not used.
enum class AuthSetting { Password, Xoauth2 };
// How the account's mailbox is read.
enum class MailProtocol { Pop3, Imap };
// What an IMAP sweep does with a chosen message: moves it to the Trash or
// the Junk folder (the user's mail program can move it back), or deletes it.
enum class ImapAction { Trash, Junk, Delete };

// The OAuth2 client of an auth = "xoauth2" table: a provider's name, or the
// endpoints written out; the client id always.
struct OAuthSettings {
    std::string provider;      // "microsoft", "google" or empty
    std::string authorizeUrl;  // with no provider: all three given
    std::string tokenUrl;
    std::string scope;
    std::string clientId;
    std::string clientSecret;  // optional
};

// One [[server]] table.
struct ServerSettings {
    std::string host;                   // as written; see Settings::FindServer for the matching
    std::optional<int> port;            // when given, the account's port must be equal
    std::optional<TlsSetting> tls;      // absent: POP3S on port 995, plain elsewhere
                                        // (ca_file and fingerprint then need port = 995)
    std::string caFile;                 // extra trusted PEM, relative to the working folder
    std::optional<std::array<std::uint8_t, 32>> fingerprint;  // SHA-256 of the certificate
    // Where the login's password comes from instead of pop3_list.txt's field;
    // at most one of the two. Empty / Field: the field, as always.
    std::string passwordCommand;        // run with /bin/sh -c; its first output line
    PasswordSource password = PasswordSource::Field;
    AuthSetting auth = AuthSetting::Password;  // xoauth2 needs TLS
    OAuthSettings oauth;
    // Authentication-Results ids of the account's provider (lower case): only
    // headers with one of these are believed. Empty: built in or learned.
    std::vector<std::string> authservIds;
    MailProtocol protocol = MailProtocol::Pop3;
    // IMAP only: the action, its folder by name (empty: found by SPECIAL-USE),
    // and the folders swept, each in a session of its own, in this order.
    ImapAction imapAction = ImapAction::Trash;
    std::string trashFolder;
    std::string junkFolder;
    std::vector<std::string> folders{"INBOX"};
    // IMAP only: the window keeps a connection in IDLE and sweeps as soon as
    // the server tells of new mail (never `sarakiyo --check`).
    bool idle = false;
    int line = 0;                       // where the table starts, for messages
    int caFileLine = 0, caFileColumn = 0;
};

// The [sweep] table.
struct SweepSettings {
    bool dryRun = false;     // screen and report, send no DELE, write no log
    std::string keepCopies;  // folder for a copy of each message before its DELE; empty: none
    int keepDays = 30;       // kept copies older than this many days go at run start
    bool requireTls = false; // an account without TLS ends after the greeting, before any login
};

// The keys of [sweep] that make a sweep faster; both change the commands
// sent, so both are off unless the file turns them on.
struct SweepSpeedSettings {
    bool pipelining = false;   // CAPA first; TOP and DELE sent ahead when PIPELINING is listed
    bool headerCache = false;  // UIDL; headers read once are screened from the cache
    // header_cache was written: IMAP accounts, whose listing is the same
    // either way, use the cache unless it is written false.
    bool headerCacheWritten = false;
};

// The [screening] table: how headers are read and matched. Both off by
// default, so that with nothing configured decoding and matching stay as
// they always were.
struct ScreeningSettings {
    bool allCharsets = false;  // encoded words of every charset, raw UTF-8; "English" = no Japanese script
    bool normalize = false;    // NFKC, ASCII case and blanks folded on both sides before matching
    bool brands = false;       // a message that claims a brand must come from the brand's domains
};

// The [lists] table: how the list files are read.
enum class ListEncoding {
    Auto,      // UTF-8 where a line is well-formed UTF-8 or the file starts with a BOM, else Shift_JIS
    Utf8,      // UTF-8 only: a line that is not is skipped
    ShiftJis,  // the bytes as they are, unchecked
};
struct ListsSettings {
    // Absent: the bytes as they are, with a line for a file that looks like UTF-8.
    std::optional<ListEncoding> encoding;
};

// What "with attachment" means to the English rule: any multipart type, or
// a top-level multipart/mixed (alternative and related carry none).
enum class EnglishAttachment { Multipart, Mixed };

// The [rules] table: which rules choose mail in `sarakiyo --check`. The
// defaults are the window's check boxes as it starts; the window itself
// still goes by its boxes. englishAttachment holds for both.
struct RulesSettings {
    bool noSubject = true;          // mail without a subject
    bool english = false;           // mail whose subject is English
    bool englishOutsideJp = true;   // ... only from a sender without .jp (with english alone)
    bool englishMultipart = true;   // ... only when multipart (with english alone)
    EnglishAttachment englishAttachment = EnglishAttachment::Multipart;
};

// The [window] table: how the window starts. Off unless written.
struct WindowSettings {
    bool startChecking = false;            // press "チェック開始" once the window is up
    std::optional<int> intervalMinutes;    // ComboBox1's first value; one of its items
    bool tray = false;                     // an icon in the tray; closing the window hides it
    bool notify = false;                   // a desktop notification after a run that deleted or failed
};

// The minutes ComboBox1 offers, in its order.
inline constexpr int kIntervalChoices[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 30, 60, 120, 180};

struct Settings {
    std::vector<ServerSettings> servers;
    SweepSettings sweep;
    SweepSpeedSettings sweepSpeed;
    ScreeningSettings screening;
    ListsSettings lists;
    RulesSettings rules;
    WindowSettings window;

    // The first table that matches host and port, or nullptr. Host names
    // match without regard to ASCII case and to one trailing dot on either
    // side; a table's port, when given, must equal port.
    const ServerSettings* FindServer(std::string_view host, int port) const;
};

// An account of a run, as far as [[server]] tables look at it.
struct AccountAddress {
    std::string host;
    int port = 0;
};

// One line for each [[server]] table that matches none of accounts, in file
// order (Shift_JIS): the table's host, its port when given, and its line.
std::vector<std::string> UnmatchedServerLines(const Settings& settings, const std::vector<AccountAddress>& accounts);

// A problem in the file: line and column are 1-based, 0 when the problem is
// the file as a whole. text is Shift_JIS.
struct SettingsProblem {
    int line = 0;
    int column = 0;
    std::string text;
};

struct SettingsResult {
    std::optional<Settings> settings;  // empty when the file was not understood
    SettingsProblem problem;
};

// Reads the file at path. A file that does not exist gives empty settings;
// anything but a regular file of at most 1 MiB is a problem of the whole file.
// Never waits on a FIFO.
SettingsResult ReadSettingsFile(const std::string& path);
// Checks the text of a settings file; relative ca_file paths are looked up
// from the working folder.
SettingsResult ParseSettings(std::string_view text);

// "sarakiyo.toml 行 3、列 7: problem" as Shift_JIS, for the run pane.
std::string DescribeSettingsProblem(const std::string& file, const SettingsProblem& problem);

// The TLS an account gets: the table's tls, else implicit TLS on port 995
// (or 993 for an IMAP table), else off.
TlsSetting TlsFor(const ServerSettings* server, int port);

// "sha256:AA:BB:..." for 32 bytes, as written in the file.
std::string FingerprintText(const std::array<std::uint8_t, 32>& digest);
