#pragma once
// The tools a check run works with, in one object that its owner makes once
// and every run borrows for its whole length: the POP3 and IMAP clients and
// the mailbox the sweep speaks to over them (mailbox.h; each Open picks the
// protocol the account's login names), the message record, the
// anti-freeze hook, and the three pattern tables with their loading. The window owns one (its components IdPOP3, IdMessage1 and
// IdAntiFreeze1 and its pattern tables are in it), `sarakiyo --check` its own.
// No mail header here: the owner needs none to hold them.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "sweep/allow_list.h"
#include "sweep/list_files.h"

class TIdPOP3;
class TImapClient;
class TIdMessage;
class TIdAntiFreeze;
class Mailbox;

// The most of a sender's display name the message record keeps: the rules
// read the first 2000 bytes of the sender, the brand rule no more of the name.
constexpr std::size_t kSenderNameLimit = std::size_t{1} << 16;

// The pattern tables of a run: subject_list.txt, from_list.txt and
// allow_list.txt, 1000 slots of 256 bytes each.
struct PatternTables {
    char subjects[kMaxPatterns][kPatternSlot] = {};
    char senders[kMaxPatterns][kPatternSlot] = {};
    char allowed[kMaxPatterns][kPatternSlot] = {};
};

// The list files as one load read them into the tables. A missing subject or
// sender list ends the load there: missing names it.
struct PatternLoad {
    const char* missing = nullptr;
    PatternListRead subjects;
    PatternListRead senders;
    AllowListLoad allow;
};

class RunTools {
public:
    // process: the anti-freeze hook's work between waiting slices (the
    // window's turn, a stop signal's check); it may throw RunAbandoned.
    // onlyWhenIdle: called only after slices in which nothing arrived.
    // The client and the message are prepared as a sweep uses them: one reply
    // line at most the line limit, at most kPop3ReadTimeout for one
    // (pop3_mailbox.h), headers kept as they came (the sweep decodes what it
    // screens).
    explicit RunTools(std::function<void()> process = {}, bool onlyWhenIdle = true);
    ~RunTools();
    RunTools(const RunTools&) = delete;
    RunTools& operator=(const RunTools&) = delete;

    TIdPOP3& Client() { return *client_; }
    TImapClient& Imap() { return *imap_; }
    Mailbox& Box() { return *mailbox_; }  // the seam over the client
    TIdMessage& Message() { return *message_; }
    TIdAntiFreeze& AntiFreeze() { return *antiFreeze_; }
    PatternTables& Tables() { return *tables_; }

    // subject_list.txt, from_list.txt and allow_list.txt into the tables.
    PatternLoad LoadPatterns(ListEncodingChoice encoding);
    // Drops a session left open (a failed sweep's, an abandoned one's)
    // without QUIT: the server deletes nothing of it.
    void DropConnection();

private:
    std::unique_ptr<TIdAntiFreeze> antiFreeze_;
    std::unique_ptr<TIdPOP3> client_;
    std::unique_ptr<TImapClient> imap_;
    std::unique_ptr<Mailbox> mailbox_;
    std::unique_ptr<TIdMessage> message_;
    std::unique_ptr<PatternTables> tables_;  // a few hundred KiB: on the heap
};

// Waits milliseconds in slices that give the anti-freeze hook its turns, as
// network waits do: what the hook throws (a close, a stop) ends the wait.
void PauseAnswering(unsigned milliseconds);
