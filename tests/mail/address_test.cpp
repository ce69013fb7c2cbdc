// Address text: parsing into address and name, and formatting back.
#include <string>
#include <string_view>
#include <vector>

#include "mail/address.h"
#include "mail/exceptions.h"
#include "session_fixture.h"

namespace {

// Each row is parsed once, checked field by field and formatted back. Formatting is no exact
// inverse: comments vanish, quotes stay only where a row expects them, and an address without "@"
// is not written out, so "Abc <abc>" comes back as "Abc <>".
TEST(AddressItem, WorkedExamples)
{
    // Two double-byte characters whose trail bytes, 0x52 and 0x63, are plain ASCII letters. The
    // name parses without quotes but is formatted with them.
    const std::string kanji = "\x8E\x52\x93\x63";
    struct Case {
        std::string in, address, name, text;
    };
    const std::vector<Case> cases = {
        {"a@b.c", "a@b.c", "", "a@b.c"},
        {"<a@b.c>", "a@b.c", "", "a@b.c"},
        {"Abc Def <a@b.c>", "a@b.c", "Abc Def", "Abc Def <a@b.c>"},
        {"\"Abc Def\" <a@b.c>", "a@b.c", "Abc Def", "Abc Def <a@b.c>"},
        {"\"Def, Abc\" <a@b.c>", "a@b.c", "Def, Abc", "\"Def, Abc\" <a@b.c>"},
        {"Abc<a@b.c>", "a@b.c", "Abc", "Abc <a@b.c>"},
        {"a@b.c (Abc Def)", "a@b.c", "", "a@b.c"},
        {"(note) a@b.c", "a@b.c", "", "a@b.c"},
        {"\"Ab\\\"c\" <a@b.c>", "a@b.c", "Ab\"c", "\"Ab\\\"c\" <a@b.c>"},
        {kanji + " <a@b.c>", "a@b.c", kanji, "\"" + kanji + "\" <a@b.c>"},
        {"abc", "abc", "", ""},
        {"Abc <abc>", "abc", "Abc", "Abc <>"},
        {"Def Abc", "", "Def ", "Def  <>"},
        {"a@b.c, d@e.f", "a@b.c,d@e.f", "", "<\"a@b.c,d\"@e.f>"},
        {"a@b c", "a@bc", "", "a@bc"},
        // further cases
        {"  \t ", "", "", ""},
        {"<a@b.c (x)>", "a@b.c", "", "a@b.c"},
        {"(a (b) c) d@e.f", "d@e.f", "", "d@e.f"},
        {"\"A@B.C\" <a@b.c>", "a@b.c", "A@B.C", "<a@b.c>"},  // a name equal to the upper-cased address is left out
        {"Ab.\"Cd\" <a@b.c>", "a@b.c", "Ab.Cd", "\"Ab.Cd\" <a@b.c>"},
        {"x y@z", "y@z", "x ", "x  <y@z>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TIdEMailAddressItem item(c.in);
        EXPECT_EQ(item.Address, c.address);
        EXPECT_EQ(item.Name, c.name);
        EXPECT_EQ(item.Text(), c.text);
        // Cut as it is built, the text is the whole text's beginning.
        for (std::size_t limit = 0; limit <= c.text.size() + 1; ++limit)
            EXPECT_EQ(item.Text(limit), c.text.substr(0, limit)) << limit;
        // A name kept to a limit is the name's beginning; the address is whole.
        for (std::size_t limit = 0; limit <= c.in.size(); ++limit) {
            // A fresh item for each limit, so that nothing from a longer or shorter cut can carry
            // over.
            TIdEMailAddressItem cut;
            cut.SetText(c.in, nullptr, limit);
            EXPECT_EQ(cut.Address, c.address) << limit;
            // Only an upper bound and a matching beginning are required here, so a cut name may be
            // shorter than the limit.
            EXPECT_LE(cut.Name.size(), limit);
            EXPECT_TRUE(std::string_view(c.name).starts_with(cut.Name)) << limit << " " << cut.Name;
            // No name in the table is longer than its input, so at this limit nothing may be
            // missing.
            if (limit == c.in.size()) {
                EXPECT_EQ(cut.Name, c.name);
            }
        }
    }
}

TEST(AddressItem, AtAfterTheBracketIsAnError)
{
    TIdEMailAddressItem item;
    auto e = Raised<EIdEmailParseError>([&] { item.SetText("<a@b> x@y"); });
    EXPECT_EQ(e.Message, "@ Outside address");
    EXPECT_EQ(item.Address, "a@b");  // what was parsed so far stays
    // The same item is used again after the failure: parsing empty text has to clear the address
    // left by the throw.
    item.SetText("");
    EXPECT_EQ(item.Address + item.Name + item.Text(), "");
}

// Shift_JIS trail bytes 0x40 ("@") and 0x5C (backslash) are no delimiters
// while parsing; when formatting, every 0x5C byte gets a backslash.
TEST(AddressItem, ShiftJisTrailBytes)
{
    const std::string name = "\x83\x40\x83\x5C";  // two katakana, the second ending in 0x5C
    // Taken as an escape, the final 0x5C would swallow the closing quote and the name would run on
    // into the address.
    TIdEMailAddressItem item("\"" + name + "\" <a@b.c>");
    EXPECT_EQ(item.Name, name);
    EXPECT_EQ(item.Address, "a@b.c");
    // Escaping goes byte by byte, so the four name bytes become five and the second character is
    // followed by an extra 0x5C.
    EXPECT_EQ(item.Text(), "\"\x83\x40\x83\x5C\x5C\" <a@b.c>");

    // Without quotes the same bytes meet the parser's bare-text path, where 0x40 read as "@" would
    // turn the name into an address.
    TIdEMailAddressItem unquoted(name + " <a@b.c>");
    EXPECT_EQ(unquoted.Name, name);
    EXPECT_EQ(unquoted.Address, "a@b.c");
}

TEST(AddressItem, FormatAddressQuotesTheLocalPart)
{
    struct Case {
        std::string address, name, formatted;
    };
    // The name decides only whether brackets appear and is never part of the result: an empty
    // address gives "" alone but "<>" with a name. A local part that needs quoting gets brackets
    // even without one.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"", "N", "<>"},
        {"a.b@c", "", "a.b@c"},
        {"a b@c", "", "<\"a b\"@c>"},
        {"a\"b\\@c", "N", "<\"a\\\"b\\\\\"@c>"},
        {"nodomain", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        TIdEMailAddressItem item;
        // The fields are set directly, so formatting is tested on values the parser might not
        // produce.
        item.Address = c.address;
        item.Name = c.name;
        EXPECT_EQ(item.FormatAddress(), c.formatted);
    }
}

TEST(AddressList, Assign)
{
    struct Case {
        std::string in;
        std::vector<std::string> addresses;
    };
    // Commas inside quotes or comments don't separate entries, a group's label and its ";" are
    // dropped, and entries such as "<>" or an "abc" before a comma leave no item.
    const std::vector<Case> cases = {
        {"a@b.c, d@e.f", {"a@b.c", "d@e.f"}},
        {"\"Def, Abc\" <a@b.c>, d@e.f", {"a@b.c", "d@e.f"}},
        {"group: a@b.c, d@e.f;", {"a@b.c", "d@e.f"}},
        {"a@b.c,,d@e.f", {"a@b.c", "d@e.f"}},
        {"abc, a@b.c", {"a@b.c"}},
        {"x@y.z (a, b), \"q,r\" <s@t.u>", {"x@y.z", "s@t.u"}},
        {"single@x.y", {"single@x.y"}},
        {"   ", {}},
        {"<>, a@b.c", {"a@b.c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TIdEMailAddressList list;
        // An item left from before shows that assigning replaces the list; with blank input the
        // list must end up empty.
        list.Add().SetText("old@x.y");
        AssignAddressList(list, c.in);
        std::vector<std::string> got;
        for (const auto& item : list.Items)
            got.push_back(item.Address);
        EXPECT_EQ(got, c.addresses);
    }
    TIdEMailAddressList list;
    AssignAddressList(list, "\"Def, Abc\" <a@b.c>, d@e.f");
    EXPECT_EQ(list[0].Name, "Def, Abc");
}

// Shapes that once made parsing quadratic, at sizes that took seconds then:
// a long display name before many "<>", and blanks kept before many ";".
TEST(AddressItem, LongNameBeforeManyBrackets)
{
    const std::string name(200000, 'X');
    std::string value = name;
    for (int i = 0; i < 200000; ++i)
        value += "<>";
    TIdEMailAddressItem item(value);
    EXPECT_EQ(item.Name, name);
    // No bracket pair holds anything, so the address stays empty while the name survives all
    // 200000 of them.
    EXPECT_EQ(item.Address, "");
    EXPECT_EQ(item.Text(), name + " <>");
    // Blanks before each bracket are trimmed away each time.
    TIdEMailAddressItem spaced(" a" + std::string(100000, ' ') + "<>" + std::string(100000, ' ') + "<b@c>");
    EXPECT_EQ(spaced.Name, "a");
    EXPECT_EQ(spaced.Address, "b@c");
}

TEST(AddressList, ManyEmptyGroupEnds)
{
    struct Case {
        std::string in;
        std::vector<std::string> addresses;
    };
    // Two layouts: a blank before every ";", and one long run of blanks before the first, which
    // must not be scanned again for each ";" that follows.
    std::string semicolons = "x", blanksThenSemicolons(300000, ' '), tail = "a@b";
    for (int i = 0; i < 300000; ++i)
        semicolons += " ;";
    blanksThenSemicolons += std::string(300000, ';');
    // The bracket row expects one item with an empty address, not an empty list.
    const std::vector<Case> cases = {
        {semicolons, {"x"}},
        {blanksThenSemicolons, {}},
        {blanksThenSemicolons + tail, {"a@b"}},
        {std::string(200000, 'X') + [] { std::string s; for (int i = 0; i < 200000; ++i) s += "<>"; return s; }(), {""}},
    };
    for (const Case& c : cases) {
        // The inputs run to hundreds of thousands of bytes, so only the start goes into a failure
        // message.
        SCOPED_TRACE(c.in.substr(0, 16));
        TIdEMailAddressList list;
        AssignAddressList(list, c.in);
        std::vector<std::string> got;
        for (const auto& item : list.Items)
            got.push_back(item.Address);
        EXPECT_EQ(got, c.addresses);
    }
}

// Read for its failures alone, a list fails where and as its full reading
// does, and keeps nothing.
TEST(AddressList, CheckedOnlyFailsAsAssignDoes)
{
    // No outcome is written down per value; the two functions only have to agree. The same stray
    // "@" appears in a first entry, a later one, a group, a comment and quotes.
    const std::vector<std::string> values = {
        "a@b.c, d@e.f", "a@b.c, <d@e> f@g", "group: <a@b> c@d;", "<a@b> c@d", "x@y.z (a, <b> c@d), q",
        "\"<a@b> c@d\", e@f", "a\\<b> c@d, e", "   ", "",
    };
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        TIdEMailAddressList list;
        bool assignFailed = false, checkFailed = false;
        try {
            AssignAddressList(list, v);
        } catch (const EIdEmailParseError&) {
            assignFailed = true;
        }
        // A try block of its own, so the check still runs when assigning has thrown.
        try {
            CheckAddressList(v);
        } catch (const EIdEmailParseError&) {
            checkFailed = true;
        }
        EXPECT_EQ(checkFailed, assignFailed);
    }
}

TEST(AddressList, ParseErrorKeepsTheItem)
{
    TIdEMailAddressList list;
    Raised<EIdEmailParseError>([&] { AssignAddressList(list, "a@b.c, <d@e> f@g"); });
    // Fatal on failure, because the next line reads the second item. The first entry was complete,
    // and the second is kept as far as it was parsed.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1].Address, "d@e");
}

}  // namespace
