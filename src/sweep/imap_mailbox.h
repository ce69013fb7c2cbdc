#pragma once
// The mailbox seam's IMAP implementation, over the run's TImapClient. Open
// logs in, finds the folder the chosen mail goes to (SPECIAL-USE \Trash or
// \Junk, or the folder the account names; none needed for "delete") and
// selects the swept folder; EXISTS counts; the stable ids are
// "UIDVALIDITY/UID" (the header cache's); headers come with BODY.PEEK,
// so no \Seen is set, in fetches sent ahead of their replies and read as
// the sweep asks for each; deletions are only collected, and Commit
// carries them out at once (UID MOVE, or UID COPY + STORE + UID EXPUNGE
// with UIDPLUS; for "delete" STORE \Deleted + UID EXPUNGE) before LOGOUT. Close and Drop move nothing.
// Numbers are the messages' sequence numbers in the folder.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message.h"
#include "sweep/mailbox.h"

class TImapClient;

class ImapMailbox final : public Mailbox {
public:
    // Headers asked for by one UID FETCH sent ahead, and such commands
    // written and unanswered at most (well under 1 KB together where the
    // UIDs run in sequence, never more than kAheadBytes). Dovecot answers
    // such commands four at a time: twelve keep two such groups waiting at
    // the server while the next one's commands travel (measured at 20 ms
    // each way: 2000 headers in about one round trip more than on loopback,
    // against about three with eight). A header is at most kHeaderLimit
    // bytes; those that come before their turn are kept up to kKeptBytes.
    static constexpr std::size_t kHeaderCommand = 100;
    static constexpr std::size_t kAheadCommands = 12;
    static constexpr std::size_t kAheadBytes = 4096;
    static constexpr std::size_t kHeaderLimit = std::size_t{1} << 20;
    static constexpr std::size_t kKeptBytes = std::size_t{2} << 20;

    explicit ImapMailbox(TImapClient& client);

    // A folder name as sarakiyo.toml writes it (UTF-8) in the modified
    // UTF-7 servers list and select it by (RFC 3501 5.1.3).
    static std::string FolderName(std::string_view utf8);

    void Open(const MailboxLogin& login) override;
    SessionStage OpenStep() const override;
    int Count() override;
    std::optional<std::vector<std::pair<int, std::string>>> ListIds(int last) override;
    void StartHeaders(const std::vector<int>& numbers) override;
    bool CanFetchHeader(int number) const override;
    bool NextHeader(int number, TIdMessage& message) override;
    int HeadersPerPause() const override;
    void Retrieve(int number, const std::function<void(std::string_view)>& sink) override;
    void StartDeletes(const std::vector<int>& numbers, bool oneAtATime) override;
    void NextDelete(int number) override;
    bool ExtraReplyWaits() override;
    void Close() override;
    void Commit() override;
    bool CommitSent() const override;
    bool Committed() const override { return committed_; }
    void Drop() override;

private:
    void FindActionFolder(const MailboxLogin& login);
    void SelectSweptFolder(const MailboxLogin& login);
    std::uint32_t UidOf(int number) const;  // 0: none known

    TImapClient& imap_;
    SessionStage step_ = SessionStage::Login;
    ImapAction action_ = ImapAction::Trash;
    std::string actionFolder_;
    std::uint32_t exists_ = 0;
    std::uint32_t uidValidity_ = 0;  // 0: the server gave none, and no id is stable
    std::map<int, std::uint32_t> uids_;  // sequence number -> UID
    std::vector<std::uint32_t> deletes_;
    bool commitSent_ = false;
    bool committed_ = false;  // every move (or expunge) of Commit had its OK
};
