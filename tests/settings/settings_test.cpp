// sarakiyo.toml: good files give their values, every bad one gives the line
// that names where and what, and nothing is half-read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/fifo_rescue.h"
#include "platform/sjis.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace {

// A fresh working folder holding ca.pem, so relative ca_file paths resolve.
class SettingsTest : public ::testing::Test {
protected:
    // The tests use relative paths such as ca.pem and sarakiyo.toml, so each one runs inside its
    // own folder. The current directory belongs to the whole process, which is why the old one is
    // kept for TearDown.
    void SetUp() override
    {
        // With a null buffer and size 0, getcwd allocates the string itself; TearDown frees it.
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // The temporary stream closes at the end of the statement, so the file is on disk before a
        // test starts. It holds only the opening line of a certificate, yet ca_file accepts it:
        // parsing the settings does not check that a certificate can be loaded.
        std::ofstream("ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    }
    // Leaves the folder before temp_ is destroyed, since gtest deletes the fixture only after
    // TearDown. The path is freed last because chdir still needs it.
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_), 0);
        free(old_);
    }
    // Owned here from SetUp to TearDown, allocated by getcwd.
    char* old_ = nullptr;
    // Declared before dir_, which is initialised from it; members are built in the order of
    // declaration, so swapping the two would read an unbuilt object.
    testsupport::TempFolder temp_{"sarakiyo_settings"};
    const std::string dir_ = temp_.Path();
};

// A full fingerprint of 32 hex pairs, mostly in capitals but with ab:cd:ef in small letters, so
// every test that uses it also shows that either case is accepted.
const std::string kPin = "sha256:3F:A9:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:01:23:45:67:89:ab:cd:ef:10:20:30:40:50:60";

TEST_F(SettingsTest, GoodFilesGiveTheirValues)
{
    // The first table ends its lines with CR LF and the others with LF alone, so one file covers
    // both line endings, together with a comment and blank lines. The first and third tables share
    // a host, which is allowed.
    const SettingsResult r = ParseSettings(
        "# mailboxes over TLS\r\n"
        "[[server]]\r\n"
        "host = \"pop.example.jp\"\r\n"
        "port = 110\r\n"
        "tls = \"starttls\"\r\n"
        "ca_file = \"ca.pem\"\r\n"
        "fingerprint = \"" + kPin + "\"\r\n"
        "\r\n"
        "[[server]]\n"
        "host = \"Mail.Example.COM\"\n"
        "\n"
        "[[server]]\n"
        "host = \"pop.example.jp\"\n"
        "tls = \"off\"\n");
    // The problem text is Shift_JIS, so it is converted to be readable in the UTF-8 output of a
    // failed test. The ASSERT also stops the test before the empty optional is dereferenced.
    ASSERT_TRUE(r.settings) << SjisToUtf8(r.problem.text);
    const std::vector<ServerSettings>& s = r.settings->servers;
    ASSERT_EQ(s.size(), 3u);
    // The host keeps the spelling of the file; case and trailing dots matter only when FindServer
    // compares names.
    EXPECT_EQ(s[0].host, "pop.example.jp");
    EXPECT_EQ(s[0].port, 110);
    EXPECT_EQ(s[0].tls, TlsSetting::StartTls);
    EXPECT_EQ(s[0].caFile, "ca.pem");
    // Has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(s[0].fingerprint);
    // The text form is rebuilt from the parsed bytes: the pairs written as ab:cd:ef come back as
    // AB:CD:EF.
    EXPECT_EQ(FingerprintText(*s[0].fingerprint), "sha256:3F:A9:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:01:23:45:67:89:AB:CD:EF:10:20:30:40:50:60");
    // A table with nothing but a host leaves these unset rather than 0 or Off. TlsFor depends on
    // the difference, because an unset tls lets the port decide while a written "off" overrides
    // it.
    EXPECT_FALSE(s[1].port);
    EXPECT_FALSE(s[1].tls);
    EXPECT_FALSE(s[1].fingerprint);

    // An inline array of tables is the same TOML value as a [[server]] block, so both spellings
    // must give the same result.
    const SettingsResult inline_ = ParseSettings("server = [ { host = \"a\", tls = \"pop3s\" } ]\n");
    ASSERT_TRUE(inline_.settings);
    EXPECT_EQ(inline_.settings->servers.at(0).tls, TlsSetting::Pop3s);
    // Empty text is a valid file, not an error, and yields settings with every default in place.
    // The missing file in FileOnDisk ends in the same state.
    const SettingsResult empty = ParseSettings("");
    ASSERT_TRUE(empty.settings);
    EXPECT_TRUE(empty.settings->servers.empty());
    EXPECT_FALSE(empty.settings->sweepSpeed.pipelining);
    EXPECT_FALSE(empty.settings->sweepSpeed.headerCache);

    // Each row holds the file followed by the expected pipelining and header cache values. They
    // cover either switch alone, the inline form with both, and an empty [sweep] table.
    for (const auto& [file, pipelining, cache] : std::vector<std::tuple<std::string, bool, bool>>{
             {"[sweep]\npipelining = true\n", true, false},
             {"[sweep]\nheader_cache = true\npipelining = false\n", false, true},
             {"sweep = { pipelining = true, header_cache = true }\n", true, true},
             {"[sweep]\n", false, false}}) {
        const SettingsResult r2 = ParseSettings(file);
        ASSERT_TRUE(r2.settings) << file;
        EXPECT_EQ(r2.settings->sweepSpeed.pipelining, pipelining) << file;
        EXPECT_EQ(r2.settings->sweepSpeed.headerCache, cache) << file;
        // The expected value comes from the file text itself, which works because "header_cache"
        // appears in these rows only as a key. The row with only pipelining therefore expects
        // false, and the second row expects true.
        EXPECT_EQ(r2.settings->sweepSpeed.headerCacheWritten, file.find("header_cache") != std::string::npos) << file;
    }
    // Written false is not the same as not written: IMAP accounts tell them apart.
    const SettingsResult off = ParseSettings("[sweep]\nheader_cache = false\n");
    // Together with the checks below this fixes the pair of flags: written false gives
    // headerCacheWritten true and headerCache false, while the empty file gives false for both.
    ASSERT_TRUE(off.settings);
    EXPECT_TRUE(off.settings->sweepSpeed.headerCacheWritten);
    EXPECT_FALSE(off.settings->sweepSpeed.headerCache);
    EXPECT_FALSE(empty.settings->sweepSpeed.headerCacheWritten);
}

// First match wins; host names without regard to case or one trailing dot,
// on either side; the port only when the table gives one.
TEST_F(SettingsTest, AccountsFindTheirTable)
{
    const SettingsResult r = ParseSettings(
        "[[server]]\nhost = \"pop.example.jp\"\nport = 110\ntls = \"starttls\"\n"
        "[[server]]\nhost = \"Mail.Example.COM.\"\n"
        "[[server]]\nhost = \"pop.example.jp\"\ntls = \"off\"\n");
    ASSERT_TRUE(r.settings) << SjisToUtf8(r.problem.text);
    // The expected tables below are pointers into this vector, so r has to outlive the loop and
    // its servers must not be changed in between.
    const std::vector<ServerSettings>& s = r.settings->servers;
    // The table is compared by address and not by content, which tells the first pop.example.jp
    // table from the third. A null pointer stands for no match.
    const struct {
        const char* host;
        int port;
        const ServerSettings* table;
    } cases[] = {
        {"pop.example.jp", 110, &s[0]},
        {"pop.example.jp.", 110, &s[0]},
        {"POP.EXAMPLE.JP", 110, &s[0]},
        {"Pop.Example.Jp.", 110, &s[0]},
        {"pop.example.jp", 995, &s[2]},
        {"POP.EXAMPLE.JP.", 1110, &s[2]},
        {"mail.example.com", 12345, &s[1]},
        {"MAIL.EXAMPLE.COM.", 110, &s[1]},
        {"pop.example.jp..", 110, nullptr},
        {".pop.example.jp", 110, nullptr},
        {"pop.example.j", 110, nullptr},
        {"pop.example.jpx", 110, nullptr},
        {"mail.example.co", 110, nullptr},
        {"", 110, nullptr},
        {".", 110, nullptr},
    };
    // Port 110 stops at s[0]; port 995 fails on the port of s[0] and falls through to s[2], which
    // gives none. One trailing dot is dropped, so "pop.example.jp." matches and "pop.example.jp.."
    // does not. The names with a letter missing or added show that whole names are compared, not
    // prefixes. An empty name or a lone dot finds nothing.
    for (const auto& c : cases)
        EXPECT_EQ(r.settings->FindServer(c.host, c.port), c.table) << c.host << ":" << c.port;
}

