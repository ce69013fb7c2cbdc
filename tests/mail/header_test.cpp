// Header block reading, the header list, and the fields filled from it.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "platform/exception.h"
#include "platform/sjis.h"
#include "session_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Fills a message without a server by setting the raw lines straight into Headers. What
// ApplyHeaders throws leaves through here to the caller, whereas FetchHeader keeps an undecodable
// field's exception in HeaderFailure and returns.
TIdMessage Applied(const Lines& lines)
{
    TIdMessage m;
    m.Headers.Lines = lines;
    m.ApplyHeaders();
    return m;
}

// The cases share one session: case i is scripted as message i + 1, since message numbers start at
// 1, and the whole script is laid down before the server starts.
TEST(HeaderBlock, WhatIsStored)
{
    struct Case {
        Lines sent;  // after "+OK", before the dot line
        Lines stored;
    };
    // An empty line is left out of the stored block, yet it does not end the reading: "a body
    // line" after it is still stored. A dot followed by a space is an ordinary line, not the
    // terminator, and trailing spaces and a leading tab come through untouched, so unfolding can
    // be left to the header list.
    const std::vector<Case> cases = {
        {{"Subject: a", ""}, {"Subject: a"}},
        {{"Subject: a", "", "a body line"}, {"Subject: a", "a body line"}},
        {{"..x", ". ", "Subject: b  ", "\tfolded"}, {"..x", ". ", "Subject: b  ", "\tfolded"}},
        {{}, {}},
    };
    Pop3Session s;
    s.server.Login("alice", "secret");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        s.server.Expect("TOP " + std::to_string(i + 1) + " 0").Send("+OK");
        for (const std::string& line : cases[i].sent)
            s.server.Send(line);
        s.server.Send(".");
    }
    s.server.Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // FetchHeader appends to the lines already in the message, so without this call case 2
        // would also hold the lines of case 1.
        s.msg.ClearMessage();
        s.pop.FetchHeader(static_cast<int>(i + 1), s.msg);
        EXPECT_EQ(s.msg.Headers.Lines, cases[i].stored);
    }
    s.pop.CloseMailbox();
    s.Finish();
}

TEST(HeaderBlock, WithoutClearTheLinesAccumulate)
{
    Pop3Session s;
    s.server.Login("alice", "secret")
        .Expect("TOP 1 0").Send("+OK").Send("Subject: one").Send(".")
        .Expect("TOP 2 0").Send("+OK").Send("Subject: two").Send(".")
        .Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    s.pop.FetchHeader(1, s.msg);
    s.pop.FetchHeader(2, s.msg);
    EXPECT_EQ(s.msg.Headers.Lines, (Lines{"Subject: one", "Subject: two"}));
    // The fields are filled from the whole accumulated list, and a lookup by name takes the first
    // match. The second message's Subject is therefore stored but hidden behind the first.
    EXPECT_EQ(s.msg.Subject, "one");
    s.pop.CloseMailbox();
    s.Finish();
}

// What ApplyHeaders raised, rethrown from HeaderFailure.
template <typename E>
std::string Failure(const TIdMessage& m)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so the empty case has to be answered
    // before the try block.
    if (!m.HeaderFailure)
        return "no failure";
    try {
        std::rethrow_exception(m.HeaderFailure);
    } catch (const E& e) {
        return e.Message;
    } catch (...) {
        // An exception of another type becomes a text that matches no expected message, so the
        // comparison in the test fails with a readable difference instead of the exception
        // escaping.
        return "another exception";
    }
}

