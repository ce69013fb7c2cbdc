#pragma once
// Module header_cache: this header is all it shows. Uses platform, and
// SQLite privately.
//
// Header lines of messages already read, keyed by account (host, port, user)
// and UIDL, so a repeat sweep fetches only new messages. No password is
// stored. Every failure of the file is handled here, and nothing here ever
// throws: a corrupt file is discarded and made anew; a file that is locked by
// another running copy, or cannot be read or written now, is left exactly as
// it is and this cache answers "not cached" until the next Open.
//
// Several programs may use one file at once: stores are gathered in memory and
// written in one short transaction per batch, so no write lock is held while
// the sweep waits on the network.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct HeaderCacheAccount {
    std::string host;
    int port = 0;
    std::string user;
};

class HeaderCache {
public:
    HeaderCache() = default;
    ~HeaderCache();
    HeaderCache(const HeaderCache&) = delete;
    HeaderCache& operator=(const HeaderCache&) = delete;

    // $XDG_CACHE_HOME/sarakiyo/headers.sqlite (an absolute XDG_CACHE_HOME
    // only), else $HOME/.cache/sarakiyo/headers.sqlite; empty when neither.
    static std::string DefaultPath();

    // Opens or creates the file (folders 0700, file 0600, WAL). False when
    // no cache can be used now (TakeProblems() tells why); the file is then
    // deleted only when it was corrupt and could not be made anew.
    bool Open(const std::string& path);
    // False also once a write found the file locked or failing: the rest of
    // the sweep does without the cache.
    bool IsOpen() const { return db_ != nullptr; }
    // Why the cache was discarded or could not be used, in order, each once
    // (Shift_JIS: SQLite's and the system's texts converted).
    std::vector<std::string> TakeProblems();

    // The header lines cached for the id, or nothing. An entry beyond the
    // reply limits of a header block is not used. Stores not yet written are
    // written first.
    std::optional<std::vector<std::string>> Find(const HeaderCacheAccount& account, const std::string& uid);
    bool Contains(const HeaderCacheAccount& account, const std::string& uid);
    void Store(const HeaderCacheAccount& account, const std::string& uid, const std::vector<std::string>& lines);
    void Forget(const HeaderCacheAccount& account, const std::string& uid);
    // Drops every entry of the account whose id is not in ids.
    void KeepOnly(const HeaderCacheAccount& account, const std::set<std::string>& ids);
    // Writes what is pending and closes; also done by the destructor.
    void Close();

    static constexpr std::size_t kMaxLines = 100000;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    // A batch is written when it holds this many stores or bytes: enough for
    // the commit to cost little beside the inserts, while a copy killed
    // mid-sweep loses at most one batch (fetched again next time) and the
    // memory held stays small.
    static constexpr std::size_t kStoresPerBatch = 100;
    static constexpr std::size_t kBatchBytes = 1u << 20;

private:
    enum class Failure { None, Unusable, Corrupt };
    struct Pending {
        HeaderCacheAccount account;
        std::string uid, joined;
    };

    Failure OpenOnce(const std::string& path, std::string& why);
    int Exec(const char* sql);
    // Closes and goes on without a cache; a corrupt file is deleted so that
    // the next Open makes it anew.
    void Broken(int rc);
    bool WritePending();
    void Finalize();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* kept_[4] = {};  // contains, find, store, forget
    std::string path_;
    std::vector<Pending> pending_;
    std::size_t pendingBytes_ = 0;
    std::vector<std::string> problems_;
};
