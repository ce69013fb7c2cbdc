#pragma once
// The mailbox seam's POP3 implementation (RFC 1939, with RFC 2449's CAPA
// and pipelining, RFC 5034's SASL for OAuth2), over the run's client: STAT
// counts, UIDL lists the stable ids, TOP n 0 fetches a header (sent ahead
// where the server pipelines), RETR a whole message, DELE deletes, and QUIT
// ends the session (its "+OK" commits the deletions). The only place of the
// sweep that calls the POP3 client.
#include "sweep/mailbox.h"

class TIdPOP3;

class Pop3Mailbox final : public Mailbox {
public:
    // Prepares client as a sweep uses it: one reply line at most the line
    // limit, at most kPop3ReadTimeout for one.
    explicit Pop3Mailbox(TIdPOP3& client);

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
    bool Committed() const override { return false; }  // QUIT's "+OK" ends Commit itself
    void Drop() override;

private:
    TIdPOP3& pop3_;
};
