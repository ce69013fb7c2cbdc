#include "sweep/list_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sjis.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "sweep/text_folding.h"

AccountRecord AccountTable[kMaxAccounts];
int AccountCount = 0;

const char kAccountListFile[] = "pop3_list.txt";
const char kSubjectListFile[] = "subject_list.txt";
const char kFromListFile[] = "from_list.txt";

namespace {

// A line is read into a 2040-byte buffer, 2039 bytes of it kept.
constexpr std::size_t kLineBuffer = 2040;
// A file of nothing but bad lines would otherwise fill the pane.
constexpr int kSkippedLinesShown = 20;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Why a line of a list file is not taken.
enum class LineFault { None, NotUtf8, NotInCodePage };

// One line of a list file as it is to be stored.
struct ListLine {
    int number = 0;          // from 1, as an editor counts
    bool empty = false;
    LineFault fault = LineFault::None;
    bool converted = false;  // from UTF-8: cut on whole characters
    bool utf8Bytes = false;  // well-formed UTF-8 beyond ASCII, kept as it is
    std::string text;        // Shift_JIS
};

// Turns a line as read into the text to store. False for an empty line:
// below two bytes, line end included.
bool LineText(std::string& line)
{
    // The line lives as a NUL-terminated buffer: a NUL byte ends it early.
    line.resize(std::strlen(line.c_str()));
    if (line.size() < 2)
        return false;
    char last = line.back();
    if (last == '\n' || last == '\r' || last == '\x1A')
        line.pop_back();
    return true;
}

// Reads a list file line by line in the run's encoding, and keeps what its
// lines looked like for one line about the file at the end.
class ListReader {
public:
    ListReader(const char* name, ListEncodingChoice encoding) : name_(name), encoding_(encoding) {}
    bool Open() { return file_.Open(name_); }
    const TextFileReader& File() const { return file_; }
    // asBytes: the line's bytes as they are, whatever the encoding, and not
    // counted for the line on the file's encoding.
    bool Next(ListLine& out, bool asBytes = false);
    // The Memo1 line on the file's encoding, or empty.
    std::string EncodingLine() const;

private:
    bool ReadsUtf8() const { return encoding_ == ListEncoding::Auto || encoding_ == ListEncoding::Utf8; }
    void Count(bool utf8, int number);

    TextFileReader file_;
    std::string name_;
    ListEncodingChoice encoding_;
    int number_ = 0;
    bool bom_ = false;
    int utf8Lines_ = 0, sjisLines_ = 0;  // lines beyond ASCII of either kind
    int firstUtf8_ = 0, firstSjis_ = 0;
};

bool ListReader::Next(ListLine& out, bool asBytes)
{
    std::string raw;
    if (!file_.ReadLine(raw, kLineBuffer))
        return false;
    out = ListLine{};
    out.number = ++number_;
    // The buffer may end the line inside a character; a NUL byte ends it
    // early, and what stands before the NUL is taken as it is.
    const bool cut = raw.size() == kLineBuffer - 1 && raw.back() != '\n' && std::strlen(raw.c_str()) == raw.size();
    if (number_ == 1 && std::string_view(raw).substr(0, kBom.size()) == kBom) {
        bom_ = true;
        if (ReadsUtf8())
            raw.erase(0, kBom.size());
    }
    out.empty = !LineText(raw);
    if (out.empty)
        return true;
    out.text = std::move(raw);
    if (asBytes || encoding_ == ListEncoding::ShiftJis || IsAscii(out.text))
        return true;
    const std::string_view text = out.text;
    const std::string_view whole = cut ? text.substr(0, Utf8UncutLength(text)) : text;
    const bool utf8 = IsValidUtf8(whole);
    Count(utf8, out.number);
    out.utf8Bytes = utf8 && !ReadsUtf8();
    if (!utf8 || !ReadsUtf8()) {
        if (encoding_ == ListEncoding::Utf8)
            out.fault = LineFault::NotUtf8;
        return true;
    }
    std::optional<std::string> sjis = Utf8ToSjisStrict(whole);
    if (!sjis) {
        out.fault = LineFault::NotInCodePage;
        return true;
    }
    out.text = std::move(*sjis);
    out.converted = true;
    return true;
}

void ListReader::Count(bool utf8, int number)
{
    if (utf8 && utf8Lines_++ == 0)
        firstUtf8_ = number;
    if (!utf8 && sjisLines_++ == 0)
        firstSjis_ = number;
}

std::string ListReader::EncodingLine() const
{
    static const std::string kLooksUtf8 = Sjis(" は UTF-8 で書かれているようです (");
    static const std::string kLooksUtf8End =
        Sjis(" 行目)。Shift_JIS として読みました。UTF-8 として読むには sarakiyo.toml に [lists] と encoding = \"auto\" "
             "を書いてください");
    static const std::string kMixed = Sjis(" は Shift_JIS と UTF-8 の行が混ざっています (");
    static const std::string kMixedFirst = Sjis(" の最初の行は ");
    static const std::string kMixedEnd =
        Sjis(" 行目)。行ごとに読み分けましたが、どちらか一つの文字コードで保存し直してください");
    // A BOM counts as a UTF-8 line 1.
    const int utf8Lines = utf8Lines_ + (bom_ && firstUtf8_ != 1 ? 1 : 0);
    const int firstUtf8 = bom_ ? 1 : firstUtf8_;
    if (!encoding_)
        return utf8Lines > 0 ? name_ + kLooksUtf8 + std::to_string(firstUtf8) + kLooksUtf8End : std::string();
    if (encoding_ != ListEncoding::Auto || utf8Lines == 0 || sjisLines_ == 0)
        return {};
    // The kind with fewer lines is most likely the one added by mistake.
    const bool utf8Fewer = utf8Lines <= sjisLines_;
    return name_ + kMixed + (utf8Fewer ? "UTF-8" : "Shift_JIS") + kMixedFirst +
           std::to_string(utf8Fewer ? firstUtf8 : firstSjis_) + kMixedEnd;
}

const std::string& FaultReason(LineFault fault)
{
    static const std::string kNotUtf8 = Sjis(" UTF-8 として読めない");
    static const std::string kNotInCodePage = Sjis(" Shift_JIS にない文字がある");
    return fault == LineFault::NotUtf8 ? kNotUtf8 : kNotInCodePage;
}

// "subject_list.txt の 5 行目は ... ため、飛ばしました"
std::string SkippedLine(const std::string& name, int number, const std::string& reason)
{
    static const std::string kOf = Sjis(" の ");
    static const std::string kLine = Sjis(" 行目は");
    static const std::string kSkipped = Sjis("ため、飛ばしました");
    return name + kOf + std::to_string(number) + kLine + reason + kSkipped;
}

// Where the blanks of a stored line stand: ASCII space and tab, and the
// full-width space (U+3000) as the line's bytes hold it.
struct Blanks {
    std::size_t first = 0, end = 0;  // the text between the outer blanks
    bool any = false;
};

Blanks FindBlanks(std::string_view s, bool utf8)
{
    Blanks b;
    bool seenText = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 1;
        if (utf8)
            n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        else if (IsDBCSLeadByte(c))
            n = 2;
        n = std::min(n, s.size() - i);
        const std::string_view ch = s.substr(i, n);
        const bool blank = ch == " " || ch == "\t" || ch == (utf8 ? "\xE3\x80\x80" : "\x81\x40");
        b.any = b.any || blank;
        if (!blank) {
            if (!seenText)
                b.first = i;
            seenText = true;
            b.end = i + n;
        }
        i += n;
    }
    return b;
}