// A table no account of the run matches gives one line: where it is, what
// host and port it asks for.
TEST_F(SettingsTest, TablesThatMatchNoAccountAreNamed)
{
    const SettingsResult r = ParseSettings(
        "[[server]]\nhost = \"pop.example.jp\"\nport = 110\ntls = \"starttls\"\n"
        "\n[[server]]\nhost = \"Mail.Example.COM.\"\n"
        "\n[[server]]\nhost = \"pop.example.jp\"\nport = 995\ntls = \"pop3s\"\n"
        "\n[[server]]\nhost = \"\xe3\x83\xa1\xe3\x83\xbc\xe3\x83\xab\\u0001.example\"\n");
    ASSERT_TRUE(r.settings) << SjisToUtf8(r.problem.text);
    // The port appears only where the table gives one, and the host is quoted as written, capitals
    // and trailing dot included. The control character in the last host is shown as a question
    // mark, so it never reaches the message.
    const std::vector<std::string> all = {
        "sarakiyo.toml 行 1: [[server]] の host = \"pop.example.jp\"、port = 110 に合うアカウントがありません (この表は使いません)",
        "sarakiyo.toml 行 6: [[server]] の host = \"Mail.Example.COM.\" に合うアカウントがありません (この表は使いません)",
        "sarakiyo.toml 行 9: [[server]] の host = \"pop.example.jp\"、port = 995 に合うアカウントがありません (この表は使いません)",
        "sarakiyo.toml 行 14: [[server]] の host = \"メール?.example\" に合うアカウントがありません (この表は使いません)",
    };
    const struct {
        std::vector<AccountAddress> accounts;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, all},
        {{{"POP.EXAMPLE.JP.", 110}, {"mail.example.com", 1}}, {all[2], all[3]}},
        {{{"pop.example.jp", 995}, {"pop.example.jp", 111}}, {all[0], all[1], all[3]}},
        {{{"mail.example.com..", 1}, {"pop.example.jp.x", 110}}, all},
    };
    // The lines must come in the order of the tables in the file, since the whole vectors are
    // compared. They are converted from Shift_JIS first because the expected text is UTF-8.
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        for (const std::string& line : UnmatchedServerLines(*r.settings, c.accounts))
            lines.push_back(SjisToUtf8(line));
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.accounts.size());
    }
    // A file without tables has nothing to report, even when there are no accounts either. The
    // temporary result lives until the end of the full expression, so dereferencing it here is
    // valid.
    EXPECT_TRUE(UnmatchedServerLines(*ParseSettings("").settings, {}).empty());
}

// Covers dry_run, keep_copies, keep_days and require_tls; the two speed switches of the same
// [sweep] table are read into sweepSpeed and tested with the good files.
TEST_F(SettingsTest, SweepTableAndItsDefaults)
{
    const SettingsResult none = ParseSettings("");
    ASSERT_TRUE(none.settings);
    EXPECT_FALSE(none.settings->sweep.dryRun);
    // An empty folder name can only mean that the key was not written, because keep_copies = "" is
    // refused as an error in the table of bad files.
    EXPECT_EQ(none.settings->sweep.keepCopies, "");
    // The 30 days are set even though no folder is given, so the number alone does not mean that
    // copies are kept.
    EXPECT_EQ(none.settings->sweep.keepDays, 30);
    EXPECT_FALSE(none.settings->sweep.requireTls);

    // Every value here differs from its default, so a key that was parsed but never stored would
    // fail its check.
    const SettingsResult all =
        ParseSettings("[sweep]\ndry_run = true\nkeep_copies = \"kept\"\nkeep_days = 7\nrequire_tls = true\n");
    ASSERT_TRUE(all.settings) << all.problem.text;
    EXPECT_TRUE(all.settings->sweep.dryRun);
    EXPECT_EQ(all.settings->sweep.keepCopies, "kept");
    EXPECT_EQ(all.settings->sweep.keepDays, 7);
    EXPECT_TRUE(all.settings->sweep.requireTls);
    // A written false and a missing key give the same requireTls; unlike header_cache, no separate
    // flag records that it was written.
    const SettingsResult off = ParseSettings("sweep = { require_tls = false }\n");
    ASSERT_TRUE(off.settings) << off.problem.text;
    EXPECT_FALSE(off.settings->sweep.requireTls);
}

// Each switch of [screening] starts off, and turning some on must leave the others alone: with
// all_charsets and normalize on, brands is still false.
TEST_F(SettingsTest, ScreeningTableAndItsDefaults)
{
    const SettingsResult none = ParseSettings("");
    ASSERT_TRUE(none.settings);
    EXPECT_FALSE(none.settings->screening.allCharsets);
    EXPECT_FALSE(none.settings->screening.normalize);
    const SettingsResult both = ParseSettings("[screening]\nall_charsets = true\nnormalize = true\n");
    ASSERT_TRUE(both.settings) << both.problem.text;
    EXPECT_TRUE(both.settings->screening.allCharsets);
    EXPECT_TRUE(both.settings->screening.normalize);
    EXPECT_FALSE(both.settings->screening.brands);
    // authserv_id may be a single string or an array of strings. Both forms end up in the same
    // vector, so later code has one case to handle.
    const SettingsResult brands = ParseSettings("[screening]\nbrands = true\n[[server]]\nhost = \"a\"\n"
                                                "authserv_id = \"MX.Provider.JP\"\n[[server]]\nhost = \"b\"\n"
                                                "authserv_id = [\"mx1.isp.jp\", \"mx2.isp.jp\"]\n");
    ASSERT_TRUE(brands.settings) << brands.problem.text;
    EXPECT_TRUE(brands.settings->screening.brands);
    // The identifiers are stored in small letters, "MX.Provider.JP" as "mx.provider.jp", so
    // whoever compares them has to lower the other side as well.
    EXPECT_EQ(brands.settings->servers[0].authservIds, std::vector<std::string>{"mx.provider.jp"});
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    EXPECT_EQ(brands.settings->servers[1].authservIds, (std::vector<std::string>{"mx1.isp.jp", "mx2.isp.jp"}));
}

TEST_F(SettingsTest, ListsTableAndItsValues)
{
    // An encoding that is not written stays nullopt, which is kept apart from a written "auto". An
    // empty [lists] table counts as not written.
    const struct {
        const char* file;
        std::optional<ListEncoding> encoding;
    } cases[] = {
        {"", std::nullopt},
        {"[lists]\n", std::nullopt},
        {"[lists]\nencoding = \"auto\"\n", ListEncoding::Auto},
        {"[lists]\nencoding = \"utf-8\"\n", ListEncoding::Utf8},
        {"lists = { encoding = \"shift_jis\" }\n", ListEncoding::ShiftJis},
    };
    for (const auto& c : cases) {
        const SettingsResult r = ParseSettings(c.file);
        ASSERT_TRUE(r.settings) << c.file << SjisToUtf8(r.problem.text);
        // Compares two optionals, so a value where none is expected fails just as a wrong value
        // does.
        EXPECT_EQ(r.settings->lists.encoding, c.encoding) << c.file;
    }
}

