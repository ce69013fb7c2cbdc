#include "header_cache/header_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyMs = 500;                // a lock held longer counts as locked
constexpr std::size_t kWritesPerCommit = 500;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS headers ("
    " host TEXT NOT NULL, port INTEGER NOT NULL, user TEXT NOT NULL, uid TEXT NOT NULL,"
    " lines BLOB NOT NULL, PRIMARY KEY (host, port, user, uid)) WITHOUT ROWID";

// A prepared statement, kept by the connection for the next call (a sweep
// runs the same few thousands of times); reset and unbound after each use.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        ok_ = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
    }
    Statement(sqlite3_stmt*& kept, sqlite3* db, const char* sql)
    {
        if (!kept && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK)
            kept = nullptr;
        stmt_ = kept;
        ok_ = kept != nullptr;
        kept_ = &kept;
    }
    // A kept statement finalized meanwhile (the cache was discarded) is left alone.
    ~Statement()
    {
        if (!kept_) {
            sqlite3_finalize(stmt_);
        } else if (*kept_) {
            sqlite3_reset(*kept_);
            sqlite3_clear_bindings(*kept_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }
    void BindAccount(const HeaderCacheAccount& a, const std::string& uid)
    {
        sqlite3_bind_text(stmt_, 1, a.host.data(), static_cast<int>(a.host.size()), SQLITE_STATIC);
        sqlite3_bind_int(stmt_, 2, a.port);
        sqlite3_bind_text(stmt_, 3, a.user.data(), static_cast<int>(a.user.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt_, 4, uid.data(), static_cast<int>(uid.size()), SQLITE_STATIC);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
    sqlite3_stmt** kept_ = nullptr;
};

bool MakeFolders(const std::string& path, std::string& why)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            why = folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void RemoveFiles(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((path + suffix).c_str());
}

}  // namespace

HeaderCache::~HeaderCache()
{
    Close();
}

std::string HeaderCache::DefaultPath()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/sarakiyo/headers.sqlite";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/sarakiyo/headers.sqlite";
    return {};
}

bool HeaderCache::Exec(const char* sql)
{
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool HeaderCache::OpenOnce(const std::string& path, std::string& why)
{
    // Made here first so that the file is the user's alone from the start.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxBytes + kMaxLines));
    int version = -1;
    std::string check;
    // A cache lost in a crash is found by the check below and made anew, so
    // it is not worth a disk flush per sweep.
    bool ok = Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=OFF");
    if (ok) {
        Statement v(db_, "PRAGMA user_version");
        ok = v.ok() && sqlite3_step(v.get()) == SQLITE_ROW;
        if (ok)
            version = sqlite3_column_int(v.get(), 0);
    }
    if (ok) {
        Statement q(db_, "PRAGMA quick_check(1)");
        ok = q.ok() && sqlite3_step(q.get()) == SQLITE_ROW;
        if (ok) {
            const unsigned char* text = sqlite3_column_text(q.get(), 0);
            check = text ? reinterpret_cast<const char*>(text) : "";
        }
    }
    if (ok && version == 0)
        ok = Exec(kSchema) && Exec("PRAGMA user_version=1");
    if (ok && (check != "ok" || (version != 0 && version != kSchemaVersion))) {
        why = check != "ok" ? "integrity check: " + check.substr(0, 200) : "unknown schema version";
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    if (!ok) {
        why = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

bool HeaderCache::Open(const std::string& path)
{
    Close();
    path_ = path;
    std::string why;
    if (path.empty()) {
        problems_.push_back("no cache folder (neither XDG_CACHE_HOME nor HOME is set)");
        return false;
    }
    if (!MakeFolders(path, why)) {
        problems_.push_back(why);
        return false;
    }
    if (OpenOnce(path, why))
        return true;
    problems_.push_back(why);
    RemoveFiles(path);
    if (OpenOnce(path, why))
        return true;
    problems_.push_back(why);
    return false;
}

std::vector<std::string> HeaderCache::TakeProblems()
{
    std::vector<std::string> out;
    out.swap(problems_);
    return out;
}

void HeaderCache::Finalize()
{
    for (sqlite3_stmt*& s : kept_) {
        sqlite3_finalize(s);
        s = nullptr;
    }
}

void HeaderCache::Broken(const std::string& why)
{
    problems_.push_back(why);
    inTransaction_ = false;
    Finalize();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    RemoveFiles(path_);  // made anew by the next sweep
}

void HeaderCache::Begin()
{
    if (!inTransaction_ && db_) {
        if (!Exec("BEGIN IMMEDIATE"))
            return Broken(sqlite3_errmsg(db_));
        inTransaction_ = true;
    }
}

void HeaderCache::Commit()
{
    if (inTransaction_) {
        inTransaction_ = false;
        pendingWrites_ = 0;
        if (!Exec("COMMIT"))
            Broken(sqlite3_errmsg(db_));
    }
}

bool HeaderCache::Contains(const HeaderCacheAccount& account, const std::string& uid)
{
    if (!db_)
        return false;
    Statement s(kept_[0], db_, "SELECT length(lines) FROM headers WHERE host=?1 AND port=?2 AND user=?3 AND uid=?4");
    if (!s.ok())
        return Broken(sqlite3_errmsg(db_)), false;
    s.BindAccount(account, uid);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW)
        return static_cast<std::size_t>(sqlite3_column_int64(s.get(), 0)) <= kMaxBytes + kMaxLines;
    if (rc != SQLITE_DONE)
        Broken(sqlite3_errmsg(db_));
    return false;
}

std::optional<std::vector<std::string>> HeaderCache::Find(const HeaderCacheAccount& account, const std::string& uid)
{
    if (!db_)
        return std::nullopt;
    Statement s(kept_[1], db_, "SELECT lines FROM headers WHERE host=?1 AND port=?2 AND user=?3 AND uid=?4");
    if (!s.ok()) {
        Broken(sqlite3_errmsg(db_));
        return std::nullopt;
    }
    s.BindAccount(account, uid);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            Broken(sqlite3_errmsg(db_));
        return std::nullopt;
    }
    const char* data = static_cast<const char*>(sqlite3_column_blob(s.get(), 0));
    const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0));
    if (size > kMaxBytes + kMaxLines)
        return std::nullopt;
    // Lines joined by LF: a received line never holds one.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (data && start <= size) {
        const void* lf = std::memchr(data + start, '\n', size - start);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
        if (lines.size() == kMaxLines)
            return std::nullopt;
        lines.emplace_back(data + start, end - start);
        start = end + 1;
    }
    return lines;
}