// A field that cannot be applied stops the filling at that field; the whole
// block has been read, so FetchHeader returns and the session goes on.
TEST(HeaderBlock, ApplyFailureAfterACompleteBlock)
{
    // Message 1 breaks in To, where an address follows the closed angle brackets; message 2 breaks
    // in Subject, whose Q pair =ZZ is not hexadecimal. Subject is filled before From and To, and
    // To before Cc, which decides what is left empty after each failure. Message 3 shows that
    // neither failure disturbed the session.
    Pop3Session s;
    s.server.Login("alice", "secret")
        .Expect("TOP 1 0").Send("+OK").Send("Subject: kept").Send("To: <a@b.example> c@d.example").Send("Cc: e@f.g")
        .Send("").Send(".")
        .Expect("TOP 2 0").Send("+OK").Send("Subject: =?iso-2022-jp?q?=ZZ?=").Send("From: f@g.h").Send(".")
        .Expect("TOP 3 0").Send("+OK").Send("Subject: fine").Send(".")
        .Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    EXPECT_TRUE(s.pop.FetchHeader(1, s.msg));
    EXPECT_EQ(s.msg.HeaderFault, THeaderFault::Undecodable);
    EXPECT_EQ(Failure<EIdEmailParseError>(s.msg), "@ Outside address");
    EXPECT_EQ(s.msg.Subject, "kept");
    EXPECT_EQ(s.msg.CCList.Count(), 0);  // a later step
    // Subject, To and Cc are all stored although filling stopped at To: reading the block is
    // finished before the fields are applied. The empty line sent after them is not counted.
    EXPECT_EQ(s.msg.Headers.Count(), 3);

    s.msg.ClearMessage();
    EXPECT_EQ(s.msg.HeaderFault, THeaderFault::None);
    EXPECT_FALSE(s.msg.HeaderFailure);
    EXPECT_TRUE(s.pop.FetchHeader(2, s.msg));
    EXPECT_EQ(s.msg.HeaderFault, THeaderFault::Undecodable);
    EXPECT_EQ(Failure<EConvertError>(s.msg), "'$ZZ" + Sjis("' は整数ではありません"));
    // The From line itself is well formed. It stays unapplied because the bad Subject stopped the
    // filling before its turn came.
    EXPECT_EQ(s.msg.From.Text(), "");

    s.msg.ClearMessage();
    s.pop.FetchHeader(3, s.msg);
    EXPECT_EQ(s.msg.HeaderFault, THeaderFault::None);
    EXPECT_FALSE(s.msg.HeaderFailure);
    EXPECT_EQ(s.msg.Subject, "fine");
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "USER alice\r\nPASS secret\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n");
}

// A header line past the line limit costs that line only: the block is read
// on to its dot line and the next TOP gets its own reply, whether each TOP
// waits for its reply or all are sent ahead. With a field that cannot be
// applied as well, the dropped line is the fault reported.
TEST(HeaderBlock, OverlongLineIsDroppedAndTheSessionStaysInStep)
{
    // The line is 20008 characters long, 8 for the field name and blank plus 20000 of filler,
    // which puts it past the line limit in force here.
    const std::string longLine = "X-Long: " + std::string(20000, 'x');
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "sent ahead" : "one by one");
        Pop3Session s;
        s.server.Login("alice", "secret").Expect("TOP 1 0");
        // When sending ahead, the server waits for the three TOP commands before it answers the
        // first, so a client that held back the second until the first reply came would get stuck
        // here.
        if (ahead)
            s.server.Expect("TOP 2 0").Expect("TOP 3 0");
        s.server.Send("+OK").Send("Subject: one").Send(longLine).Send("From: a@b.example").Send("").Send(".");
        if (!ahead)
            s.server.Expect("TOP 2 0");
        // Right before the dot line, and the two arriving in one piece.
        s.server.Send("+OK").SendRaw("To: <a@b.example> c@d.example\r\n" + longLine + "\r\n.\r\n");
        if (!ahead)
            s.server.Expect("TOP 3 0");
        s.server.Send("+OK").Send("Subject: three").Send(".").Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox();
        // A queued reply carries no message number, so n is unused in that branch:
        // FetchQueuedHeader takes the next reply in line, and the calls must follow the order in
        // which the commands were queued.
        const auto fetch = [&](int n) {
            s.msg.ClearMessage();
            if (ahead)
                s.pop.FetchQueuedHeader(s.msg);
            else
                s.pop.FetchHeader(n, s.msg);
        };
        // Having ahead in the loop condition makes this loop do nothing in the one-by-one run,
        // where FetchHeader issues the command itself.
        for (int n = 1; ahead && n <= 3; ++n)
            s.pop.QueueCommand("TOP " + std::to_string(n) + " 0");
        fetch(1);
        EXPECT_EQ(s.msg.HeaderFault, THeaderFault::LineTooLong);
        // A dropped line is recorded in HeaderFault alone. HeaderFailure holds an exception from
        // applying a field, and the lines that were kept apply without trouble here.
        EXPECT_FALSE(s.msg.HeaderFailure);
        EXPECT_EQ(s.msg.Headers.Lines, (Lines{"Subject: one", "From: a@b.example"}));
        EXPECT_EQ(s.msg.From.Address, "a@b.example");
        fetch(2);
        EXPECT_EQ(s.msg.HeaderFault, THeaderFault::LineTooLong);
        // Message 2 has both troubles. The dropped line decides HeaderFault, but the parse error
        // from To is still kept in HeaderFailure, so the two must be looked at separately.
        EXPECT_EQ(Failure<EIdEmailParseError>(s.msg), "@ Outside address");
        fetch(3);
        EXPECT_EQ(s.msg.HeaderFault, THeaderFault::None);
        EXPECT_EQ(s.msg.Subject, "three");
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), "USER alice\r\nPASS secret\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n");
    }
}

