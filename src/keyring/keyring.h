#pragma once
// Module keyring: secrets kept in the desktop keyring through the Secret
// Service API (libsecret). No Qt, and no glib in this header. The calls are
// synchronous: each is a few D-Bus round trips to the keyring daemon, which
// the bus may have to start first; each gives up after kKeyringAnswerMs.
#include <optional>
#include <string>

// What a secret is for: kind "password" (a login's), later "oauth2-refresh".
// Strings are UTF-8; port is absent where the secret serves every port.
struct KeyringKey {
    std::string kind;
    std::string host;
    std::optional<int> port;
    std::string user;
};

enum class KeyringState {
    Found,
    Missing,    // the keyring answered: no such entry
    NoService,  // no session bus, or no Secret Service on it
    NoAnswer,   // a Secret Service holds its name but did not answer in time
    Locked,     // the entry is there, in a locked collection; never prompted for
    Failed,     // anything else
};

struct KeyringLookup {
    KeyringState state = KeyringState::Failed;
    std::string secret;  // Found: the secret as stored
    std::string detail;  // otherwise the reason the library gave (UTF-8), may be empty
};

// How long one call waits for the keyring to answer.
constexpr int kKeyringAnswerMs = 10000;

// The entry whose attributes are exactly the key's: one without port when
// the key has none, never one stored for a single port.
KeyringLookup KeyringFind(const KeyringKey& key);

// Stores secret under key in the default collection, replacing the entry
// there; label is what keyring managers show. Found when stored, else the
// state with *detail (UTF-8) set when given.
KeyringState KeyringStore(const KeyringKey& key, const std::string& label, const std::string& secret,
                          std::string* detail);
