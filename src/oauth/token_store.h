#pragma once
// Where refresh tokens are kept: one secret per host, port and user. The
// store interface, and the file readable by the user alone under
// $XDG_DATA_HOME/sarakiyo/ used where no desktop keyring answers (the
// choice, and the keyring's side, are the sweep's: OpenTokenStore).
#include <memory>
#include <string>

namespace oauth {

struct SecretKey {
    std::string host;  // compared without regard to ASCII case
    int port = 0;
    std::string user;
};

// "host port user" with the host in ASCII lower case, each part
// percent-encoded: one key's text, in the file and in memory.
std::string KeyText(const SecretKey& key);

struct SecretLookup {
    enum class State { Found, Missing, Failed };
    State state = State::Missing;
    std::string secret;
    std::string detail;  // Failed: why (English, no secret in it)
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup Find(const SecretKey& key) = 0;
    // Stores secret for key, replacing the one there. False with detail when
    // it could not be stored.
    virtual bool Store(const SecretKey& key, const std::string& label, const std::string& secret,
                       std::string* detail) = 0;
    // Where the secrets go, for the user: the file's path, or the keyring.
    virtual std::string Where() const = 0;
    virtual bool IsFile() const = 0;
};

// A file of mode 0600, one line per key, replaced as a whole (a temporary
// file renamed over it), never read through a symbolic link.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(std::string path) : path_(std::move(path)) {}
    SecretLookup Find(const SecretKey& key) override;
    bool Store(const SecretKey& key, const std::string& label, const std::string& secret,
               std::string* detail) override;
    std::string Where() const override { return path_; }
    bool IsFile() const override { return true; }

private:
    std::string path_;
};

// $XDG_DATA_HOME/sarakiyo/oauth2_tokens, else
// $HOME/.local/share/sarakiyo/oauth2_tokens (relative values do not count);
// empty when neither gives a path.
std::string TokenFilePath(const char* xdgDataHome, const char* home);

}  // namespace oauth