void HeaderCache::Store(const HeaderCacheAccount& account, const std::string& uid, const std::vector<std::string>& lines)
{
    Begin();
    if (!db_)
        return;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += lines[i];
    }
    Statement s(kept_[2], db_, "INSERT OR REPLACE INTO headers (host, port, user, uid, lines) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!s.ok())
        return Broken(sqlite3_errmsg(db_));
    s.BindAccount(account, uid);
    sqlite3_bind_blob(s.get(), 5, joined.data(), static_cast<int>(joined.size()), SQLITE_STATIC);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        return Broken(sqlite3_errmsg(db_));
    if (++pendingWrites_ >= kWritesPerCommit)
        Commit();
}

void HeaderCache::Forget(const HeaderCacheAccount& account, const std::string& uid)
{
    Begin();
    if (!db_)
        return;
    Statement s(kept_[3], db_, "DELETE FROM headers WHERE host=?1 AND port=?2 AND user=?3 AND uid=?4");
    if (!s.ok())
        return Broken(sqlite3_errmsg(db_));
    s.BindAccount(account, uid);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        Broken(sqlite3_errmsg(db_));
}

void HeaderCache::KeepOnly(const HeaderCacheAccount& account, const std::set<std::string>& ids)
{
    Begin();
    if (!db_)
        return;
    std::vector<std::string> gone;
    {
        Statement s(db_, "SELECT uid FROM headers WHERE host=?1 AND port=?2 AND user=?3");
        if (!s.ok())
            return Broken(sqlite3_errmsg(db_));
        s.BindAccount(account, std::string());
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const char* uid = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            const std::string id = uid ? std::string(uid, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0))) : "";
            if (!ids.count(id))
                gone.push_back(id);
        }
        if (rc != SQLITE_DONE)
            return Broken(sqlite3_errmsg(db_));
    }
    for (const std::string& id : gone)
        Forget(account, id);
    Commit();
}

void HeaderCache::Close()
{
    Commit();
    Finalize();
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}