// Each switch of [rules] read on its own, the others keeping the window's
// start: no_subject, english_outside_jp and english_multipart on, english off.
TEST_F(SettingsTest, RulesTableAndItsDefaults)
{
    // The rules are filled by position: noSubject, english, englishOutsideJp, englishMultipart,
    // englishAttachment. Reordering the fields of RulesSettings would silently change what these
    // rows expect. Rows with only four values leave englishAttachment at the default of the
    // struct, so they check that the parser does not touch it.
    const struct {
        const char* file;
        RulesSettings rules;
    } cases[] = {
        {"", {true, false, true, true}},
        {"[rules]\n", {true, false, true, true}},
        {"[rules]\nno_subject = false\n", {false, false, true, true}},
        {"[rules]\nenglish = true\n", {true, true, true, true}},
        {"[rules]\nenglish = true\nenglish_outside_jp = false\n", {true, true, false, true}},
        {"[rules]\nenglish_multipart = false\n", {true, false, true, false}},
        {"rules = { no_subject = false, english = true, english_outside_jp = false, english_multipart = false }\n",
         {false, true, false, false}},
        {"[rules]\nenglish_attachment = \"mixed\"\n", {true, false, true, true, EnglishAttachment::Mixed}},
        {"[rules]\nenglish_attachment = \"multipart\"\n", {true, false, true, true, EnglishAttachment::Multipart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SettingsResult r = ParseSettings(c.file);
        ASSERT_TRUE(r.settings) << SjisToUtf8(r.problem.text);
        const RulesSettings& got = r.settings->rules;
        // Compared field by field, so a failure names the switch that is wrong; the trace adds the
        // file that caused it.
        EXPECT_EQ(got.noSubject, c.rules.noSubject);
        EXPECT_EQ(got.english, c.rules.english);
        EXPECT_EQ(got.englishOutsideJp, c.rules.englishOutsideJp);
        EXPECT_EQ(got.englishMultipart, c.rules.englishMultipart);
        EXPECT_EQ(got.englishAttachment, c.rules.englishAttachment);
    }
}

// [window]: each interval the box offers is taken, nothing else is (the
// errors' table below); the switches stay off unless written, each read on
// its own.
TEST_F(SettingsTest, WindowStartSettings)
{
    const SettingsResult none = ParseSettings("");
    ASSERT_TRUE(none.settings);
    EXPECT_FALSE(none.settings->window.startChecking);
    // No interval written means an empty optional, so the caller can tell it from any number of
    // minutes and keep its own choice.
    EXPECT_FALSE(none.settings->window.intervalMinutes.has_value());
    EXPECT_FALSE(none.settings->window.tray);
    EXPECT_FALSE(none.settings->window.notify);
    // tray and notify are set to opposite values here, and only notify is written in the next
    // file, so a mix-up of the two keys would show.
    const SettingsResult tray = ParseSettings("[window]\ntray = true\nnotify = false\n");
    ASSERT_TRUE(tray.settings) << tray.problem.text;
    EXPECT_TRUE(tray.settings->window.tray);
    EXPECT_FALSE(tray.settings->window.notify);
    EXPECT_FALSE(tray.settings->window.startChecking);
    const SettingsResult notify = ParseSettings("[window]\nnotify = true\n");
    ASSERT_TRUE(notify.settings) << notify.problem.text;
    EXPECT_FALSE(notify.settings->window.tray);
    EXPECT_TRUE(notify.settings->window.notify);
    // Runs through the list in the settings code instead of a copy of it, so a newly offered
    // interval is tested without a change here. The refusal text in the table of bad files spells
    // the choices out and does need the change.
    for (const int minutes : kIntervalChoices) {
        const SettingsResult r = ParseSettings("[window]\nstart_checking = true\ninterval_minutes = " +
                                               std::to_string(minutes) + "\n");
        ASSERT_TRUE(r.settings) << minutes << ": " << r.problem.text;
        EXPECT_TRUE(r.settings->window.startChecking);
        // Comparing an optional with an int is false when the optional is empty, so no separate
        // has_value check is needed.
        EXPECT_EQ(r.settings->window.intervalMinutes, minutes);
    }
}

// Where a login's password comes from: per table, the list file's field
// unless one of the two keys says otherwise.
TEST_F(SettingsTest, PasswordSourcePerServer)
{
    // Three tables cover the three sources: a command, the keyring, and neither. Only the second
    // one gives a port, which matters for the lookups below.
    const SettingsResult r = ParseSettings(
        "[[server]]\nhost = \"pop.example.jp\"\npassword_command = \"pass show mail/isp | head -n 1\"\n"
        "[[server]]\nhost = \"pop.example.com\"\nport = 110\npassword = \"keyring\"\n"
        "[[server]]\nhost = \"pop.example.net\"\n");
    ASSERT_TRUE(r.settings) << SjisToUtf8(r.problem.text);
    const Settings& s = *r.settings;
    // The name is spelt with capitals and a trailing dot on purpose, so the password settings are
    // reached through the same loose matching as the TLS ones.
    ASSERT_TRUE(s.FindServer("POP.example.jp.", 110));
    // The command is kept exactly as written, pipe and spaces included; reading the settings does
    // not split it.
    EXPECT_EQ(s.FindServer("POP.example.jp.", 110)->passwordCommand, "pass show mail/isp | head -n 1");
    // The table has no port, so it also serves port 995. Its password stays Field although it has
    // a command: the two are separate members, and code that picks the source has to look at
    // passwordCommand as well.
    EXPECT_EQ(s.FindServer("pop.example.jp", 995)->password, PasswordSource::Field);
    EXPECT_EQ(s.FindServer("pop.example.com", 110)->password, PasswordSource::Keyring);
    EXPECT_TRUE(s.FindServer("pop.example.com", 110)->passwordCommand.empty());
    EXPECT_EQ(s.FindServer("pop.example.com", 995), nullptr);  // the port decides, as for TLS
    // With neither key written both members hold their defaults, Field and an empty command, which
    // means the password of the list file.
    EXPECT_EQ(s.FindServer("pop.example.net", 110)->password, PasswordSource::Field);
    EXPECT_TRUE(s.FindServer("pop.example.net", 110)->passwordCommand.empty());
}

TEST_F(SettingsTest, PortAndTableDecideTheTls)
{
    // A table that says nothing about TLS has to behave exactly like no table at all, so plain is
    // checked beside the null pointer for the same two ports.
    ServerSettings plain;
    ServerSettings starttls;
    starttls.tls = TlsSetting::StartTls;
    ServerSettings off;
    off.tls = TlsSetting::Off;
    // A null table is a normal argument, the result of FindServer when nothing matches. The port
    // then decides alone: 995 gives Pop3s and 110 gives Off.
    EXPECT_EQ(TlsFor(nullptr, 110), TlsSetting::Off);
    EXPECT_EQ(TlsFor(nullptr, 995), TlsSetting::Pop3s);
    EXPECT_EQ(TlsFor(&plain, 995), TlsSetting::Pop3s);
    EXPECT_EQ(TlsFor(&plain, 110), TlsSetting::Off);
    EXPECT_EQ(TlsFor(&starttls, 110), TlsSetting::StartTls);
    // A written tls wins over the port, even when it turns encryption off on port 995.
    EXPECT_EQ(TlsFor(&off, 995), TlsSetting::Off);

    // Port 995 without tls is POP3S, so ca_file and fingerprint belong there.
    const SettingsResult pop3s = ParseSettings("[[server]]\nhost = \"a\"\nport = 995\nca_file = \"ca.pem\"\n"
                                               "[[server]]\nhost = \"b\"\nport = 995\nfingerprint = \"" + kPin + "\"\n");
    ASSERT_TRUE(pop3s.settings) << SjisToUtf8(pop3s.problem.text);
    // The tables leave tls unset, so Pop3s is worked out from the port on each call and not stored
    // while parsing.
    for (const ServerSettings& s : pop3s.settings->servers)
        EXPECT_EQ(TlsFor(&s, 995), TlsSetting::Pop3s) << s.host;
    EXPECT_EQ(pop3s.settings->servers.at(0).caFile, "ca.pem");
    EXPECT_TRUE(pop3s.settings->servers.at(1).fingerprint);
}

// protocol = "imap" and its keys; port 993 is IMAPS only for an IMAP table,
// and no IMAP key stands in a POP3 table.
TEST_F(SettingsTest, ImapKeysOfAServerTable)
{
    // The keys are appended to a table with only a host. tlsAt993 is what TlsFor must give for
    // port 993, the port on which the two protocols differ. idle has a default, so only the rows
    // that are about it need to name it.
    struct Good {
        const char* keys;
        MailProtocol protocol;
        ImapAction action;
        const char* trash;
        const char* junk;
        std::vector<std::string> folders;
        TlsSetting tlsAt993;
        bool idle = false;
    };
    // IMAP over direct TLS has no value of its own: "imaps" and an IMAP table on port 993 both
    // give TlsSetting::Pop3s, while a POP3 table on 993 gives Off. Unwritten keys give the Trash
    // action, empty folder names and the single folder INBOX. A written folders list replaces that
    // default, so ["Archive/2026"] does not include INBOX. Folder names stay in UTF-8, unlike the
    // messages.
    const Good good[] = {
        {"", MailProtocol::Pop3, ImapAction::Trash, "", "", {"INBOX"}, TlsSetting::Off},
        {"protocol = \"pop3\"\n", MailProtocol::Pop3, ImapAction::Trash, "", "", {"INBOX"}, TlsSetting::Off},
        {"protocol = \"imap\"\n", MailProtocol::Imap, ImapAction::Trash, "", "", {"INBOX"}, TlsSetting::Pop3s},
        {"protocol = \"imap\"\ntls = \"starttls\"\nimap_action = \"junk\"\njunk_folder = \"Spam\"\n",
         MailProtocol::Imap, ImapAction::Junk, "", "Spam", {"INBOX"}, TlsSetting::StartTls},
        {"protocol = \"imap\"\nimap_action = \"delete\"\nfolders = [\"Archive/2026\"]\n", MailProtocol::Imap,
         ImapAction::Delete, "", "", {"Archive/2026"}, TlsSetting::Pop3s},
        {"protocol = \"imap\"\ntls = \"imaps\"\nfolders = [\"INBOX\", \"Spam\", \"&\"]\n", MailProtocol::Imap,
         ImapAction::Trash, "", "", {"INBOX", "Spam", "&"}, TlsSetting::Pop3s},
        {"protocol = \"imap\"\ntrash_folder = \"[Gmail]/\u30b4\u30df\u7bb1\"\n", MailProtocol::Imap,
         ImapAction::Trash, "[Gmail]/\xe3\x82\xb4\xe3\x83\x9f\xe7\xae\xb1", "", {"INBOX"}, TlsSetting::Pop3s},
        {"protocol = \"imap\"\nidle = true\n", MailProtocol::Imap, ImapAction::Trash, "", "", {"INBOX"},
         TlsSetting::Pop3s, true},
        {"protocol = \"imap\"\nidle = false\n", MailProtocol::Imap, ImapAction::Trash, "", "", {"INBOX"},
         TlsSetting::Pop3s, false},
    };
    // Each row is parsed as a file of its own, so no key can leak from one row to the next.
    for (const Good& g : good) {
        SCOPED_TRACE(g.keys);
        const SettingsResult r = ParseSettings(std::string("[[server]]\nhost = \"a\"\n") + g.keys);
        ASSERT_TRUE(r.settings) << SjisToUtf8(r.problem.text);
        const ServerSettings& s = r.settings->servers.at(0);
        EXPECT_EQ(s.protocol, g.protocol);
        EXPECT_EQ(s.imapAction, g.action);
        EXPECT_EQ(s.trashFolder, g.trash);
        EXPECT_EQ(s.junkFolder, g.junk);
        EXPECT_EQ(s.folders, g.folders);
        EXPECT_EQ(s.idle, g.idle);
        EXPECT_EQ(TlsFor(&s, 993), g.tlsAt993);
        // Port 995 means direct TLS only for POP3. For an IMAP table it is an ordinary port, so
        // the answer has to equal the one for 110; the starttls row gives StartTls at both.
        EXPECT_EQ(TlsFor(&s, 995), g.protocol == MailProtocol::Pop3 ? TlsSetting::Pop3s : TlsFor(&s, 110));
    }

    struct Bad {
        const char* keys;
        const char* line;  // UTF-8
    };
    const Bad bad[] = {
        {"protocol = \"IMAP4\"\n", "sarakiyo.toml 行 3、列 12: protocol の値が使えません: \"IMAP4\" (\"pop3\" か \"imap\" です)"},
        {"protocol = \"imap\"\nimap_action = \"expunge\"\n",
         "sarakiyo.toml 行 4、列 15: imap_action の値が使えません: \"expunge\" (\"trash\"、\"junk\"、\"delete\" のどれかです)"},
        {"protocol = \"imap\"\ntrash_folder = \"\"\n",
         "sarakiyo.toml 行 4、列 16: trash_folder は空でないフォルダ名の文字列で書いてください"},
        {"protocol = \"imap\"\njunk_folder = \"a\\nb\"\n",
         "sarakiyo.toml 行 4、列 15: junk_folder は空でないフォルダ名の文字列で書いてください"},
        {"protocol = \"imap\"\nfolders = [\"INBOX\", \"Spam\", \"INBOX\"]\n",
         "sarakiyo.toml 行 4、列 29: folders はフォルダ名の配列で書いてください (例: [\"INBOX\", \"迷惑メール\"]。1 つから 20 "
         "まで、同じ名前は 1 度だけ)"},
        {"protocol = \"imap\"\nfolders = \"INBOX\"\n",
         "sarakiyo.toml 行 4、列 11: folders はフォルダ名の配列で書いてください (例: [\"INBOX\", \"迷惑メール\"]。1 つから 20 "
         "まで、同じ名前は 1 度だけ)"},
        {"protocol = \"imap\"\nfolders = []\n",
         "sarakiyo.toml 行 4、列 11: folders はフォルダ名の配列で書いてください (例: [\"INBOX\", \"迷惑メール\"]。1 つから 20 "
         "まで、同じ名前は 1 度だけ)"},
        {"tls = \"imaps\"\n", "sarakiyo.toml 行 3、列 7: tls = \"imaps\" は protocol = \"imap\" と一緒に書いてください"},
        {"imap_action = \"junk\"\n",
         "sarakiyo.toml 行 1、列 1: imap_action、trash_folder、junk_folder、folders、idle は protocol = \"imap\" と一緒に書いてください"},
        {"protocol = \"pop3\"\nfolders = [\"INBOX\"]\n",
         "sarakiyo.toml 行 1、列 1: imap_action、trash_folder、junk_folder、folders、idle は protocol = \"imap\" と一緒に書いてください"},
        {"protocol = \"pop3\"\nidle = true\n",
         "sarakiyo.toml 行 1、列 1: imap_action、trash_folder、junk_folder、folders、idle は protocol = \"imap\" と一緒に書いてください"},
        {"protocol = \"imap\"\nidle = \"yes\"\n", "sarakiyo.toml 行 4、列 8: idle は true か false で書いてください"},
        {"protocol = \"imap\"\nidle = 1\n", "sarakiyo.toml 行 4、列 8: idle は true か false で書いてください"},
        {"protocol = \"imap\"\n[sweep]\nkeep_copies = \"kept\"\n",
         "sarakiyo.toml 行 1、列 1: [sweep] の keep_copies は protocol = \"imap\" のアカウントと一緒には使えません "
         "(移したメールはゴミ箱に残ります)"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.keys);
        const SettingsResult r = ParseSettings(std::string("[[server]]\nhost = \"a\"\n") + b.keys);
        // A refused file returns no settings at all, so a caller cannot go on with the part that
        // was read before the error.
        ASSERT_FALSE(r.settings);
        EXPECT_EQ(SjisToUtf8(DescribeSettingsProblem("sarakiyo.toml", r.problem)), b.line);
    }
}

TEST_F(SettingsTest, EveryBadFileNamesLineColumnAndProblem)
{
    // A null line marks a file for which only the start of the message is checked, because the
    // rest is the parser's own text.
    struct Case {
        const char* file;
        const char* line;  // UTF-8; the result is Shift_JIS
    };
    // A wrong value is reported where the value starts: tls = "pop3ss" at column 7. An unknown key
    // is reported at the key, column 1, and an unknown table at its name, column 2. A value that
    // is not a string is shown as a question mark. When password and password_command stand
    // together, the later of the two is reported, whichever it is, as the two mirrored rows show.
    // A missing host points at the table header. Names are matched with regard to case, so "Rules"
    // is unknown and only suggested as [rules].
    const Case cases[] = {
        {"[[server]]\nhost = \"a\"\ntls = \"pop3ss\"\n",
         "sarakiyo.toml 行 3、列 7: tls の値が使えません: \"pop3ss\" (\"off\"、\"pop3s\"、\"imaps\"、\"starttls\" のどれかです)"},
        {"[[server]]\nhost = \"a\"\ntls = true\n",
         "sarakiyo.toml 行 3、列 7: tls の値が使えません: ? (\"off\"、\"pop3s\"、\"imaps\"、\"starttls\" のどれかです)"},
        {"[[server]]\nhost = \"a\"\nverify = false\n",
         "sarakiyo.toml 行 3、列 1: 未知のキーです: \"verify\" (使えるのは host, port, tls, ca_file, fingerprint, "
         "password_command, password, auth, oauth, oauth_client_id, oauth_client_secret, oauth_authorize_url, "
         "oauth_token_url, oauth_scope, authserv_id, protocol, imap_action, trash_folder, junk_folder, folders, idle です)"},
        {"[[server]]\nhost = \"a\"\nauthserv_id = []\n",
         "sarakiyo.toml 行 3、列 15: authserv_id は \"mx.example.jp\" のような空でない文字列か、その配列で書いてください"},
        {"[[server]]\nhost = \"a\"\nauthserv_id = \"mx.example.jp; dmarc=pass\"\n",
         "sarakiyo.toml 行 3、列 15: authserv_id は \"mx.example.jp\" のような空でない文字列か、その配列で書いてください"},
        {"[screening]\nbrands = \"on\"\n", "sarakiyo.toml 行 2、列 10: brands は true か false で書いてください"},
        {"[[server]]\nhost = \"a\"\npassword_command = \"\"\n",
         "sarakiyo.toml 行 3、列 20: password_command は空でないコマンドの文字列で書いてください"},
        {"[[server]]\nhost = \"a\"\npassword_command = [\"pass\", \"show\"]\n",
         "sarakiyo.toml 行 3、列 20: password_command は空でないコマンドの文字列で書いてください"},
        {"[[server]]\nhost = \"a\"\npassword = \"hunter2\"\n",
         "sarakiyo.toml 行 3、列 12: password の値が使えません: \"hunter2\" (使えるのは \"keyring\" だけです)"},
        {"[[server]]\nhost = \"a\"\npassword = \"Keyring\"\n",
         "sarakiyo.toml 行 3、列 12: password の値が使えません: \"Keyring\" (使えるのは \"keyring\" だけです)"},
        {"[[server]]\nhost = \"a\"\npassword = true\n",
         "sarakiyo.toml 行 3、列 12: password の値が使えません: ? (使えるのは \"keyring\" だけです)"},
        {"[[server]]\nhost = \"a\"\npassword = \"keyring\"\npassword_command = \"pass show isp\"\n",
         "sarakiyo.toml 行 4、列 1: password_command と password は同じ [[server]] に一緒に書けません"},
        {"[[server]]\nhost = \"a\"\npassword_command = \"pass show isp\"\npassword = \"keyring\"\n",
         "sarakiyo.toml 行 4、列 1: password_command と password は同じ [[server]] に一緒に書けません"},
        {"[[server]]\nhost = \"a\"\nport = 995\nauth = \"xoauth2\"\noauth = \"google\"\noauth_client_id = \"c\"\n"
         "password = \"keyring\"\n",
         "sarakiyo.toml 行 1、列 1: auth = \"xoauth2\" のアカウントはパスワードを使いません (password_command と password は書けません)"},
        {"[sweeps]\ndry_run = true\n", "sarakiyo.toml 行 1、列 2: 未知の表です: \"sweeps\" ([sweep] ですか)"},
        {"[windows]\ntray = true\n", "sarakiyo.toml 行 1、列 2: 未知の表です: \"windows\" ([window] ですか)"},
        {"[Rules]\nenglish = true\n", "sarakiyo.toml 行 1、列 2: 未知の表です: \"Rules\" ([rules] ですか)"},
        {"[options]\ndry_run = true\n", "sarakiyo.toml 行 1、列 2: 未知の表です: \"options\""},
        {"[sweep]\ndry_run = \"yes\"\n", "sarakiyo.toml 行 2、列 11: dry_run は true か false で書いてください"},
        {"[sweep]\ndryrun = true\n",
         "sarakiyo.toml 行 2、列 1: 未知のキーです: \"dryrun\" (使えるのは dry_run, keep_copies, keep_days, pipelining, header_cache, require_tls です)"},
        {"[sweep]\nkeep_copies = \"\"\n",
         "sarakiyo.toml 行 2、列 15: keep_copies は空でないフォルダ名の文字列で書いてください"},
        {"[sweep]\nkeep_copies = 1\n",
         "sarakiyo.toml 行 2、列 15: keep_copies は空でないフォルダ名の文字列で書いてください"},
        {"[sweep]\nkeep_days = 0\n", "sarakiyo.toml 行 2、列 13: keep_days は 1 から 36500 の整数で書いてください"},
        {"[sweep]\nkeep_days = 2.5\n", "sarakiyo.toml 行 2、列 13: keep_days は 1 から 36500 の整数で書いてください"},
        {"sweep = 1\n", "sarakiyo.toml 行 1、列 9: sweep は [sweep] の表で書いてください"},
        {"[sweep]\npipelining = \"yes\"\n", "sarakiyo.toml 行 2、列 14: pipelining は true か false で書いてください"},
        {"[sweep]\nheader_cache = 1\n", "sarakiyo.toml 行 2、列 16: header_cache は true か false で書いてください"},
        {"[sweep]\nrequire_tls = \"yes\"\n", "sarakiyo.toml 行 2、列 15: require_tls は true か false で書いてください"},
        {"[sweep]\nheader-cache = true\n",
         "sarakiyo.toml 行 2、列 1: 未知のキーです: \"header-cache\" (使えるのは dry_run, keep_copies, keep_days, pipelining, header_cache, require_tls です)"},
        {"debug = 1\n", "sarakiyo.toml 行 1、列 1: 未知のキーです: \"debug\""},
        {"[screening]\nall_charsets = \"yes\"\n", "sarakiyo.toml 行 2、列 16: all_charsets は true か false で書いてください"},
        {"[screening]\nnormalise = true\n",
         "sarakiyo.toml 行 2、列 1: 未知のキーです: \"normalise\" (使えるのは all_charsets, normalize, brands です)"},
        {"screening = true\n", "sarakiyo.toml 行 1、列 13: screening は [screening] の表で書いてください"},
        {"[lists]\nencoding = \"utf8\"\n",
         "sarakiyo.toml 行 2、列 12: encoding の値が使えません: \"utf8\" (\"auto\"、\"utf-8\"、\"shift_jis\" のどれかです)"},
        {"[lists]\nencoding = \"UTF-8\"\n",
         "sarakiyo.toml 行 2、列 12: encoding の値が使えません: \"UTF-8\" (\"auto\"、\"utf-8\"、\"shift_jis\" のどれかです)"},
        {"[lists]\nencoding = 932\n",
         "sarakiyo.toml 行 2、列 12: encoding の値が使えません: ? (\"auto\"、\"utf-8\"、\"shift_jis\" のどれかです)"},
        {"[lists]\ncharset = \"auto\"\n", "sarakiyo.toml 行 2、列 1: 未知のキーです: \"charset\" (使えるのは encoding です)"},
        {"lists = \"auto\"\n", "sarakiyo.toml 行 1、列 9: lists は [lists] の表で書いてください"},
        {"[rules]\nenglish = \"yes\"\n", "sarakiyo.toml 行 2、列 11: english は true か false で書いてください"},
        {"[rules]\nno_subject = 0\n", "sarakiyo.toml 行 2、列 14: no_subject は true か false で書いてください"},
        {"[rules]\nenglish = true\nenglish_multipart = \"true\"\n",
         "sarakiyo.toml 行 3、列 21: english_multipart は true か false で書いてください"},
        {"[rules]\nenglish_outside_jp = []\n",
         "sarakiyo.toml 行 2、列 22: english_outside_jp は true か false で書いてください"},
        {"[rules]\nnosubject = true\n",
         "sarakiyo.toml 行 2、列 1: 未知のキーです: \"nosubject\" (使えるのは no_subject, english, english_outside_jp, english_multipart, english_attachment です)"},
        {"[rules]\nall_charsets = true\n",
         "sarakiyo.toml 行 2、列 1: 未知のキーです: \"all_charsets\" (使えるのは no_subject, english, english_outside_jp, english_multipart, english_attachment です)"},
        {"[rules]\nenglish_attachment = \"Mixed\"\n",
         "sarakiyo.toml 行 2、列 22: english_attachment の値が使えません: \"Mixed\" (\"multipart\" か \"mixed\" です)"},
        {"[rules]\nenglish_attachment = true\n",
         "sarakiyo.toml 行 2、列 22: english_attachment の値が使えません: ? (\"multipart\" か \"mixed\" です)"},
        {"rules = true\n", "sarakiyo.toml 行 1、列 9: rules は [rules] の表で書いてください"},
        {"[[rules]]\nenglish = true\n", "sarakiyo.toml 行 1、列 1: rules は [rules] の表で書いてください"},
        {"[window]\ninterval_minutes = 11\n",
         "sarakiyo.toml 行 2、列 20: interval_minutes は 1 から 10、15、30、60、120、180 のどれかの整数で書いてください"},
        {"[window]\ninterval_minutes = \"30\"\n",
         "sarakiyo.toml 行 2、列 20: interval_minutes は 1 から 10、15、30、60、120、180 のどれかの整数で書いてください"},
        {"[window]\nstart_checking = 1\n", "sarakiyo.toml 行 2、列 18: start_checking は true か false で書いてください"},
        {"[window]\ntray = \"yes\"\n", "sarakiyo.toml 行 2、列 8: tray は true か false で書いてください"},
        {"[window]\nnotify = 1\n", "sarakiyo.toml 行 2、列 10: notify は true か false で書いてください"},
        {"[window]\nsystray = true\n",
         "sarakiyo.toml 行 2、列 1: 未知のキーです: \"systray\" (使えるのは start_checking, interval_minutes, tray, notify です)"},
        {"window = 5\n", "sarakiyo.toml 行 1、列 10: window は [window] の表で書いてください"},
        {"[server]\nhost = \"a\"\n", "sarakiyo.toml 行 1、列 1: server は [[server]] の形で書いてください"},
        {"[[server]]\nport = 110\n", "sarakiyo.toml 行 1、列 1: [[server]] に host がありません"},
        {"[[server]]\nhost = \"\"\n", "sarakiyo.toml 行 2、列 8: host は空でない文字列で書いてください"},
        {"[[server]]\nhost = \"a\"\nport = 0\n", "sarakiyo.toml 行 3、列 8: port は 1 から 65535 の整数で書いてください"},
        {"[[server]]\nhost = \"a\"\nport = \"110\"\n", "sarakiyo.toml 行 3、列 8: port は 1 から 65535 の整数で書いてください"},
        {"[[server]]\nhost = \"a\"\ntls = \"pop3s\"\nca_file = \"missing.pem\"\n",
         "sarakiyo.toml 行 4、列 11: ca_file のファイルが開けません: \"missing.pem\" (No such file or directory)"},
        {"[[server]]\nhost = \"a\"\ntls = \"pop3s\"\nca_file = \".\"\n",
         "sarakiyo.toml 行 4、列 11: ca_file のファイルが開けません: \".\" (Is a directory)"},
        {"[[server]]\nhost = \"a\"\ntls = \"pop3s\"\nfingerprint = \"sha256:3F:A9\"\n",
         "sarakiyo.toml 行 4、列 15: fingerprint は \"sha256:\" に続けて 2 桁の16進数 32 個をコロンで区切って書いてください"},
        {"[[server]]\nhost = \"a\"\nca_file = \"ca.pem\"\n",
         "sarakiyo.toml 行 1、列 1: ca_file と fingerprint は tls = \"pop3s\" か \"starttls\" と一緒に書いてください"},
        {"[[server]]\nhost = \"a\"\nport = 110\nca_file = \"ca.pem\"\n",
         "sarakiyo.toml 行 1、列 1: ca_file と fingerprint は tls = \"pop3s\" か \"starttls\" と一緒に書いてください"},
        {"[[server]]\nhost = \"a\"\nport = 995\ntls = \"off\"\nca_file = \"ca.pem\"\n",
         "sarakiyo.toml 行 1、列 1: ca_file と fingerprint は tls = \"pop3s\" か \"starttls\" と一緒に書いてください"},
        {"[[server]]\nhost = \"a\"\ntls = \"pop3s\"\nca_file = \"/dev/null\"\n",
         "sarakiyo.toml 行 4、列 11: ca_file のファイルが開けません: \"/dev/null\" (通常のファイルではありません)"},
        {"[[server]]\nhost = \"a\"\ntls = \"off\"\nfingerprint = \"sha256:3F:A9:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:01:23:45:67:89:ab:cd:ef:10:20:30:40:50:60\"\n",
         "sarakiyo.toml 行 1、列 1: ca_file と fingerprint は tls = \"pop3s\" か \"starttls\" と一緒に書いてください"},
        // Beyond ASCII only inside strings and comments; U+034C and kana are
        // where the toml++ of Debian 12 once reached undefined behaviour.
        {"# \xe3\x83\xa1\xe3\x83\xa2\n[[server]]\nhost = \"\xe3\x81\x82\" # \xcd\x8c\n  \xe3\x80\x81 = 1\n",
         "sarakiyo.toml 行 4、列 3: TOML として読めません: Error while parsing root table: expected keys, tables, "
         "whitespace or comments, saw '、'"},
        {"a = \"\"\"\n\\\"\"\xcd\x8c\"\"\"\n\xcd\x8c", "sarakiyo.toml 行 3、列 1: TOML として読めません: Error while parsing root table: expected keys, tables, "
         "whitespace or comments, saw '?'"},
        {"a = '''\n'\xcd\x8c'''\nb = '\xcd\x8c'\n\xcd\x8c", "sarakiyo.toml 行 4、列 1: TOML として読めません: Error while parsing root table: expected keys, tables, "
         "whitespace or comments, saw '?'"},
        {"[[server]]\nhost = \"a\"\nport =0\"x:\xc6\xbd:1\"\n", nullptr},
        {"\xcd\x8c", nullptr},
        {"[[server]]\nhost = \"a\"\r\nhost = \"b\"\n", nullptr},   // toml++'s own text after the position
        {"[[server]]\nhost = \xff\n", nullptr},
    };
    // Each text is parsed directly and never written to disk; only the ca_file rows touch the file
    // system, with a missing file, a directory and a device.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const SettingsResult r = ParseSettings(c.file);
        ASSERT_FALSE(r.settings);
        // The file name is passed in here, since the result of ParseSettings knows only the
        // position and the problem.
        const std::string line = DescribeSettingsProblem("sarakiyo.toml", r.problem);
        // Without an expected line the message must still begin with the file name and a line
        // number; rfind with position 0 tests exactly that prefix.
        if (c.line)
            EXPECT_EQ(SjisToUtf8(line), c.line);
        else
            EXPECT_EQ(SjisToUtf8(line).rfind("sarakiyo.toml 行 ", 0), 0u) << SjisToUtf8(line);
        // A round trip through UTF-8 must give the same bytes. Characters that Shift_JIS cannot
        // hold therefore have to be replaced before they enter the message, as with the combining
        // mark that is shown as a question mark above.
        EXPECT_EQ(Utf8ToSjis(SjisToUtf8(line)), line);  // Shift_JIS all through
    }
}

// auth = "xoauth2": a provider or the three endpoints, the client id, TLS;
// oauth keys only with it; with nothing written, the password login.
TEST_F(SettingsTest, OAuthLoginOfAServerTable)
{
    const std::string head = "[[server]]\nhost = \"outlook.office365.com\"\nport = 995\n";
    const SettingsResult plain = ParseSettings(head);
    ASSERT_TRUE(plain.settings);
    // TLS on its own does not change the login; without an auth key the table uses a password.
    EXPECT_EQ(plain.settings->servers[0].auth, AuthSetting::Password);

    // The shortest form that is accepted: a known provider name and a client id, with TLS coming
    // from port 995. No secret and no endpoints are needed.
    const SettingsResult ms = ParseSettings(head + "auth = \"xoauth2\"\noauth = \"microsoft\"\noauth_client_id = \"abc\"\n");
    ASSERT_TRUE(ms.settings) << SjisToUtf8(ms.problem.text);
    EXPECT_EQ(ms.settings->servers[0].auth, AuthSetting::Xoauth2);
    // The provider is kept as the name written in the file and is not expanded into its endpoints
    // at this stage.
    EXPECT_EQ(ms.settings->servers[0].oauth.provider, "microsoft");
    EXPECT_EQ(ms.settings->servers[0].oauth.clientId, "abc");

    const SettingsResult own = ParseSettings(
        "[[server]]\nhost = \"h\"\ntls = \"starttls\"\nauth = \"xoauth2\"\noauth_client_id = \"c\"\n"
        "oauth_client_secret = \"s\"\noauth_authorize_url = \"https://id.example/a\"\n"
        "oauth_token_url = \"http://127.0.0.1:8080/t\"\noauth_scope = \"mail offline\"\n");
    ASSERT_TRUE(own.settings) << SjisToUtf8(own.problem.text);
    const OAuthSettings& o = own.settings->servers[0].oauth;
    // An empty provider is how later code can tell that the written endpoints apply. The strings
    // are built explicitly so that both tuples hold strings and not character pointers.
    EXPECT_EQ(std::tie(o.provider, o.authorizeUrl, o.tokenUrl, o.scope, o.clientSecret),
              std::make_tuple(std::string(), std::string("https://id.example/a"), std::string("http://127.0.0.1:8080/t"),
                              std::string("mail offline"), std::string("s")));

    // Problems that concern the table as a whole, such as a missing client id or missing TLS, have
    // no single value to point at and are reported at the header.
    const std::string at = "sarakiyo.toml 行 1、列 1: ";
    const struct {
        std::string file;
        std::string line;
    } bad[] = {
        {head + "auth = \"oauth\"\n",
         "sarakiyo.toml 行 4、列 8: auth の値が使えません: \"oauth\" (\"password\" か \"xoauth2\" です)"},
        {head + "auth = \"xoauth2\"\noauth = \"yahoo\"\n",
         "sarakiyo.toml 行 5、列 9: oauth の値が使えません: \"yahoo\" (\"microsoft\" か \"google\" です。ほかの提供元は "
         "oauth_authorize_url、oauth_token_url、oauth_scope で書きます)"},
        {head + "auth = \"xoauth2\"\noauth = \"google\"\n", at + "auth = \"xoauth2\" には oauth_client_id が必要です"},
        {"[[server]]\nhost = \"h\"\nauth = \"xoauth2\"\noauth = \"google\"\noauth_client_id = \"c\"\n",
         at + "auth = \"xoauth2\" には TLS が必要です (tls = \"pop3s\" か \"starttls\"、または port = 995)"},
        {"[[server]]\nhost = \"h\"\nport = 995\ntls = \"off\"\nauth = \"xoauth2\"\noauth = \"google\"\noauth_client_id = \"c\"\n",
         at + "auth = \"xoauth2\" には TLS が必要です (tls = \"pop3s\" か \"starttls\"、または port = 995)"},
        {head + "oauth = \"google\"\n", at + "oauth で始まるキーは auth = \"xoauth2\" と一緒に書いてください"},
        {head + "auth = \"xoauth2\"\noauth_client_id = \"c\"\noauth_token_url = \"https://t\"\n",
         at + "auth = \"xoauth2\" には oauth = \"microsoft\" か \"google\"、または oauth_authorize_url、oauth_token_url、"
              "oauth_scope の 3 つが必要です"},
        {head + "auth = \"xoauth2\"\noauth = \"google\"\noauth_client_id = \"c\"\noauth_scope = \"x\"\n",
         at + "oauth と oauth_authorize_url、oauth_token_url、oauth_scope は同時に書けません (どちらか一方です)"},
        {head + "oauth_token_url = \"http://id.example/t\"\n",
         "sarakiyo.toml 行 4、列 19: oauth_token_url は https:// で始まる URL で書いてください (http:// は 127.0.0.1 と "
         "localhost だけです)"},
        {head + "oauth_client_id = \"\"\n", "sarakiyo.toml 行 4、列 19: oauth_client_id は空でない文字列で書いてください"},
        {head + "oauth_scope = 3\n", "sarakiyo.toml 行 4、列 15: oauth_scope は空でない文字列で書いてください"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.file);
        const SettingsResult r = ParseSettings(c.file);
        // Must stop here on a wrong success: the problem compared below is only meaningful when
        // the settings are absent.
        ASSERT_FALSE(r.settings);
        EXPECT_EQ(SjisToUtf8(DescribeSettingsProblem("sarakiyo.toml", r.problem)), c.line);
    }
}

// The slips of hand-written settings: a Japanese explanation with the fix,
// then the parser's own words.
TEST_F(SettingsTest, UsualSlipsAreExplainedInJapaneseWithTheFix)
{
    // Each expected line has the position, the Japanese explanation, often with the corrected
    // text, and then the parser's message in parentheses. That last part is toml++'s wording, so a
    // change there fails these rows although the explanation is right. The column is where the
    // parser stopped: "ture" is reported at column 19, its second letter, and "30日" at column 15,
    // after the digits. Suggestions are built from the line itself: full-width digits become
    // 11110, and a trailing comment is left out of the quoted value.
    const struct {
        const char* file;
        const char* line;  // UTF-8 of the Shift_JIS line
    } cases[] = {
        {"[sweep]\nkeep_copies = kept\n",
         "sarakiyo.toml 行 2、列 15: TOML として読めません: 文字列は \" で囲んでください (true、false と数は囲みません): "
         "keep_copies = \"kept\" (Error while parsing value: could not determine value type)"},
        {"[sweep]\nkeep_copies = 控え # 保存先\n",
         "sarakiyo.toml 行 2、列 15: TOML として読めません: 文字列は \" で囲んでください (true、false と数は囲みません): "
         "keep_copies = \"控え\" (Error while parsing value: could not determine value type)"},
        {"[sweep]\ndry_run = yes\n",
         "sarakiyo.toml 行 2、列 11: TOML として読めません: オンとオフは true か false で書いてください: dry_run = true "
         "(Error while parsing value: could not determine value type)"},
        {"[sweep]\ndry_run = True\n",
         "sarakiyo.toml 行 2、列 11: TOML として読めません: true と false は小文字で書いてください "
         "(Error while parsing boolean: expected 'true', saw 'T')"},
        {"[window]\nstart_checking = ture\n",
         "sarakiyo.toml 行 2、列 19: TOML として読めません: true の綴りが違います: start_checking = true "
         "(Error while parsing boolean: expected 'true', saw 'tu')"},
        {"[window]\ntray = flase # 後で\n",
         "sarakiyo.toml 行 2、列 9: TOML として読めません: false の綴りが違います: tray = false "
         "(Error while parsing boolean: expected 'false', saw 'fl')"},
        {"[[server]]\nhost = \"a\"\nport = １１１１０\n",
         "sarakiyo.toml 行 3、列 8: TOML として読めません: 数は半角の数字で書いてください: port = 11110 "
         "(Error while parsing value: could not determine value type)"},
        {"[sweep]\nkeep_days = 30日\n",
         "sarakiyo.toml 行 2、列 15: TOML として読めません: 数は半角の数字だけで書いてください (単位などは付けません) "
         "(Error while parsing decimal integer: expected digit, saw '日')"},
        {"[sweep\ndry_run = true\n",
         "sarakiyo.toml 行 1、列 7: TOML として読めません: 表の名前は ] で閉じてください: [sweep] "
         "(Error while parsing table header: expected ']', saw '\\n')"},
        {"# 例\n[[server]\nhost = \"a\"\n",
         "sarakiyo.toml 行 2、列 10: TOML として読めません: 表の名前は ] で閉じてください: [[server]] "
         "(Error while parsing table header: expected ']', saw '\\n')"},
        {"[sweep]\ndry_run = true\ndry_run = false\n",
         "sarakiyo.toml 行 3、列 11: TOML として読めません: dry_run が同じ表に 2 回あります。どちらか 1 つを消してください "
         "(Error while parsing key-value pair: cannot redefine existing boolean 'dry_run')"},
        {"[sweep]\ndry_run = true\n[sweep]\n",
         "sarakiyo.toml 行 3、列 1: TOML として読めません: 表 [sweep] が 2 回あります。1 つにまとめてください "
         "(Error while parsing table header: cannot redefine existing table 'sweep')"},
        {"[sweep]\ndry_run ＝ true\n",
         "sarakiyo.toml 行 2、列 9: TOML として読めません: 全角の「＝」は使えません。半角の = にしてください "
         "(Error while parsing key-value pair: expected '=', saw '＝')"},
        {"[sweep]\nkeep_copies = “kept”\n",
         "sarakiyo.toml 行 2、列 15: TOML として読めません: 全角の引用符は使えません。半角の \" にしてください "
         "(Error while parsing value: could not determine value type)"},
        {"[sweep]\nkeep_copies = ＂kept＂\n",
         "sarakiyo.toml 行 2、列 15: TOML として読めません: 全角の引用符は使えません。半角の \" にしてください "
         "(Error while parsing value: could not determine value type)"},
        {"[sweep]　\ndry_run = true\n",
         "sarakiyo.toml 行 1、列 8: TOML として読めません: 全角の空白は使えません。半角の空白にしてください "
         "(Error while parsing table header: expected space or tab, saw '\\u3000')"},
        {"［sweep］\n",
         "sarakiyo.toml 行 1、列 1: TOML として読めません: 全角の「［」は使えません。半角の [ にしてください "
         "(Error while parsing root table: expected keys, tables, whitespace or comments, saw '［')"},
        {"[sweep]\ndry_run true\n",
         "sarakiyo.toml 行 2、列 9: TOML として読めません: キーの後に = を書いてください: dry_run = 値 "
         "(Error while parsing key-value pair: expected '=', saw 't')"},
        {"[sweep]\nkeep_copies = \"C:\\kept\"\n",
         "sarakiyo.toml 行 2、列 19: TOML として読めません: \" で囲んだ文字列の \\ は \\\\ と書いてください (' で囲めば \\ "
         "をそのまま書けます) (Error while parsing string: unknown escape sequence '\\k')"},
        {"[sweep]\r\nkeep_copies = \"kept\r\n",
         "sarakiyo.toml 行 2、列 20: TOML として読めません: 文字列を閉じる引用符がありません。行の終わりまでに閉じてください "
         "(Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited)"},
    };
    // The rows differ in line endings and in full-width characters, so the trace prints the file
    // text to tell them apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SettingsResult r = ParseSettings(c.file);
        ASSERT_FALSE(r.settings);
        // The whole line is compared, so a suggestion that quotes the wrong key or value fails as
        // well as a wrong position.
        EXPECT_EQ(SjisToUtf8(DescribeSettingsProblem("sarakiyo.toml", r.problem)), c.line);
    }
}

