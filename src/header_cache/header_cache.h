#pragma once
// Module header_cache: this header is all it shows. Uses platform, and
// SQLite privately.
//
// Header lines of messages already read, keyed by account (host, port, user)
// and UIDL, so a repeat sweep fetches only new messages. No password is
// stored. Every failure of the file is handled here: a cache that is
// corrupt, locked or unreadable is discarded and made anew, and a cache that
// cannot be had at all answers "not cached"; nothing here ever throws.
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
    // no cache can be used; Problems() then tells why.
    bool Open(const std::string& path);
    bool IsOpen() const { return db_ != nullptr; }
    // Why the cache was discarded or could not be used, in order, each once
    // (ASCII text of SQLite or the system).
    std::vector<std::string> TakeProblems();

    // The header lines cached for the id, or nothing. An entry beyond the
    // reply limits of a header block is not used.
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

private:
    bool OpenOnce(const std::string& path, std::string& why);
    bool Exec(const char* sql);
    void Broken(const std::string& why);  // discards the file and goes on without a cache
    void Begin();
    void Commit();
    void Finalize();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* kept_[4] = {};  // contains, find, store, forget
    std::string path_;
    bool inTransaction_ = false;
    std::size_t pendingWrites_ = 0;
    std::vector<std::string> problems_;
};
