#include <cstdlib>
#include <memory>

#include "keyring/keyring.h"
#include "oauth/token_store.h"
#include "sweep/account_oauth.h"
#include "sweep/while_answering.h"

namespace {

// The desktop keyring, one entry of kind "oauth2-refresh" per host, port
// and user. A locked keyring is a failure, never a reason to use the file.
// Each call waits with the anti-freeze, the keyring being a service that may
// be slow to answer.
class KeyringSecretStore : public oauth::SecretStore {
public:
    oauth::SecretLookup Find(const oauth::SecretKey& key) override
    {
        const KeyringKey entry = EntryOf(key);
        KeyringLookup found = WhileAnswering([entry] { return KeyringFind(entry); });
        oauth::SecretLookup out;
        switch (found.state) {
        case KeyringState::Found:
            out.state = oauth::SecretLookup::State::Found;
            out.secret.swap(found.secret);
            break;
        case KeyringState::Missing:
            out.state = oauth::SecretLookup::State::Missing;
            break;
        case KeyringState::Locked:
            out.state = oauth::SecretLookup::State::Failed;
            out.detail = "the desktop keyring is locked";
            break;
        case KeyringState::NoService:
        case KeyringState::Failed:
            out.state = oauth::SecretLookup::State::Failed;
            out.detail = "the desktop keyring did not answer" + (found.detail.empty() ? "" : ": " + found.detail);
            break;
        }
        return out;
    }

    bool Store(const oauth::SecretKey& key, const std::string& label, const std::string& secret,
               std::string* detail) override
    {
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
        if (stored.state == KeyringState::Found)
            return true;
        if (detail)
            *detail = stored.state == KeyringState::Locked
                          ? "the desktop keyring is locked"
                          : "the desktop keyring did not store it" + (stored.why.empty() ? "" : ": " + stored.why);
        return false;
    }

    std::string Where() const override { return "the desktop keyring"; }
    bool IsFile() const override { return false; }

private:
    static KeyringKey EntryOf(const oauth::SecretKey& key) { return {"oauth2-refresh", key.host, key.port, key.user}; }
};

}  // namespace

// A lookup told "no such entry", or "locked", has been answered: the
// keyring is there.
std::unique_ptr<oauth::SecretStore> OpenTokenStore()
{
    const KeyringState probe = WhileAnswering([] { return KeyringFind({"oauth2-refresh", "", 0, ""}).state; });
    if (probe != KeyringState::NoService)
        return std::make_unique<KeyringSecretStore>();
    const std::string path = oauth::TokenFilePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (path.empty())
        return nullptr;
    return std::make_unique<oauth::FileSecretStore>(path);
}