// Converted text is cut on whole characters, never inside a double-byte
// one; the file's own bytes are stored as they are.
void Store(char* slot, std::size_t longest, const ListLine& line)
{
    const std::string& text = line.text;
    const std::size_t n = line.converted ? WholeCharacters(text, longest) : std::min(text.size(), longest);
    std::memcpy(slot, text.data(), n);
    slot[n] = '\0';
}

void StoreField(AccountRecord& rec, int field, const ListLine& line)
{
    switch (field) {
    case 0: Store(rec.Label, sizeof rec.Label - 1, line); break;
    case 1: Store(rec.Host, 250, line); break;
    case 2: Store(rec.Port, sizeof rec.Port - 1, line); break;
    case 3: Store(rec.UserId, sizeof rec.UserId - 1, line); break;
    case 4: Store(rec.Passwd, sizeof rec.Passwd - 1, line); break;
    }
}

// What keeps a record from being used, and the line of the field at fault.
struct RecordFault {
    const std::string* reason = nullptr;
    int line = 0;
    explicit operator bool() const { return reason != nullptr; }
};

// lines: the line of each of the record's five fields.
RecordFault CheckRecord(const AccountRecord& rec, const int (&lines)[5])
{
    static const std::string kNoHost = Sjis("サーバーが空の");
    static const std::string kBadPort = Sjis("ポート番号が 1 から 65535 の数でない");
    static const std::string kNoUser = Sjis("ユーザー ID が空の");
    // The port as the run converts it: a record it would send to port 0 or
    // to a wrapped number is wrong, not a connection that fails later.
    const int port = ReadDecimal(rec.Port);
    if (rec.Host[0] == '\0')
        return {&kNoHost, lines[1]};
    if (port < 1 || port > 65535)
        return {&kBadPort, lines[2]};
    if (rec.UserId[0] == '\0')
        return {&kNoUser, lines[3]};
    return {};
}

// "pop3_list.txt の 2 件目 (7 行目) は ... ため、飛ばしました"
std::string SkippedRecordLine(const std::string& name, int record, const RecordFault& fault)
{
    static const std::string kOf = Sjis(" の ");
    static const std::string kRecord = Sjis(" 件目 (");
    static const std::string kLine = Sjis(" 行目) は");
    static const std::string kSkipped = Sjis("ため、飛ばしました");
    return name + kOf + std::to_string(record) + kRecord + std::to_string(fault.line) + kLine + *fault.reason + kSkipped;
}

}  // namespace