// A line with no end in sight is dropped as it comes, and its bytes count
// towards the block: just past the block's byte limit the read stops (the
// server sends exactly that much, so nothing is left unread).
TEST(HeaderBlock, EndlessLineEndsAtTheBlockLimit)
{
    // The subject line has 10 bytes and the limit is 16777216, so 16777207 filler bytes follow and
    // the two add up to 16777217, one past the limit. Line ends are not part of that sum. Changing
    // the subject is harmless because the filler is worked out from its size.
    const std::string subject = "Subject: a";
    Pop3Session s;
    s.server.Login("alice", "secret").Expect("TOP 1 0").Send("+OK").Send(subject)
        .SendRaw(std::string((16u << 20) - subject.size() + 1, 'x'));
    s.server.Start();
    s.pop.OpenMailbox();
    auto e = Raised<EIdReplyTooLarge>([&] { s.pop.FetchHeader(1, s.msg); });
    EXPECT_EQ(e.Message, "Header block exceeds 100000 lines or 16 MiB; reading stopped.");
    s.Finish();
}

// A name is the text before the colon in upper case with its blanks kept, so "Subject : spaced"
// has the name "SUBJECT " and does not answer to Subject. A line without a colon has an empty
// name. Lookups ignore case, and an index outside the list gives an empty string instead of
// failing.
TEST(HeaderList, NamesAndValues)
{
    TIdHeaderList h;
    h.Lines = {"subject: lower", "Subject : spaced", " Subject: led", "Subject: Hello", "\tWorld  ", " ",
               "X-Empty:", "no colon", "Subject:second"};
    EXPECT_EQ(h.HeaderName(0), "SUBJECT");
    EXPECT_EQ(h.HeaderName(1), "SUBJECT ");
    EXPECT_EQ(h.HeaderName(2), " SUBJECT");
    EXPECT_EQ(h.HeaderName(4), "");
    EXPECT_EQ(h.IndexOfHeader("SUBJECT"), 0);
    EXPECT_EQ(h.IndexOfHeader("x-empty"), 6);
    EXPECT_EQ(h.IndexOfHeader("Missing"), -1);
    EXPECT_EQ(h.HeaderValue("Subject"), "lower");
    EXPECT_EQ(h.HeaderValueAt(3), "Hello\nWorld");  // a blank-only line unfolds to nothing
    EXPECT_EQ(h.HeaderValue("X-Empty"), "");
    EXPECT_EQ(h.HeaderValueAt(-1), "");
    EXPECT_EQ(h.HeaderValueAt(h.Count()), "");
    EXPECT_EQ(h.HeaderName(-1), "");
    EXPECT_EQ(h.HeaderName(h.Count()), "");

    Lines values;
    h.ExtractValues("Subject", values);
    // Three entries match. "Subject : spaced" has a different name, " Subject: led" starts with a
    // blank and so belongs to the line above it, and "Subject:second" shows that the blank after
    // the colon is optional.
    EXPECT_EQ(values, (Lines{"lower", "Hello\nWorld", "second"}));
    h.ExtractValues("Missing", values);
    h.ExtractValues("subject", &values);
    // The first call gave three values, the missing name added none, and the call through a
    // pointer added the same three again: 3 + 0 + 3 = 6.
    EXPECT_EQ(values.size(), 6u);  // appended again, never emptied
    // A null target is accepted and the values go nowhere. Returning normally is the whole check.
    h.ExtractValues("Subject", nullptr);
}

