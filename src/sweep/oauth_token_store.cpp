/*
 * Keeps OAuth2 refresh tokens in the desktop keyring, with a token file as the second place. Find
 * asks the keyring first and then the file, and remembers for each key which one held the token,
 * so that a later Store writes it back there. A key not known to be in the file goes to the
 * keyring, and to the file only when there is no keyring service. Keyring calls run inside
 * WhileAnswering; keyring_ keeps the latest state and lastInFile_ decides what Where says.
 */
#include <cstdlib>
#include <memory>

#include "keyring/keyring.h"
#include "oauth/token_store.h"
#include "sweep/account_oauth.h"
#include "sweep/token_stores.h"
#include "sweep/while_answering.h"

namespace {

KeyringKey EntryOf(const oauth::SecretKey& key)
{
    return {"oauth2-refresh", key.host, key.port, key.user};
}

}  // namespace

// An empty result means that the state is no failure in itself. Find and Store test for that, so a
// new state that is a failure must return some text.
std::string KeyringFailureDetail(KeyringState state, const std::string& reason)
{
    const std::string why = reason.empty() ? "" : " (" + reason + ")";
    switch (state) {
    case KeyringState::Found:
    case KeyringState::Missing:
    case KeyringState::NoService:
        return {};
    case KeyringState::Locked:
        return "the desktop keyring is locked";
    case KeyringState::NoAnswer:
        return "the desktop keyring does not answer" + why;
    case KeyringState::Failed:
        break;
    }
    return "the desktop keyring failed" + why;
}

oauth::SecretLookup TokenStores::Find(const oauth::SecretKey& key)
{
    const KeyringKey entry = EntryOf(key);
    KeyringLookup inKeyring = WhileAnswering([entry] { return KeyringFind(entry); });
    keyring_ = inKeyring.state;
    // Reset first, because the two successful returns below leave before it is set again.
    findFailed_ = false;
    oauth::SecretLookup out;
    if (inKeyring.state == KeyringState::Found) {
        out.state = oauth::SecretLookup::State::Found;
        out.secret.swap(inKeyring.secret);
        foundInFile_[oauth::KeyText(key)] = lastInFile_ = false;
        return out;
    }
    oauth::SecretLookup inFile;
    // The file is tried whatever the keyring answered, so a token kept there is still found while
    // the keyring is locked.
    if (!path_.empty()) {
        inFile = file_.Find(key);
        if (inFile.state == oauth::SecretLookup::State::Found) {
            foundInFile_[oauth::KeyText(key)] = lastInFile_ = true;
            return inFile;
        }
    }
    // The keyring's failure takes precedence over the file's. NoService with a usable file path
    // but no token in it leaves detail empty and so counts as Missing, not Failed.
    out.detail = KeyringFailureDetail(inKeyring.state, inKeyring.detail);
    if (out.detail.empty() && inFile.state == oauth::SecretLookup::State::Failed)
        out.detail = inFile.detail;
    if (out.detail.empty() && path_.empty() && inKeyring.state == KeyringState::NoService)
        out.detail = "no desktop keyring, and no place for the token file ($XDG_DATA_HOME and $HOME are both unset)";
    out.state = out.detail.empty() ? oauth::SecretLookup::State::Missing : oauth::SecretLookup::State::Failed;
    findFailed_ = out.state == oauth::SecretLookup::State::Failed;
    return out;
}

bool TokenStores::Store(const oauth::SecretKey& key, const std::string& label, const std::string& secret,
                        std::string* detail)
{
    // A key that Find never located has no entry here and is offered to the keyring first.
    const auto found = foundInFile_.find(oauth::KeyText(key));
    bool toFile = found != foundInFile_.end() && found->second;
    if (!toFile) {
        const KeyringKey entry = EntryOf(key);
        struct Stored {
            KeyringState state;
            std::string why;
        };
        const Stored stored = WhileAnswering([entry, label, secret] {
            Stored s{KeyringState::Failed, {}};
            s.state = KeyringStore(entry, label, secret, &s.why);
            return s;
        });
        keyring_ = stored.state;
        if (stored.state == KeyringState::Found) {
            lastInFile_ = false;
            return true;
        }
        // Only a missing service leads to the file. A locked, silent or failing keyring makes
        // Store fail rather than put the secret in a file unasked.
        toFile = stored.state == KeyringState::NoService && !path_.empty();
        if (!toFile) {
            if (detail) {
                *detail = KeyringFailureDetail(stored.state, stored.why);
                // NoService has no failure text of its own, and it gets this far only when path_
                // is empty.
                if (detail->empty())
                    *detail = "no desktop keyring, and no place for the token file ($XDG_DATA_HOME and $HOME are both unset)";
            }
            return false;
        }
    }
    // Set before the write, so Where names the file even if the write fails.
    lastInFile_ = true;
    return file_.Store(key, label, secret, detail);
}

std::string TokenStores::Where() const
{
    return lastInFile_ ? path_ : "the desktop keyring";
}

KeyringState TokenStores::Probe()
{
    // Looks up an entry with blank host and user, which tests the keyring without storing
    // anything.
    KeyringState state = WhileAnswering([] { return KeyringFind({"oauth2-refresh", "", 0, ""}).state; });
    if (state == KeyringState::Missing)  // answered: it takes new entries
        state = KeyringState::Found;
    keyring_ = state;
    return state;
}

std::unique_ptr<TokenStores> OpenTokenStore()
{
    // TokenStores takes an empty path to mean that there is no token file.
    return std::make_unique<TokenStores>(oauth::TokenFilePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
}