AccountListLoad LoadAccountList(const char* name, ListEncodingChoice encoding)
{
    AccountListLoad load;
    ListReader file(name, encoding);
    if (!file.Open())
        return load;
    load.opened = true;
    std::memset(AccountTable, 0, sizeof AccountTable);
    AccountCount = 0;
    int records = 0;
    int lines[5] = {};
    RecordFault fault;
    ListLine line;
    // Records are read into the next free slot, which is empty.
    for (int n = 0; records < kMaxAccounts; ++n) {
        const int field = n % 5;
        // Only the label is shown: the server gets the bytes the file holds,
        // for a password turned into Shift_JIS is another password.
        if (!file.Next(line, field != 0))
            break;
        AccountRecord& rec = AccountTable[AccountCount];
        if (field == 0)
            fault = {};
        lines[field] = line.number;
        if (line.fault != LineFault::None) {
            if (!fault)
                fault = {&FaultReason(line.fault), line.number};
        } else if (!line.empty) {
            StoreField(rec, field, line);
        }
        if (field != 4)
            continue;
        ++records;
        if (!fault)
            fault = CheckRecord(rec, lines);
        if (fault) {
            std::memset(&rec, 0, sizeof rec);  // its password goes nowhere
            load.lines.push_back(SkippedRecordLine(name, records, fault));
        } else {
            ++AccountCount;
        }
    }
    if (std::string note = file.EncodingLine(); !note.empty())
        load.lines.push_back(std::move(note));
    return load;
}

PatternListRead ReadPatternList(const char* name, char (*slots)[kPatternSlot], ListEncodingChoice encoding,
                                bool trimBlanks)
{
    static const std::string kMoreSkipped = Sjis(" では、ほかに ");
    static const std::string kMoreSkippedEnd = Sjis(" 行を飛ばしました");
    PatternListRead result;
    ListReader file(name, encoding);
    if (!file.Open()) {
        result.error = file.File().Error();
        return result;
    }
    result.count = 0;
    int& skipped = result.skipped;
    ListLine line;
    while (file.Next(line)) {
        if (line.empty)
            continue;
        if (result.count == kMaxPatterns) {
            result.moreThanMax = true;
            break;
        }
        if (line.fault != LineFault::None) {
            if (++skipped <= kSkippedLinesShown)
                result.lines.push_back(SkippedLine(name, line.number, FaultReason(line.fault)));
            continue;
        }
        if (trimBlanks) {
            const Blanks outer = FindBlanks(line.text, line.utf8Bytes);
            line.text = line.text.substr(outer.first, outer.end - outer.first);
            if (line.text.empty())
                continue;  // blanks alone: an empty line
        }
        char* slot = slots[result.count++];
        Store(slot, kPatternLongest, line);
        const std::string_view stored = slot;
        const Blanks blanks = FindBlanks(stored, line.utf8Bytes);
        result.patterns.push_back(
            {line.number, blanks.any, blanks.first != 0 || blanks.end != stored.size()});
    }
    if (skipped > kSkippedLinesShown)
        result.lines.push_back(name + kMoreSkipped + std::to_string(skipped - kSkippedLinesShown) + kMoreSkippedEnd);
    if (std::string note = file.EncodingLine(); !note.empty())
        result.lines.push_back(std::move(note));
    result.error = file.File().Error();
    result.capped = file.File().Capped();
    return result;
}

int LoadPatternList(const char* name, char (*slots)[kPatternSlot])
{
    return ReadPatternList(name, slots).count;
}

namespace {

std::size_t SjisCharacters(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        i += IsDBCSLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
    return n;
}

std::size_t Utf8Characters(std::string_view s)
{
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::vector<std::string> PatternWarnings(const char* name, const char (*slots)[kPatternSlot],
                                         const PatternListRead& read, bool fold)
{
    static const std::string kOf = Sjis(" の ");
    static const std::string kLine = Sjis(" 行目「");
    static const std::string kIs = Sjis("」は");
    static const std::string kBlankAtEnd = Sjis("端に空白があるので、空白も含めて比べます");
    static const std::string kAlso = Sjis("。また、");
    static const std::string kOneCharacter = Sjis("1 文字だけなので、その文字を含むメールすべてに当たります");
    static const std::string kFoldedToOne =
        Sjis("そろえると 1 文字になるので、その文字を含むメールすべてに当たります");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < read.patterns.size(); ++i) {
        const PatternListRead::Pattern& p = read.patterns[i];
        const std::string_view pattern(slots[i], strnlen(slots[i], kPatternSlot));
        const bool one = SjisCharacters(pattern) == 1;
        const bool foldedToOne = fold && !one && Utf8Characters(FoldForMatching(pattern)) == 1;
        if (!p.blankAtEnd && !one && !foldedToOne)
            continue;
        std::string line = name + kOf + std::to_string(p.line) + kLine + BlankControls(pattern) + kIs;
        if (p.blankAtEnd)
            line += kBlankAtEnd;
        if (p.blankAtEnd && (one || foldedToOne))
            line += kAlso;
        if (one && !p.blankAtEnd)
            line += ' ';  // "は 1 文字", as numbers stand apart everywhere else
        if (one || foldedToOne)
            line += one ? kOneCharacter : kFoldedToOne;
        out.push_back(std::move(line));
    }
    return out;
}