// The steps reuse the one name sarakiyo.toml and so depend on their order: no file, a good file,
// an oversized one, then a directory.
TEST_F(SettingsTest, FileOnDisk)
{
    // No file: empty settings, as if nothing were configured.
    SettingsResult none = ReadSettingsFile("sarakiyo.toml");
    // A missing file counts as success, so running without settings is a normal state and not an
    // error to report.
    ASSERT_TRUE(none.settings);
    EXPECT_TRUE(none.settings->servers.empty());

    // The temporary stream is closed at the end of the statement, so the text is flushed before
    // ReadSettingsFile opens the file.
    std::ofstream("sarakiyo.toml") << "[[server]]\nhost = \"a\"\ntls = \"pop3s\"\nfingerprint = \"" << kPin << "\"\n";
    EXPECT_TRUE(ReadSettingsFile("sarakiyo.toml").settings);

    // Far too large, or unreadable as a file: a problem of the whole file.
    std::ofstream("sarakiyo.toml") << std::string(2 << 20, '#');
    // 2 << 20 is 2,097,152 characters, twice the limit of 1 MiB. The content is a single long TOML
    // comment, which is valid in itself, so only the size can be the reason for the refusal.
    SettingsResult big = ReadSettingsFile("sarakiyo.toml");
    ASSERT_FALSE(big.settings);
    // A problem of the whole file has no position, so the line goes from the file name straight to
    // the text, without line and column.
    EXPECT_EQ(SjisToUtf8(DescribeSettingsProblem("sarakiyo.toml", big.problem)),
              "sarakiyo.toml: ファイルが大きすぎます (1 MiB まで)");
    // The file has to go first, because mkdir fails when the name is already taken.
    std::remove("sarakiyo.toml");
    ASSERT_EQ(mkdir("sarakiyo.toml", 0700), 0);
    SettingsResult dir = ReadSettingsFile("sarakiyo.toml");
    ASSERT_FALSE(dir.settings);
    // The last part is the system's own error text, the same one that a directory gives as
    // ca_file.
    EXPECT_EQ(SjisToUtf8(DescribeSettingsProblem("sarakiyo.toml", dir.problem)), "sarakiyo.toml: 読めません: Is a directory");
}

