/*
 * Turns the program's arguments into one CommandLine and holds the texts that go with it: the help
 * in two languages, the version and the error lines. ParseCommandLine first walks the arguments
 * and collects flags and values, then checks which of them may go together, and only then settles
 * the action. Mistakes come back as a CommandLine with the Error action and a finished message, so
 * parsing itself prints nothing. JapaneseMessages works out from locale settings the language flag
 * that the other functions take, and Print writes a text and passes an exit status through.
 */
#include "commands/command_line.h"

#include <cctype>

namespace {

// One string made of adjacent literals, so a line without its \n would run into the next. kHelpJa
// says the same in Japanese: an option added to ParseCommandLine needs an entry in both.
const char kHelpEn[] =
    "Usage: sarakiyo [--dry-run] [FOLDER]\n"
    "       sarakiyo [--dry-run] --user-folder\n"
    "       sarakiyo --check [FOLDER | --user-folder] [--dry-run] [--json]\n"
    "       sarakiyo --log [FOLDER | --user-folder] [--since DATE] [--until DATE]\n"
    "       sarakiyo --autostart on|off\n"
    "       sarakiyo --store-password HOST USER\n"
    "       sarakiyo --authorize USER@HOST [FOLDER | --user-folder]\n"
    "Deletes virus and unwanted mail on POP3 servers, judged by each message's header.\n"
    "The list files pop3_list.txt, subject_list.txt and from_list.txt, and allow_list.txt\n"
    "(senders never deleted) when it is there, are read from the working folder, and\n"
    "del_pop_log.txt is written there: FOLDER when given, else the current folder.\n"
    "\n"
    "  --user-folder  work in the per-user folder $XDG_DATA_HOME/sarakiyo\n"
    "                 (~/.local/share/sarakiyo), made on first start; the menu entry uses it\n"
    "  --dry-run      screen and report as usual, but delete nothing and write no\n"
    "                 del_pop_log.txt; the lines are marked [試行] (trial)\n"
    "  --check        check every account of pop3_list.txt once, with no window and no\n"
    "                 display, and exit: the same files, server commands and log as a\n"
    "                 check from the window, with no pause between accounts. The lines of\n"
    "                 the window's panes go to standard output in the terminal's encoding,\n"
    "                 why a mailbox's sweep ended early to standard error\n"
    "  --json         with --check: standard output carries only JSON Lines (UTF-8), one\n"
    "                 object per message examined ({\"type\":\"message\",...}) and one per\n"
    "                 account ({\"type\":\"account\",...}); the other lines go to standard error\n"
    "  --log          print the folder's del_pop_log.txt (Shift_JIS) in the terminal's\n"
    "                 encoding and exit, without a window; a missing log is reported on\n"
    "                 standard error and exits 0\n"
    "  --since DATE   with --log: only the checks recorded on DATE or later; DATE is\n"
    "                 YYYY-MM-DD, today or yesterday\n"
    "  --until DATE   with --log: only the checks recorded on DATE or earlier\n"
    "  --autostart on|off\n"
    "                 on: open the window in the per-user folder whenever you log in to\n"
    "                 the desktop ($XDG_CONFIG_HOME/autostart/sarakiyo.desktop, else\n"
    "                 ~/.config/autostart/); off: remove that entry; no window opens\n"
    "  --store-password HOST USER\n"
    "                 ask for the password of USER at HOST (twice, not shown as typed; a\n"
    "                 line of standard input when that is no terminal) and store it in the\n"
    "                 desktop keyring, for a [[server]] table of sarakiyo.toml with\n"
    "                 password = \"keyring\"; no window opens\n"
    "  --authorize USER@HOST\n"
    "                 for an account whose [[server]] table in sarakiyo.toml says\n"
    "                 auth = \"xoauth2\" (Microsoft 365, Outlook.com, Gmail): open the\n"
    "                 provider's sign-in page in the browser (also printed), take its answer\n"
    "                 on http://127.0.0.1 and keep the refresh token in the desktop keyring,\n"
    "                 or in $XDG_DATA_HOME/sarakiyo/oauth2_tokens (mode 0600) without one;\n"
    "                 exits 0 when stored, 1 with one line on standard error otherwise\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status of --check: 0 every account swept; 1 a sweep ended early, or SIGINT or\n"
    "SIGTERM ended the run (the open connection is dropped without QUIT, so the server\n"
    "deletes nothing of it); 2 the folder (also one that does not exist), sarakiyo.toml\n"
    "or the list files stopped the run before any server was contacted, or the command\n"
    "line was not understood; 3 a window or another check was using the folder, so\n"
    "nothing was done. One run per folder: a second window on the same folder brings\n"
    "the first one to the front and exits.\n"
    "\n"
    "The rules are switched in the [rules] table of sarakiyo.toml: --check goes by it, and\n"
    "the window's check boxes start from it ([window] start_checking = true starts checking\n"
    "as the window opens); the defaults:\n"
    "  no_subject = true          delete mail without a subject\n"
    "  english = false            delete mail whose subject is English\n"
    "  english_outside_jp = true  ... only when the sender has no .jp\n"
    "  english_multipart = true   ... only when the mail is multipart (an attachment)\n";

// Printed as it stands, in UTF-8, which is why JapaneseMessages asks for a UTF-8 locale.
const char kHelpJa[] =
    "使い方: sarakiyo [--dry-run] [フォルダ]\n"
    "        sarakiyo [--dry-run] --user-folder\n"
    "        sarakiyo --check [フォルダ | --user-folder] [--dry-run] [--json]\n"
    "        sarakiyo --log [フォルダ | --user-folder] [--since 日付] [--until 日付]\n"
    "        sarakiyo --autostart on|off\n"
    "        sarakiyo --store-password ホスト ユーザー\n"
    "        sarakiyo --authorize ユーザー@ホスト [フォルダ | --user-folder]\n"
    "POP3 サーバーに届いたウイルスメールや迷惑メールを、ヘッダーを見て削除します。\n"
    "リストファイル pop3_list.txt、subject_list.txt、from_list.txt と、あれば allow_list.txt\n"
    "(削除しない差出人) は作業フォルダから読み、削除の記録 del_pop_log.txt も作業フォルダに\n"
    "書きます。作業フォルダは、フォルダを指定したときはそのフォルダ、指定しないときは現在の\n"
    "フォルダです。\n"
    "\n"
    "  --user-folder  ユーザーごとのフォルダ $XDG_DATA_HOME/sarakiyo\n"
    "                 (~/.local/share/sarakiyo) で動かします。初回の起動で作成します。\n"
    "                 メニューからの起動はこれを使います。\n"
    "  --dry-run      いつもどおり判定して表示しますが、削除はせず、del_pop_log.txt にも\n"
    "                 書きません。表示する行には [試行] が付きます。\n"
    "  --check        pop3_list.txt のすべてのアカウントを 1 回チェックして終了します。\n"
    "                 ウインドウもディスプレイも使いません。読むファイル、サーバーに送る\n"
    "                 コマンド、記録はウインドウからのチェックと同じで、アカウントの間で\n"
    "                 休みません。ウインドウの欄に出る行は端末の文字コードで標準出力に、\n"
    "                 チェックが途中で終わった理由は標準エラー出力に書きます。\n"
    "  --json         --check で、標準出力には JSON Lines (UTF-8) だけを書きます。見た\n"
    "                 メールごとに 1 つ ({\"type\":\"message\",...})、アカウントごとに 1 つ\n"
    "                 ({\"type\":\"account\",...}) です。ほかの行は標準エラー出力に書きます。\n"
    "  --log          作業フォルダの del_pop_log.txt (Shift_JIS) を端末の文字コードで表示して\n"
    "                 終了します。ウインドウは開きません。記録がないときは標準エラー出力に\n"
    "                 そう書いて、終了コード 0 で終わります。\n"
    "  --since 日付   --log で、その日以降のチェックの記録だけを表示します。日付は\n"
    "                 YYYY-MM-DD、today (今日)、yesterday (昨日) のどれかです\n"
    "  --until 日付   --log で、その日までのチェックの記録だけを表示します\n"
    "  --autostart on|off\n"
    "                 on: デスクトップにログインするたびに、ユーザーごとのフォルダで\n"
    "                 ウインドウを開きます ($XDG_CONFIG_HOME/autostart/sarakiyo.desktop、\n"
    "                 なければ ~/.config/autostart/)。off: それを削除します。ウインドウは\n"
    "                 開きません。\n"
    "  --store-password ホスト ユーザー\n"
    "                 ホストのユーザーのパスワードを尋ね (入力は表示せず、2 回尋ねます。\n"
    "                 標準入力が端末でないときはその 1 行を読みます)、デスクトップの\n"
    "                 キーリングに保存します。sarakiyo.toml の [[server]] の表に\n"
    "                 password = \"keyring\" と書いたときに使います。ウインドウは開きません。\n"
    "  --authorize ユーザー@ホスト\n"
    "                 sarakiyo.toml の [[server]] の表が auth = \"xoauth2\" のアカウント\n"
    "                 (Microsoft 365、Outlook.com、Gmail) を認可します。提供元のサインインの\n"
    "                 ページをブラウザで開き (URL も表示します)、その答えを http://127.0.0.1\n"
    "                 で受け取って、リフレッシュ トークンをデスクトップのキーリングに、\n"
    "                 キーリングがなければ $XDG_DATA_HOME/sarakiyo/oauth2_tokens (モード 0600)\n"
    "                 に保存します。保存できたときは 0、できなかったときは標準エラー出力に\n"
    "                 1 行書いて 1 で終了します。\n"
    "  --help         この説明を表示して終了します\n"
    "  --version      バージョンを表示して終了します\n"
    "\n"
    "--check の終了コード: すべてのアカウントをチェックし終えたときは 0。途中で終わった\n"
    "チェックがあったとき、SIGINT か SIGTERM で止めたときは 1 (開いていた接続は QUIT を\n"
    "送らずに切るので、サーバーはその回のメールを削除しません)。作業フォルダ (ない\n"
    "フォルダも)、sarakiyo.toml、リストファイルのためにどのサーバーにも接続せずに止めたとき、\n"
    "コマンドラインが正しくないときは 2。ウインドウかほかのチェックが作業フォルダを使って\n"
    "いたため何もしなかったときは 3。1 つのフォルダで動くのは 1 つだけです。同じフォルダで\n"
    "2 つ目のウインドウを起動すると、1 つ目のウインドウを前に出して終わります。\n"
    "\n"
    "規則は sarakiyo.toml の [rules] の表で切り替えます。--check はこれに従い、ウインドウの\n"
    "チェックボックスもこれで始まります ([window] の start_checking = true で、ウインドウを\n"
    "開くとすぐにチェックを始めます)。書かないときは:\n"
    "  no_subject = true          件名のないメールを削除する\n"
    "  english = false            件名が英文のメールを削除する\n"
    "  english_outside_jp = true  ... 差出人に .jp を含まないときだけ\n"
    "  english_multipart = true   ... 添付ファイル付 (multipart) のときだけ\n";

// "--since" or "--until" for an argument that starts either; empty otherwise.
std::string DateOption(const std::string& a)
{
    // The "=" is part of the comparison, so --since=today matches but --sincerely does not and is
    // reported as an unknown option.
    for (const char* option : {"--since", "--until"}) {
        const std::string o = option;
        if (a == o || a.starts_with(o + "="))
            return o;
    }
    return "";
}

// Starts from a fresh CommandLine, so nothing parsed before the mistake reaches the caller. The
// text comes without a newline: "unknown option: --x" becomes "sarakiyo: unknown option: --x",
// followed by a line that points to --help.
CommandLine Error(std::string text, bool japanese)
{
    CommandLine c;
    c.action = CommandLine::Action::Error;
    c.error = "sarakiyo: " + text + "\n" +
              (japanese ? "使い方は sarakiyo --help で表示します。\n" : "Try 'sarakiyo --help'.\n");
    return c;
}
}  // namespace

