#pragma once
// What the sweep adds around the brand rule (src/brands): where the brand
// data comes from, which Authentication-Results ids an account trusts, and
// the id learned from a mailbox.
#include <map>
#include <string>
#include <vector>

#include "settings/settings.h"

// The account's ids: its [[server]] table's authserv_id, else the ones built
// in for its host; empty when the sweep is to learn it.
std::vector<std::string> TrustedAuthservIds(const Settings& settings, const std::string& host, int port);

// Counts the topmost authserv-id of each screened message; bounded in the
// number of distinct ids it keeps.
class AuthservTally {
public:
    void Count(const std::string& topId);
    // The id on at least 90 % of at least 10 messages, or empty: a sender can
    // forge a header on its own messages, not on everyone's.
    std::string Learned() const;

private:
    std::map<std::string, int> counts_;
    int messages_ = 0;
};