TEST(HeaderList, EmptyLineEndsUnfolding)
{
    TIdHeaderList h;
    // An entirely empty line ends the value, so " b" is not joined on although it begins with a
    // blank. This differs from a line holding just a blank, which counts as a continuation with no
    // text.
    h.Lines = {"Subject: a", "", " b"};
    EXPECT_EQ(h.HeaderValue("Subject"), "a");
}

TEST(ApplyHeaders, ContentTypeCharsetAndBoundary)
{
    struct Case {
        Lines lines;
        std::string contentType, charSet;
        Lines boundary;
    };
    // Charset and boundary are stored in upper case and without quotes, and a charset stops at the
    // next semicolon. ContentType keeps the original spelling, with a line feed where the field
    // was folded; the boundary is still found behind that fold.
    const std::vector<Case> cases = {
        {{"Content-Type: text/plain; charset=\"iso-2022-jp\""}, "text/plain; charset=\"iso-2022-jp\"", "ISO-2022-JP", {}},
        {{"Content-Type: text/plain; charset=Shift_JIS; format=flowed"}, "text/plain; charset=Shift_JIS; format=flowed",
         "SHIFT_JIS", {}},
        {{"Content-Type: multipart/mixed;", "\tboundary=\"b1\""}, "multipart/mixed;\nboundary=\"b1\"", "", {"B1"}},
        {{"Content-Type: multipart/alternative; boundary=xyz"}, "multipart/alternative; boundary=xyz", "", {"XYZ"}},
        {{}, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType);
        TIdMessage m = Applied(c.lines);
        EXPECT_EQ(m.ContentType, c.contentType);
        EXPECT_EQ(m.CharSet, c.charSet);
        EXPECT_EQ(m.MIMEBoundary, c.boundary);
    }
    TIdMessage m = Applied({"Content-Type: multipart/mixed; boundary=q"});
    m.ApplyHeaders();  // the same boundary is not pushed twice
    EXPECT_EQ(m.MIMEBoundary, Lines{"Q"});
}

// A record that keeps no address lists reads To, Cc and Reply-To all the
// same: what fails with the lists kept fails without them, and the rest of
// the fields come out alike.
TEST(ApplyHeaders, AddressListsReadButNotKept)
{
    const std::vector<std::vector<std::string>> headers = {
        {"From: a@b.example", "To: c@d.example, e@f.example", "Cc: g@h.example", "Reply-To: i@j.example", "Date: x"},
        {"To: <a@b.example> c@d.example", "Subject: s"},
        {"Cc: =?iso-2022-jp?q?=ZZ?=", "Subject: s"},
        {"To: =?ISO-8859-1?Q?<a@b>_c@d?=", "Subject: s"},
        {"Reply-To: <a@b> c@d", "Subject: s"},
    };
    for (const auto& lines : headers) {
        SCOPED_TRACE(lines.front());
        TIdMessage kept, lean;
        lean.KeepAddressLists = false;
        // Both records get the same lines, and each exception type is turned into its own
        // HeaderFault value. Comparing HeaderFault then compares how the two parses ended, with
        // None standing for a parse that ran through.
        for (TIdMessage* m : {&kept, &lean}) {
            for (const std::string& line : lines)
                m->Headers.Add(line);
            try {
                m->ApplyHeaders();
            } catch (const EIdEmailParseError&) {
                m->HeaderFault = THeaderFault::Undecodable;
            } catch (const EConvertError&) {
                m->HeaderFault = THeaderFault::LineTooLong;  // a marker of its own for the comparison
            }
        }
        EXPECT_EQ(lean.HeaderFault, kept.HeaderFault);
        EXPECT_EQ(lean.From.Text(), kept.From.Text());
        EXPECT_EQ(lean.Subject, kept.Subject);
        EXPECT_EQ(lean.Date, kept.Date);
        EXPECT_EQ(lean.Recipients.Count() + lean.CCList.Count() + lean.ReplyTo.Count(), 0);
    }
}