// The arguments must come without the program's name, since the first one is parsed like the rest.
// --help and --version return at once, so they win over bad combinations and over whatever follows
// them, but not over a mistake before them: "--check --log --help" shows the help, "--bogus
// --help" is an error.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool japanese)
{
    CommandLine c;
    bool haveFolder = false;
    bool optionsEnd = false;
    bool log = false;
    bool check = false;
    std::string dateOption;  // the first --since or --until, for the lines that name it
    bool autostart = false;
    bool storePassword = false;
    bool authorize = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnd && a == "--") {
            // From here on each argument is taken as a folder, even one that starts with a dash:
            // "-- -x" means the folder -x, and a second "--" is a folder name as well.
            optionsEnd = true;
        } else if (!optionsEnd && (a == "--help" || a == "-h")) {
            c.action = CommandLine::Action::Help;
            return c;
        } else if (!optionsEnd && a == "--version") {
            c.action = CommandLine::Action::Version;
            return c;
        } else if (!optionsEnd && a == "--user-folder") {
            c.userFolder = true;
        } else if (!optionsEnd && a == "--dry-run") {
            c.dryRun = true;
        } else if (!optionsEnd && a == "--log") {
            log = true;
        } else if (!optionsEnd && a == "--check") {
            check = true;
        } else if (!optionsEnd && (a == "--autostart" || a.starts_with("--autostart="))) {
            // Stays empty when nothing follows the option, and so fails the on/off test below. The
            // next argument is taken whatever it looks like, so "--autostart --check" is refused
            // for its value. The 12 is the length of "--autostart=".
            std::string value;
            if (a != "--autostart")
                value = a.substr(12);
            else if (i + 1 < args.size())
                value = args[++i];
            if (value != "on" && value != "off")
                return Error(japanese ? "--autostart には on か off を指定してください" : "--autostart needs on or off",
                             japanese);
            c.autostartOn = value == "on";
            autostart = true;
        } else if (!optionsEnd && a == "--store-password") {
            // Two more arguments must follow: with --store-password at index 0, args needs at
            // least 3 entries. They are taken as they stand, host first, even if they start with a
            // dash. A second --store-password is refused, where a repeated --autostart lets the
            // last value win.
            if (storePassword || i + 2 >= args.size() || args[i + 1].empty() || args[i + 2].empty())
                return Error(japanese ? "--store-password にはホストとユーザーを指定してください"
                                      : "--store-password needs a host and a user",
                             japanese);
            c.storeHost = args[++i];
            c.storeUser = args[++i];
            storePassword = true;
        } else if (!optionsEnd && (a == "--authorize" || a.starts_with("--authorize="))) {
            if (a != "--authorize")
                c.account = a.substr(12);
            else if (i + 1 < args.size())
                c.account = args[++i];
            // The last @ is the divider, because a user name may hold one itself: in a@b@c it is
            // found at 3, leaving a@b and c. Both sides must be non-empty, so "@c" and "a@" are
            // refused. The account is stored whole; the position serves only this test.
            const std::size_t at = c.account.rfind('@');
            if (at == std::string::npos || at == 0 || at + 1 == c.account.size())
                return Error(japanese ? "--authorize にはアカウントを ユーザー@ホスト の形で指定してください"
                                      : "--authorize needs the account as USER@HOST",
                             japanese);
            authorize = true;
        } else if (!optionsEnd && a == "--json") {
            c.json = true;
        } else if (const std::string option = DateOption(a); !optionsEnd && !option.empty()) {
            std::string date;
            if (a != option) {
                // Skips the option's name and the "=": --since=today leaves today.
                date = a.substr(option.size() + 1);
            } else if (i + 1 < args.size()) {
                date = args[++i];
            } else {
                return Error(option + (japanese ? " には日付 (YYYY-MM-DD、today、yesterday) が要ります"
                                                : " needs a date (YYYY-MM-DD, today or yesterday)"),
                             japanese);
            }
            // Today's date is passed in because "today" and "yesterday" are counted from it. If
            // the option is repeated, the last date wins.
            const std::optional<LogDate> day = ParseDayArgument(date, LocalToday());
            if (!day)
                return Error((japanese ? "日付は YYYY-MM-DD、today、yesterday のどれかで指定してください: "
                                       : "give the date as YYYY-MM-DD, today or yesterday: ") +
                                 date,
                             japanese);
            (option == "--since" ? c.since : c.until) = day;
            // Only the first one is kept, so "--until today --since today" without --log complains
            // about --until.
            if (dateOption.empty())
                dateOption = option;
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here: the size test lets it pass on as a folder name.
            return Error((japanese ? "知らないオプションです: " : "unknown option: ") + a, japanese);
        } else if (haveFolder) {
            return Error(japanese ? "フォルダは一つだけ指定できます" : "only one folder may be given", japanese);
        } else {
            // An empty argument counts as a folder too, so the later checks go by haveFolder and
            // not by whether c.folder is empty.
            c.folder = a;
            haveFolder = true;
        }
    }
    // The combinations are checked after the loop so that the order of the arguments does not
    // matter. When several rules are broken, the first check that fails gives the message.
    if (haveFolder && c.userFolder)
        return Error(japanese ? "フォルダと --user-folder は同時に指定できません"
                              : "give a folder or --user-folder, not both",
                     japanese);
    if (check && log)
        return Error(japanese ? "--check と --log は同時に指定できません" : "give --check or --log, not both",
                     japanese);
    const bool haveDate = !dateOption.empty();
    // Comes before the general --log check below, so that --check with a date gets the message
    // that names --check.
    if (check && haveDate)
        return Error(dateOption + (japanese ? " は --log と一緒に使います (--check には使えません)"
                                            : " goes with --log, not with --check"),
                     japanese);
    if (c.json && !check)
        return Error(japanese ? "--json は --check と一緒に使います" : "--json goes with --check", japanese);
    if (haveDate && !log)
        return Error(dateOption + (japanese ? " は --log と一緒に使います" : " goes with --log"), japanese);
    if (log && c.dryRun)
        return Error(japanese ? "--log と --dry-run は同時に指定できません" : "give --log or --dry-run, not both",
                     japanese);
    // --store-password and --authorize are missing from this list because their own checks below
    // refuse --autostart; a new option that does not go with it has to be added here.
    if (autostart && (check || log || haveFolder || c.userFolder || c.dryRun || c.json || haveDate))
        return Error(japanese ? "--autostart はほかのオプションやフォルダと一緒には使えません"
                              : "--autostart goes alone, with no folder and no other option",
                     japanese);
    if (storePassword &&
        (authorize || autostart || check || log || haveFolder || c.userFolder || c.dryRun || c.json || haveDate))
        return Error(japanese ? "--store-password はほかのオプションやフォルダと一緒には使えません"
                              : "--store-password goes alone, with no folder and no other option",
                     japanese);
    if (storePassword)
        c.action = CommandLine::Action::StorePassword;
    // A folder and --user-folder are left out of the list on purpose, since either one may go with
    // --authorize; both at once were refused above.
    if (authorize && (storePassword || check || log || autostart || c.dryRun || c.json || haveDate))
        return Error(japanese ? "--authorize はフォルダか --user-folder とだけ一緒に使えます"
                              : "--authorize goes with a folder or --user-folder only",
                     japanese);
    // The checks above let at most one of the five mode flags through, so the order of these
    // assignments does not matter. A new mode must keep to that, or a later assignment would
    // silently replace its action.
    if (authorize)
        c.action = CommandLine::Action::Authorize;
    if (autostart)
        c.action = CommandLine::Action::Autostart;
    if (log)
        c.action = CommandLine::Action::Log;
    if (check)
        c.action = CommandLine::Action::Check;
    // With no mode flag the action keeps the default of CommandLine, and only a folder or
    // --user-folder, and --dry-run, can have been given: --json and the dates were refused without
    // their modes.
    return c;
}

