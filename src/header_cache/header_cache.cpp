#include "header_cache/header_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/locale_text.h"
#include "platform/sjis.h"

namespace {

constexpr int kSchemaVersion = 1;
// Another copy's batch takes milliseconds; a lock held longer is a copy
// that holds it for good, and the window must not freeze waiting on it.
constexpr int kBusyMs = 500;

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

// Problems are shown in a pane, so they are Shift_JIS: file names and the
// system's reasons come in the locale's encoding, SQLite's texts in UTF-8.
std::string FileProblem(const std::string& path, int error)
{
    return LocaleToSjis(path) + ": " + SystemErrorText(error);
}

bool MakeFolders(const std::string& path, std::string& why)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            why = FileProblem(folder, errno);
            return false;
        }
    }
    return true;
}

// Only damage to the file itself is worth deleting it for: a lock or a
// failing disk says nothing about what the file holds.
bool Corrupt(int rc)
{
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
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

int HeaderCache::Exec(const char* sql)
{
    return db_ ? sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE;
}

HeaderCache::Failure HeaderCache::OpenOnce(const std::string& path, std::string& why)
{
    // Made here first so that the file is the user's alone from the start.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = FileProblem(path, errno);
        return Failure::Unusable;
    }
    ::close(fd);
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db_, kBusyMs);
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxBytes + kMaxLines));
        // A cache lost in a crash is found by the check below and made anew,
        // so it is not worth a disk flush per sweep.
        rc = Exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK)
            rc = Exec("PRAGMA synchronous=OFF");
    }
    int version = -1;
    std::string check;
    if (rc == SQLITE_OK) {
        Statement v(db_, "PRAGMA user_version");
        rc = v.ok() ? sqlite3_step(v.get()) : sqlite3_errcode(db_);
        if (rc == SQLITE_ROW) {
            version = sqlite3_column_int(v.get(), 0);
            rc = SQLITE_OK;
        }
    }
    if (rc == SQLITE_OK) {
        Statement q(db_, "PRAGMA quick_check(1)");
        rc = q.ok() ? sqlite3_step(q.get()) : sqlite3_errcode(db_);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(q.get(), 0);
            check = text ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
    }
    if (rc == SQLITE_OK && (check != "ok" || (version != 0 && version != kSchemaVersion))) {
        why = check != "ok" ? "integrity check: " + Utf8ToSjis(check.substr(0, 200)) : "unknown schema version";
        sqlite3_close(db_);
        db_ = nullptr;
        return Failure::Corrupt;
    }
    // Also a probe: a copy that holds the write lock for good is found here,
    // before the sweep counts on the cache.
    if (rc == SQLITE_OK)
        rc = Exec("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK && version == 0) {
        rc = Exec(kSchema);
        if (rc == SQLITE_OK)
            rc = Exec("PRAGMA user_version=1");
    }
    if (rc == SQLITE_OK)
        rc = Exec("COMMIT");
    if (rc != SQLITE_OK) {
        why = db_ ? Utf8ToSjis(sqlite3_errmsg(db_)) : "out of memory";
        sqlite3_close(db_);  // rolls back what was begun
        db_ = nullptr;
        return Corrupt(rc) ? Failure::Corrupt : Failure::Unusable;
    }
    return Failure::None;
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
    Failure failure = OpenOnce(path, why);
    if (failure == Failure::None)
        return true;
    problems_.push_back(why);
    if (failure != Failure::Corrupt)
        return false;
    RemoveFiles(path);
    if (OpenOnce(path, why) == Failure::None)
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

void HeaderCache::Broken(int rc)
{
    problems_.push_back(Utf8ToSjis(sqlite3_errmsg(db_)));
    pending_.clear();
    pendingBytes_ = 0;
    Finalize();
    sqlite3_close_v2(db_);  // rolls back an open transaction
    db_ = nullptr;
    if (Corrupt(rc))
        RemoveFiles(path_);  // made anew by the next sweep
}