// A record that keeps no Subject checks it all the same: a bad Q pair
// raises what it raises kept, with the same text; nothing else changes.
TEST(ApplyHeaders, SubjectCheckedButNotKept)
{
    // In the last subject the first word decodes to "=", which together with the text after it
    // reads =?WINDOWS-1252?Q?=ZZ?=. A check that looked at the words of the input alone, without
    // building the decoded text, could miss that one.
    const std::vector<std::string> subjects = {
        "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
        "=?iso-2022-jp?q?=ZZ?=",
        "=?windows-1252?q?a=ZZ?=",
        "=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?windows-1252?q?a=ZZ?=",
        "=?ISO-8859-1?Q?=3D?=?WINDOWS-1252?Q?=ZZ?=",  // the second word stands only in what the first gave
    };
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject);
        TIdMessage kept, lean;
        lean.KeepSubject = false;
        // An entry stays empty when nothing is thrown, so the comparison below also catches a
        // record that raises where the other does not.
        std::string failures[2];
        TIdMessage* both[] = {&kept, &lean};
        for (int i = 0; i < 2; ++i) {
            both[i]->Headers.Lines = {"Subject: " + subject, "From: =?ISO-8859-1?Q?a?= <a@b.example>"};
            try {
                both[i]->ApplyHeaders();
            } catch (const EConvertError& e) {
                failures[i] = e.what();
            }
        }
        EXPECT_EQ(failures[1], failures[0]);
        EXPECT_EQ(lean.Subject, "");
        EXPECT_EQ(lean.From.Text(), kept.From.Text());
    }
}

TEST(ApplyHeaders, EncodedWords)
{
    const std::string te_su_to = "\x83\x65\x83\x58\x83\x67";  // three katakana in Shift_JIS
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", te_su_to},
        {"Re: =?iso-2022-jp?b?GyRCJUYlOSVIGyhC?= x", "Re: " + te_su_to + " x"},
        {"=?ISO-2022-JP?Q?=1B$B%F%9%H=1B(B?=", te_su_to},
        {"=?windows-1252?Q?caf=E9?=", "caf\xE9"},
        {"=?ISO-8859-1?q?a_b=3Dc?=", "a b=c"},
        {"=?ISO-8859-1?Q?a=4?=", "a=4"},
        {"=?ISO-8859-1?Q?" "?=", ""},
        {"=?ISO-8859-1?B?QQ==?=", "A"},
        {"=?UTF-8?B?44OG?=", "=?UTF-8?B?44OG?="},
        {"=?Shift_JIS?B?g2U=?=", "=?Shift_JIS?B?g2U=?="},
        {"=?WINDOWS-1252?Q?a?= =?WINDOWS-1252?Q?b", "a =?WINDOWS-1252?Q?b"},
        {"=?WINDOWS-1252 x =?ISO-8859-1?Q?y?=", "=?WINDOWS-1252 x y"},
        {"=?ISO-8859-1?Q?unfinished", "=?ISO-8859-1?Q?unfinished"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DecodeHeaderWords(c.in), c.out);
    }
    TIdMessage m;
    m.NoDecode = true;  // decoded all the same
    m.Headers.Lines = {"Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
                       "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <a@b.c>"};
    m.ApplyHeaders();
    EXPECT_EQ(m.Subject, te_su_to);
    EXPECT_EQ(m.From.Text(), "\"\x8E\x52\x93\x63\" <a@b.c>");
    Lines raw;
    // Decoding goes into the message's fields and leaves the header list alone, so the values
    // extracted from it are still the encoded words.
    m.Headers.ExtractValues("Subject", raw);
    EXPECT_EQ(raw, Lines{"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?="});
}

