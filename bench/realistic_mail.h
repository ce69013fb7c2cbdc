#pragma once
// Realistic header values and pattern tables for the benchmarks, the same on
// every run: Japanese subjects sent as ISO-2022-JP encoded words (B and Q,
// now and then folded over two words), English subjects, JIS text that lost
// its escape bytes, senders with and without encoded display names, and
// content types. Pattern tables hold spam phrases and sender fragments that
// share prefixes with ordinary mail but (after the caller's filtering) never
// occur in it.
#include <cstdint>
#include <string>
#include <vector>

#include "jconvert/jconvert.h"
#include "platform/sjis.h"

namespace realistic {

// Deterministic on every platform (std distributions are not).
struct XorShift {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next(std::uint32_t bound)
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s % bound);
    }
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[Next(static_cast<std::uint32_t>(v.size()))]; }
};

inline std::vector<std::string> ToSjis(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> out;
    for (const char* s : utf8)
        out.push_back(Sjis(s));
    return out;
}

inline const std::vector<std::string>& BusinessWords()
{
    static const auto words = ToSjis({
        "会議", "お知らせ", "確認のお願い", "ご案内", "本日", "打ち合わせ", "資料", "送付", "見積書", "請求書",
        "新製品", "発表会", "日程", "変更", "について", "の件", "ご報告", "議事録", "至急", "ご連絡",
        "東京", "大阪", "営業部", "システム", "メンテナンス", "サーバー", "障害", "復旧", "セミナー", "開催",
        "第３回", "２０２４年度", "予算", "承認", "お願い", "ありがとうございました", "お問い合わせ", "回答",
        "ご注文", "発送", "完了", "アンケート", "ニュースレター", "月号", "キャンペーン", "ポイント", "会員",
    });
    return words;
}

inline const std::vector<std::string>& SpamWords()
{
    static const auto words = ToSjis({
        "未承諾広告※", "出会い", "無料", "激安", "当選", "副業", "儲かる", "今すぐ", "限定", "特別価格",
        "在宅ワーク", "高収入", "即日", "融資", "完全無料", "人妻", "割引", "登録不要", "秘密", "急募",
        "★", "■", "！！", "※", "◆", "ｷｬｯｼﾝｸﾞ", "ﾌﾟﾚｾﾞﾝﾄ", "入金", "口座", "確実",
    });
    return words;
}

inline const std::vector<std::string>& EnglishWords()
{
    static const std::vector<std::string> words = {
        "Re:", "Fwd:", "Meeting", "agenda", "for", "Monday", "report", "update", "project", "status", "invoice",
        "order", "shipped", "weekly", "newsletter", "release", "notes", "v1.2", "server", "maintenance", "schedule",
        "[info]", "(2024)", "Q3", "results", "review", "request", "draft", "minutes", "reminder",
    };
    return words;
}

inline const std::vector<std::string>& SpamEnglish()
{
    static const std::vector<std::string> words = {
        "FREE", "Viagra", "casino", "$$$", "WINNER", "loan", "Rolex", "replica", "cheap", "pills", "bonus",
        "click here", "unsubscribe", "100%", "guaranteed", "lottery", "prize", "urgent", "act now", "XXX",
    };
    return words;
}

inline std::string EncodedWordB(const std::string& sjis, const char* charset = "ISO-2022-JP")
{
    return std::string("=?") + charset + "?B?" + Jconvert::EncodeBase64(Jconvert::sjis2jis83(sjis) + "\x1b(B") +
           "?=";
}