// One short transaction for the whole batch: the lock is held for the
// inserts alone, never across a wait on the server. False when the cache
// had to be closed.
bool HeaderCache::WritePending()
{
    if (!db_)
        return false;
    if (pending_.empty())
        return true;
    int rc = Exec("BEGIN IMMEDIATE");
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // Another copy is writing. The batch is only a saving for the next
        // sweep: drop it and keep reading, so a sweep that counts on its
        // cached headers (sent ahead, no TOP was queued for them) goes on.
        pending_.clear();
        pendingBytes_ = 0;
        return true;
    }
    if (rc != SQLITE_OK)
        return Broken(rc), false;
    {
        Statement s(kept_[2], db_, "INSERT OR REPLACE INTO headers (host, port, user, uid, lines) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!s.ok())
            return Broken(sqlite3_errcode(db_)), false;
        for (const Pending& p : pending_) {
            s.BindAccount(p.account, p.uid);
            sqlite3_bind_blob(s.get(), 5, p.joined.data(), static_cast<int>(p.joined.size()), SQLITE_STATIC);
            rc = sqlite3_step(s.get());
            if (rc != SQLITE_DONE)
                return Broken(rc), false;
            sqlite3_reset(s.get());
        }
    }
    rc = Exec("COMMIT");
    if (rc != SQLITE_OK)
        return Broken(rc), false;
    pending_.clear();
    pendingBytes_ = 0;
    return true;
}

bool HeaderCache::Contains(const HeaderCacheAccount& account, const std::string& uid)
{
    if (!WritePending())
        return false;
    Statement s(kept_[0], db_, "SELECT length(lines) FROM headers WHERE host=?1 AND port=?2 AND user=?3 AND uid=?4");
    if (!s.ok())
        return Broken(sqlite3_errcode(db_)), false;
    s.BindAccount(account, uid);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW)
        return static_cast<std::size_t>(sqlite3_column_int64(s.get(), 0)) <= kMaxBytes + kMaxLines;
    if (rc != SQLITE_DONE)
        Broken(rc);
    return false;
}

std::optional<std::vector<std::string>> HeaderCache::Find(const HeaderCacheAccount& account, const std::string& uid)
{
    if (!WritePending())
        return std::nullopt;
    Statement s(kept_[1], db_, "SELECT lines FROM headers WHERE host=?1 AND port=?2 AND user=?3 AND uid=?4");
    if (!s.ok()) {
        Broken(sqlite3_errcode(db_));
        return std::nullopt;
    }
    s.BindAccount(account, uid);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            Broken(rc);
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
    if (!db_)
        return;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += lines[i];
    }
    // Find would not use it, and the database would refuse it.
    if (lines.size() > kMaxLines || joined.size() > kMaxBytes + kMaxLines)
        return;
    pendingBytes_ += joined.size() + uid.size();
    pending_.push_back({account, uid, std::move(joined)});
    if (pending_.size() >= kStoresPerBatch || pendingBytes_ >= kBatchBytes)
        WritePending();
}

void HeaderCache::Forget(const HeaderCacheAccount& account, const std::string& uid)
{
    if (!WritePending())
        return;
    Statement s(kept_[3], db_, "DELETE FROM headers WHERE host=?1 AND port=?2 AND user=?3 AND uid=?4");
    if (!s.ok())
        return Broken(sqlite3_errcode(db_));
    s.BindAccount(account, uid);
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_DONE)
        Broken(rc);
}

void HeaderCache::KeepOnly(const HeaderCacheAccount& account, const std::set<std::string>& ids)
{
    if (!WritePending())
        return;
    int rc = Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return Broken(rc);
    std::vector<std::string> gone;
    {
        Statement s(db_, "SELECT uid FROM headers WHERE host=?1 AND port=?2 AND user=?3");
        if (!s.ok())
            return Broken(sqlite3_errcode(db_));
        s.BindAccount(account, std::string());
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const char* uid = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            const std::string id = uid ? std::string(uid, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0))) : "";
            if (!ids.count(id))
                gone.push_back(id);
        }
        if (rc != SQLITE_DONE)
            return Broken(rc);
    }
    for (const std::string& id : gone)
        Forget(account, id);
    if (!db_)
        return;
    rc = Exec("COMMIT");
    if (rc != SQLITE_OK)
        Broken(rc);
}

void HeaderCache::Close()
{
    WritePending();
    Finalize();
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}