// True only for a Japanese locale in UTF-8, because the Japanese texts are written without
// conversion. ja_JP.UTF-8 and ja_JP.utf8 give true; plain ja and ja_JP.eucJP give false. Null and
// empty values count as not set, but a set one hides those after it: with lcAll "C", a Japanese
// lang gives false.
bool JapaneseMessages(const char* lcAll, const char* lcMessages, const char* lang)
{
    // The first one set wins, as in the C library; read from the environment
    // so that a ja locale that was never generated still gets Japanese.
    std::string name;
    for (const char* v : {lcAll, lcMessages, lang}) {
        if (v && *v) {
            name = v;
            break;
        }
    }
    // Lower case lets one comparison match both UTF-8 and utf-8. The cast is needed because
    // tolower is undefined for negative values other than EOF.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    return name.rfind("ja", 0) == 0 && (name.find(".utf-8") != std::string::npos || name.find(".utf8") != std::string::npos);
}

std::string HelpText(bool japanese)
{
    return japanese ? kHelpJa : kHelpEn;
}

std::string VersionText()
{
    // SARAKIYO_VERSION has to be defined as a quoted string, since it is joined to the literals
    // beside it at compile time.
    return "sarakiyo " SARAKIYO_VERSION "\n";
}


// Hands status back unchanged so that a caller can write its last line and return in one
// statement, as RunAutostartCommand does. No newline is added, so the text must bring its own, and
// output ends at the first NUL in it.
int Print(std::FILE* to, const std::string& text, int status)
{
    std::fputs(text.c_str(), to);
    return status;
}