// Many unfinished words must not make decoding slow.
TEST(ApplyHeaders, ManyUnfinishedWordsStayUnchanged)
{
    // This makes 200000 word starts of 16 characters, 3.2 million in total, with no end mark.
    // Searching the rest of the text for the end again from every start would take time growing
    // with the square of the length. No time is asserted; such a slowdown would show as a test
    // that hardly finishes.
    std::string value;
    for (int i = 0; i < 200000; ++i)
        value += "=?ISO-8859-1?Q?x";
    EXPECT_EQ(DecodeHeaderWords(value), value);
}

// A large hostile header gives the anti-freeze hook its turns while it is
// parsed, and what the hook throws (a close request) ends the parsing.
TEST(ApplyHeaders, LargeHeaderGivesTheHookTurns)
{
    // The From line is one piece of 2 MiB, half filler and half empty bracket pairs, which makes 8
    // steps of 256 KiB. The folded To field has 20000 short lines of 63 bytes, 1260000 in total or
    // 4 full steps, so the work has to be counted across lines and not per line.
    std::string from = "From: " + std::string(1 << 20, 'X');
    for (int i = 0; i < (1 << 19); ++i)
        from += "<>";
    Lines folded = {"To: x"};
    for (int i = 0; i < 20000; ++i)
        folded.push_back(" ;" + std::string(60, ' ') + ";");
    TIdAntiFreeze antiFreeze;
    int turns = 0;
    antiFreeze.Process = [&] { ++turns; };
    for (const Lines& block : {Lines{from}, folded}) {
        turns = 0;
        Applied(block);
        EXPECT_GE(turns, 4);  // 2 MiB and 1.3 MiB of work, a turn per 256 KiB
    }
    antiFreeze.Process = [] { throw std::runtime_error("closed"); };
    // The exception passes unchanged through ApplyHeaders and Applied, so a parser step that
    // swallowed foreign exceptions would break the closing of the window.
    EXPECT_THROW(Applied({from}), std::runtime_error);
    EXPECT_THROW(Applied(folded), std::runtime_error);
}

// Turns a message is given take the place of the hook's: they get every
// turn, and what they throw ends the parse; with none it runs through.
TEST(ApplyHeaders, GivenTurnsTakeThePlaceOfTheHook)
{
    struct CountingTurns : WorkTurns {
        int turns = 0;
        bool stop = false;
        void Turn() override
        {
            ++turns;
            if (stop)
                throw std::runtime_error("stopped");
        }
    };
    std::string from = "From: " + std::string(1 << 20, 'X');
    for (int i = 0; i < (1 << 19); ++i)
        from += "<>";
    Lines folded = {"To: x"};
    for (int i = 0; i < 20000; ++i)
        folded.push_back(" ;" + std::string(60, ' ') + ";");
    // The third block is many small encoded words, 100000 of 20 bytes each, so turns must also be
    // counted over the decoding of separate words and not just within one long run.
    std::string words = "Subject:";
    for (int i = 0; i < 100000; ++i)
        words += " =?ISO-8859-1?Q?ab?=";
    TIdAntiFreeze antiFreeze;
    int hookTurns = 0;
    antiFreeze.Process = [&] { ++hookTurns; };
    for (const Lines& block : {Lines{from}, folded, Lines{words}}) {
        SCOPED_TRACE(block.front().substr(0, 8));
        CountingTurns own;
        TIdMessage m;
        // The message holds a plain pointer, so the turns object has to outlive its use. Here it
        // is declared before the message and is therefore destroyed after it.
        m.Turns = &own;
        m.Headers.Lines = block;
        m.ApplyHeaders();
        EXPECT_GE(own.turns, 4);  // 1.3 MiB of work or more, a turn per 256 KiB
        own.stop = true;
        EXPECT_THROW(m.ApplyHeaders(), std::runtime_error);
        // Null means no turns at all, not a return to the hook: the count of hook turns checked at
        // the end covers these runs too. A message whose Turns was left alone does use the hook,
        // as the test before this one relies on.
        m.Turns = nullptr;
        EXPECT_NO_THROW(m.ApplyHeaders());
    }
    EXPECT_EQ(hookTurns, 0);
}

