#pragma once
// Refresh tokens in both places a start may have put them: the desktop
// keyring (kind "oauth2-refresh", one entry per host, port and user) and the
// 0600 file under $XDG_DATA_HOME/sarakiyo/. A window with a keyring and a
// timer without one must find the same token, so every lookup asks the
// keyring first and then the file, and a token is used (and a rotated one
// stored again) where it was found. New tokens go to the keyring; to the
// file only when there is no Secret Service at all: a locked or silent
// keyring stops the store, never sends it to the file.
// Keyring calls wait with the anti-freeze hook (WhileAnswering).
#include <map>
#include <string>

#include "keyring/keyring.h"
#include "oauth/token_store.h"

class TokenStores : public oauth::SecretStore {
public:
    // filePath empty: no file side ($XDG_DATA_HOME and $HOME unset).
    explicit TokenStores(const std::string& filePath) : path_(filePath), file_(filePath) {}

    // Found in the keyring, else in the file; Missing when neither holds it
    // and neither failed; Failed (detail in English) when it is nowhere
    // and the keyring (or the file) could not say.
    oauth::SecretLookup Find(const oauth::SecretKey& key) override;
    bool Store(const oauth::SecretKey& key, const std::string& label, const std::string& secret,
               std::string* detail) override;
    // Where the last token found or stored is: the file's path, or "the
    // desktop keyring".
    std::string Where() const override;
    bool IsFile() const override { return lastInFile_; }

    // The last Find ended Failed.
    bool FindFailed() const { return findFailed_; }
    // What the keyring said to the last call that asked it.
    KeyringState Keyring() const { return keyring_; }
    const std::string& FilePath() const { return path_; }
    // Where a new token would go, asked before it exists (--authorize asks
    // before the browser): Found for the keyring, NoService for the file,
    // any other state for a keyring that cannot take it.
    KeyringState Probe();

private:
    std::string path_;
    oauth::FileSecretStore file_;
    std::map<std::string, bool> foundInFile_;  // by key text
    KeyringState keyring_ = KeyringState::Missing;
    bool lastInFile_ = false;
    bool findFailed_ = false;
};

// The keyring's failure in English for a detail ("the desktop keyring is
// locked", "... does not answer ..."); empty for Found, Missing, NoService.
std::string KeyringFailureDetail(KeyringState state, const std::string& reason);