inline std::string EncodedWordQ(const std::string& sjis)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "=?ISO-2022-JP?Q?";
    for (unsigned char c : Jconvert::sjis2jis83(sjis) + "\x1b(B") {
        if (c < 0x21 || c > 0x7E || c == '=' || c == '?' || c == '_') {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "?=";
}

struct RawHeader {
    std::string subject;      // raw value as the header reader gives it (folds joined with LF)
    std::string from;         // raw value
    std::string contentType;  // raw value
};

inline std::string JapaneseSubject(XorShift& rng)
{
    std::string s;
    if (rng.Next(4) == 0)
        s += Sjis("【") + rng.Pick(BusinessWords()) + Sjis("】");
    for (std::uint32_t i = 2 + rng.Next(4); i > 0; --i)
        s += rng.Pick(BusinessWords());
    return s;
}

inline std::string EnglishSubject(XorShift& rng)
{
    std::string s;
    for (std::uint32_t i = 3 + rng.Next(6); i > 0; --i)
        s += (s.empty() ? "" : " ") + rng.Pick(EnglishWords());
    return s;
}

inline std::string SenderAddress(XorShift& rng)
{
    static const std::vector<std::string> users = {"taro.yamada", "info", "sales", "support", "h-suzuki",
                                                   "newsletter", "no-reply", "k.tanaka", "admin", "order"};
    static const std::vector<std::string> domains = {"example.co.jp", "mail.example.ne.jp", "example.com",
                                                     "shop.example.jp", "lists.example.org", "example.net"};
    return rng.Pick(users) + "@" + rng.Pick(domains);
}

inline RawHeader MakeRawHeader(XorShift& rng)
{
    static const auto names = ToSjis({"山田 太郎", "鈴木 花子", "営業部", "株式会社サンプル", "田中", "事務局"});
    RawHeader h;
    const std::uint32_t kind = rng.Next(20);
    if (kind < 10) {  // one encoded word
        h.subject = EncodedWordB(JapaneseSubject(rng), rng.Next(3) == 0 ? "iso-2022-jp" : "ISO-2022-JP");
    } else if (kind < 12) {  // folded over two words
        h.subject = EncodedWordB(JapaneseSubject(rng)) + "\n" + EncodedWordB(JapaneseSubject(rng));
    } else if (kind < 13) {
        h.subject = "Re: " + EncodedWordQ(JapaneseSubject(rng));
    } else if (kind < 14) {  // JIS text whose ESC bytes were lost on the way
        std::string jis = Jconvert::sjis2jis83(JapaneseSubject(rng)) + "\x1b(B";
        std::erase(jis, '\x1b');
        h.subject = jis;
    } else {
        h.subject = EnglishSubject(rng);
    }
    const std::uint32_t from = rng.Next(4);
    const std::string address = SenderAddress(rng);
    if (from == 0)
        h.from = EncodedWordB(rng.Pick(names)) + " <" + address + ">";
    else if (from == 1)
        h.from = "\"Sales Team\" <" + address + ">";
    else if (from == 2)
        h.from = "Taro Yamada <" + address + ">";
    else
        h.from = address;
    h.contentType = rng.Next(3) == 0 ? "multipart/mixed; boundary=\"----=_Part_" + std::to_string(rng.Next(99999)) + "\""
                                     : "text/plain; charset=\"ISO-2022-JP\"";
    return h;
}

inline std::vector<RawHeader> MakeRawHeaders(std::size_t count, std::uint64_t seed = 1)
{
    XorShift rng;
    rng.s ^= seed;
    std::vector<RawHeader> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(MakeRawHeader(rng));
    return out;
}

// Spam phrases: spam words alone, after an ordinary word (so that they share
// prefixes with real subjects), and English ones.
inline std::string SubjectPattern(XorShift& rng)
{
    switch (rng.Next(4)) {
    case 0:
        return rng.Pick(SpamWords()) + rng.Pick(SpamWords());
    case 1:
        return rng.Pick(BusinessWords()) + rng.Pick(SpamWords());
    case 2:
        return rng.Pick(SpamWords()) + rng.Pick(BusinessWords());
    default:
        return rng.Pick(SpamEnglish()) + (rng.Next(2) ? " " + rng.Pick(SpamEnglish()) : std::to_string(rng.Next(1000)));
    }
}

// Sender fragments: spam domains, addresses and display names, some of them
// beginning like the ordinary senders.
inline std::string SenderPattern(XorShift& rng)
{
    static const std::vector<std::string> tlds = {".biz", ".info", ".ru", ".cn", ".xyz", ".top"};
    static const auto names = ToSjis({"出会い", "当選事務局", "副業", "ｷｬｯｼﾝｸﾞ", "無料"});
    std::string word;
    for (std::uint32_t i = 4 + rng.Next(6); i > 0; --i)
        word += static_cast<char>('a' + rng.Next(26));
    switch (rng.Next(4)) {
    case 0:
        return "@" + word + rng.Pick(tlds);
    case 1:
        return word + "@";
    case 2:
        return "@example.co.jp." + word;  // a look-alike of an ordinary domain
    default:
        return rng.Pick(names) + word;
    }
}

}  // namespace realistic