TEST(ApplyHeaders, AddressFieldsAndPlainFields)
{
    // To is split at commas outside quotes, so "Def, G" remains one name and two recipients
    // result. Newsgroups follows the same rule, drops the empty entry between two commas and trims
    // blanks, but keeps the quotes.
    TIdMessage m = Applied({
        "From: Abc <a@b.c>", "To: x@y.z, \"Def, G\" <d@e.f>", "Cc: =?ISO-8859-1?Q?Jos=E9?= <j@k.l>",
        "Reply-To: =?ISO-8859-1?Q?R?= <r@s.t>", "Sender: s@t.u", "Organization: Org", "References: <r1>",
        "Message-Id: <id@host>", "Content-Transfer-Encoding: 7bit", "Content-Disposition: inline",
        "Newsgroups: a, b,,\"c,d\", e", "Disposition-Notification-To: abc", "Return-Receipt-To: rr@x.y",
    });
    EXPECT_EQ(m.From.Name, "Abc");
    ASSERT_EQ(m.Recipients.Count(), 2);
    EXPECT_EQ(m.Recipients[1].Name, "Def, G");
    ASSERT_EQ(m.CCList.Count(), 1);
    EXPECT_EQ(m.CCList[0].Name, "Jos\xE9");
    ASSERT_EQ(m.ReplyTo.Count(), 1);
    EXPECT_EQ(m.ReplyTo[0].Name, "=?ISO-8859-1?Q?R?=");  // not decoded
    EXPECT_EQ(m.Sender.Address, "s@t.u");
    EXPECT_EQ(m.Organization, "Org");
    EXPECT_EQ(m.References, "<r1>");
    EXPECT_EQ(m.MsgId, "<id@host>");
    EXPECT_EQ(m.ContentTransferEncoding, "7bit");
    EXPECT_EQ(m.ContentDisposition, "inline");
    EXPECT_EQ(m.NewsGroups, (Lines{"a", "b", "\"c,d\"", "e"}));
    EXPECT_EQ(m.ReceiptRecipient.Address, "rr@x.y");  // "abc" reads empty, so the fallback is taken
}

TEST(ApplyHeaders, Priority)
{
    struct Case {
        Lines lines;
        TIdMessagePriority priority;
    };
    // The leading number counts from 1, highest, to 5, lowest, and values outside are pulled to
    // the nearer end: 0 gives mpHighest and 9 gives mpLowest. Words are matched without regard to
    // case. In the case with both fields the result comes from Priority: 4, not from X-Priority:
    // 1.
    const std::vector<Case> cases = {
        {{}, mpNormal},
        {{"X-Priority: 1 (Highest)"}, mpHighest},
        {{"X-Priority: 2"}, mpHigh},
        {{"X-Priority: 5"}, mpLowest},
        {{"Priority: urgent"}, mpHigh},
        {{"Priority: non-urgent"}, mpLow},
        {{"Priority: Non-Priority"}, mpLow},
        {{"Priority: normal"}, mpNormal},
        {{"Priority: 4", "X-Priority: 1"}, mpLow},
        {{"X-Priority: 0"}, mpHighest},
        {{"X-Priority: 9"}, mpLowest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "" : c.lines.front());
        EXPECT_EQ(Applied(c.lines).Priority, c.priority);
    }
}

