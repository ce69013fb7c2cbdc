#pragma once
// Domains of senders: the organisational domain from the Public Suffix List
// (libpsl, the system's list where it is installed) and look-alikes of a
// brand's domains. Internal to the brands module.
#include <string>
#include <string_view>

namespace brands {

// Lower case, trailing dots dropped.
std::string CleanDomain(std::string_view domain);
// The registrable domain of a cleaned domain: "mail.rakuten-card.co.jp" ->
// "rakuten-card.co.jp"; the domain itself when the list has no answer.
std::string OrgDomain(std::string_view domain);
// True when domain (cleaned) is brandDomain or under it.
bool WithinDomain(std::string_view domain, std::string_view brandDomain);

// Why a sender's domain looks like a brand's domain it is not.
// - Skeleton: the same UTS #39 skeleton, another string (rnercari.jp).
// - OneLetter: the registrable label differs in one letter, same suffix,
//   label of at least six letters (amazom.co.jp).
// - Carries: the brand's domain stands as labels inside it
//   (amazon.co.jp.secure-login.cn).
bool LooksLike(std::string_view org, std::string_view fullDomain, std::string_view brandDomain);

}  // namespace brands
