#pragma once
// The mailbox seam's IMAP implementation, over the run's TImapClient. Open
// logs in, finds the folder the chosen mail goes to (SPECIAL-USE \Trash or
// \Junk, or the folder the account names; none needed for "delete") and
// selects the swept folder; EXISTS counts; the stable ids are
// "UIDVALIDITY/UID" (the header cache's); headers come with BODY.PEEK
// in batches, so no \Seen is set; deletions are only collected, and Commit
// carries them out at once (UID MOVE, or UID COPY + STORE + UID EXPUNGE
// with UIDPLUS; for "delete" STORE \Deleted + UID EXPUNGE) before LOGOUT. Close and Drop move nothing.
// Numbers are the messages' sequence numbers in the folder.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message.h"
#include "sweep/mailbox.h"

class TImapClient;

class ImapMailbox final : public Mailbox {
public:
    // Headers fetched per UID FETCH: what one batch keeps is bounded by
    // this many headers of at most kHeaderLimit bytes.
    static constexpr std::size_t kHeaderBatch = 50;
    static constexpr std::size_t kHeaderLimit = std::size_t{1} << 20;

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
    void Drop() override;

private:
    void FindActionFolder(const MailboxLogin& login);
    void SelectSweptFolder(const MailboxLogin& login);
    std::uint32_t UidOf(int number) const;  // 0: none known
    void FetchFrom(std::size_t at, TIdMessage& message);

    TImapClient& imap_;
    SessionStage step_ = SessionStage::Login;
    ImapAction action_ = ImapAction::Trash;
    std::string actionFolder_;
    std::uint32_t exists_ = 0;
    std::uint32_t uidValidity_ = 0;  // 0: the server gave none, and no id is stable
    std::map<int, std::uint32_t> uids_;  // sequence number -> UID
    std::vector<int> wanted_;            // StartHeaders's numbers
    std::size_t nextWanted_ = 0;
    std::map<int, TIdMessage> fetched_;  // the current batch, by number
    std::set<int> asked_;                // the numbers the current batch asked for
    std::vector<std::uint32_t> deletes_;
    bool commitSent_ = false;
};