// Fixes the time zone for date tests at nine hours ahead of UTC; POSIX writes zones east of
// Greenwich with a minus sign, hence JST-9. TZ belongs to the whole process, so it is put back
// afterwards, and tzset makes the C library take up each change.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // The value is copied because the pointer from getenv may become invalid once setenv
        // changes the variable. The optional keeps an unset TZ apart from one set to an empty
        // string, which mean different things.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(LocalZone, DatesBecomeLocalTime)
{
    const double jan1 = 45292;  // 2024-01-01 as days since 1899-12-30
    const double nine = 9.0 / 24;
    struct Case {
        std::string in;
        double local;
    };
    // A time is taken to UTC by its offset and then to local time: 00:00 -0500 is 05:00 UTC and
    // 14:00 local. Without a zone it counts as UTC. Two-digit years turn at 80, so 79 is 2079 and
    // 80 is 1980. Unreadable text gives day 0 in UTC, which is nine hours after conversion. The
    // hour 4294967305 is 2^32 + 9 and would pass as 9 if it wrapped in 32 bits; leading zeros,
    // however many, do not change a number.
    const std::vector<Case> cases = {
        {"Mon, 01 Jan 2024 00:00:00 +0000", jan1 + nine},
        {"1 Jan 2024 09:30:00 +0900", jan1 + 9.5 / 24},
        {"Mon, 1 Jan 2024 00:00 -0500 (EST)", jan1 + 5.0 / 24 + nine},
        {"Jan 1 2024 00:00:00 GMT", jan1 + nine},
        {"01-Jan-24 00:00:00", jan1 + nine},
        {"1 Jan 79", 65381 + nine},                       // 2079-01-01
        {"1 Jan 80", 29221 + nine},                       // 1980-01-01
        {"not a date", nine},
        {"", nine},
        {"31 Feb 2024", nine},
        // Over-long numbers are no time, whatever they would wrap to.
        {"1 Jan 2024 4294967305:00 +0000", nine},
        {"1 Jan 2024 09:" + std::string(100000, '0') + "30 +0900", jan1 + 9.5 / 24},
        {"1 Jan 2024 " + std::string(100000, '9') + " +0000", jan1 + nine},
        {"1 Jan 2024 00:00:00 +0000 " + std::string(100000, '-'), jan1 + nine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The dates are fractions of days, so values such as 9.5 / 24 are compared with a
        // tolerance; 1e-9 of a day is under a tenth of a millisecond.
        EXPECT_NEAR(ReadRfc822Date(c.in), c.local, 1e-9);
    }
    EXPECT_NEAR(Applied({"Date: Mon, 01 Jan 2024 00:00:00 +0000"}).Date, jan1 + nine, 1e-9);
}

TEST(ClearMessage, EmptiesEveryField)
{
    TIdMessage m = Applied({"Subject: s", "From: a@b.c", "To: t@u.v", "Cc: c@d.e", "Reply-To: r@s.t", "Sender: x@y.z",
                            "Organization: o", "References: r", "Message-Id: i", "Content-Type: multipart/x; boundary=b",
                            "Content-Transfer-Encoding: e", "Content-Disposition: d", "Newsgroups: n",
                            "Return-Receipt-To: q@r.s", "Date: 1 Jan 2024", "X-Priority: 1"});
    // Bcc, the extra headers and the body are set by hand, since the header lines above do not
    // fill them and their clearing would otherwise go untested.
    m.BccList.Add().SetText("b@c.d");
    m.ExtraHeaders.Add("X: y");
    m.Body = {"body"};
    m.ClearMessage();
    EXPECT_EQ(m.Headers.Count(), 0);
    EXPECT_EQ(m.ExtraHeaders.Count(), 0);
    // Joining the texts lets one comparison cover them: a leftover in any field makes the result
    // non-empty. The counts below are added up for the same reason, as none can be negative.
    EXPECT_EQ(m.Subject + m.Organization + m.References + m.MsgId + m.ContentType + m.CharSet +
                  m.ContentTransferEncoding + m.ContentDisposition,
              "");
    EXPECT_EQ(m.From.Text() + m.Sender.Text() + m.ReceiptRecipient.Text(), "");
    EXPECT_EQ(m.Recipients.Count() + m.CCList.Count() + m.BccList.Count() + m.ReplyTo.Count(), 0);
    EXPECT_TRUE(m.NewsGroups.empty() && m.MIMEBoundary.empty() && m.Body.empty());
    // A cleared date is exactly 0, unlike an unreadable Date field, which is converted to local
    // time and ends up at the zone's offset.
    EXPECT_EQ(m.Date, 0);
    EXPECT_EQ(m.Priority, mpNormal);
}

}  // namespace