// Only a regular file is read, as the settings file or as a ca_file: a FIFO
// (which would wait for a writer for ever) or a device is refused at once.
TEST_F(SettingsTest, FifosAndDevicesAreRefusedWithoutWaiting)
{
    // Opening a FIFO for reading normally blocks until some process opens it for writing, so a
    // reader that opens before it checks the file type would hang here.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // Set up before the first read of the FIFO, which is the point where the test could otherwise
    // block.
    testsupport::FifoRescue writer("fifo", std::chrono::milliseconds(500));
    const std::string notRegular = "sarakiyo.toml: 読めません: 通常のファイルではありません";
    // Each path would go wrong in its own way if it were read: the FIFO blocks, /dev/zero never
    // ends, and /dev/null looks like an empty file, which would pass as valid default settings.
    // All three must give the same message.
    for (const char* path : {"fifo", "/dev/null", "/dev/zero"}) {
        const SettingsResult r = ReadSettingsFile(path);
        ASSERT_FALSE(r.settings) << path;
        // The message carries the name given to DescribeSettingsProblem, not the path that was
        // read, so one expected text serves all three.
        EXPECT_EQ(SjisToUtf8(DescribeSettingsProblem("sarakiyo.toml", r.problem)), notRegular) << path;
    }
    const SettingsResult ca = ParseSettings("[[server]]\nhost = \"a\"\ntls = \"pop3s\"\nca_file = \"fifo\"\n");
    ASSERT_FALSE(ca.settings);
    EXPECT_EQ(SjisToUtf8(DescribeSettingsProblem("sarakiyo.toml", ca.problem)),
              "sarakiyo.toml 行 4、列 11: ca_file のファイルが開けません: \"fifo\" (通常のファイルではありません)");
}

}  // namespace
