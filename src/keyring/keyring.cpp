/*
 * Looks up and stores secrets in the desktop keyring through libsecret's synchronous calls. A call
 * first checks the key's strings, then creates an AnswerLimit whose cancellable goes to the
 * connect step and to the search or store after it, so both share one time budget. Attributes
 * builds the same table for searching and storing, which is what lets a stored entry be found
 * again. Errors become a KeyringState and a text by asking that same AnswerLimit whether it ran
 * out, so it has to outlive the error handling.
 */
#include "keyring/keyring.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/ascii.h"

namespace {

// Every entry this program keeps: one schema, the kind telling them apart.
const SecretSchema* Schema()
{
    // Built once, on first use. Value-initialising the struct leaves the name after "user" null,
    // which is how libsecret finds the end of the attribute list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.sarakiyo.Account";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"host", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
        s.attributes[3] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// unique_ptr skips its deleter for null, so an Error can wrap the GError pointer whether or not
// the call failed.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, TableUnref>;

// Host names match without ASCII case and a trailing dot, as the settings
// file's tables do.
std::string HostForm(std::string host)
{
    // One dot goes, no more: "Mail.Example.org." is kept as "mail.example.org", while "host.."
    // keeps a dot. Entries are stored under this form, so changing it makes existing ones
    // unfindable.
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return ascii::LowerCase(host);
}

// The key's attributes; the strings live in held.
Table Attributes(const KeyringKey& key, std::string (&held)[4])
{
    held[0] = key.kind;
    held[1] = HostForm(key.host);
    held[2] = key.port ? std::to_string(*key.port) : std::string();
    held[3] = key.user;
    // This table has no destroy functions and copies nothing. The caller's held strings must stay
    // alive and unmodified for as long as the table is in use.
    Table t(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(t.get(), const_cast<char*>("kind"), held[0].data());
    g_hash_table_insert(t.get(), const_cast<char*>("host"), held[1].data());
    // Without a port the attribute is left out altogether, so a search then also matches entries
    // that have one; KeyringFind filters those out.
    if (key.port)
        g_hash_table_insert(t.get(), const_cast<char*>("port"), held[2].data());
    g_hash_table_insert(t.get(), const_cast<char*>("user"), held[3].data());
    return t;
}

bool ValidKey(const KeyringKey& key, std::string& why)
{
    for (const std::string* s : {&key.kind, &key.host, &key.user}) {
        // With the length given, a NUL byte inside the string is rejected too. The attribute table
        // holds plain C strings, which would end at that byte and name a different entry.
        if (!g_utf8_validate(s->data(), static_cast<gssize>(s->size()), nullptr)) {
            why = "the host or user name is not UTF-8";
            return false;
        }
    }
    return true;
}

// One call's time: the cancellable is cancelled when kKeyringAnswerMs has
// run out, whatever step the call is at. A keyring that holds its name and
// never answers would otherwise take the bus's 25 s per round trip.
class AnswerLimit {
public:
    AnswerLimit() : cancellable_(g_cancellable_new())
    {
        try {
            timer_ = std::thread([this] {
                std::unique_lock<std::mutex> hold(lock_);
                // The predicate keeps a spurious wake-up from counting as expiry, and returns at
                // once if the call ended before this thread began to wait.
                if (!ended_.wait_for(hold, std::chrono::milliseconds(kKeyringAnswerMs), [this] { return done_; })) {
                    // Set before cancelling, so whoever sees the cancelled error finds Expired()
                    // true. The lock is still held during the cancel, so a handler connected to
                    // the cancellable must not call Expired().
                    expired_ = true;
                    g_cancellable_cancel(cancellable_);
                }
            });
        } catch (const std::system_error&) {
            // no thread to be had: the bus's own timeout is the limit
        }
    }
    ~AnswerLimit()
    {
        {
            // Changing done_ under the lock means the timer cannot miss it between testing the
            // predicate and going to sleep.
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        ended_.notify_all();
        // The join comes before the unref and before the members go, since the timer thread uses
        // them all. No thread is joinable if starting it failed.
        if (timer_.joinable())
            timer_.join();
        g_object_unref(cancellable_);
    }
    AnswerLimit(const AnswerLimit&) = delete;
    AnswerLimit& operator=(const AnswerLimit&) = delete;

    GCancellable* Cancellable() const { return cancellable_; }
    bool Expired()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return expired_;
    }

private:
    GCancellable* cancellable_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    bool expired_ = false;
    std::thread timer_;
};

// The service is there but silent: our limit ran out, or the bus's did.
bool NoAnswer(const GError* e, AnswerLimit& limit)
{
    // A cancellation counts as silence only when the timer caused it. Otherwise neither this nor
    // NoService claims it, and StateOf gives Failed.
    if (e->domain == G_IO_ERROR)
        return e->code == G_IO_ERROR_TIMED_OUT || (e->code == G_IO_ERROR_CANCELLED && limit.Expired());
    return e->domain == G_DBUS_ERROR &&
           (e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_TIMEOUT || e->code == G_DBUS_ERROR_TIMED_OUT);
}

// A bus that is not there, or has no keyring on it and none to start.
bool NoService(const GError* e)
{
    if (e->domain == G_IO_ERROR)
        return e->code != G_IO_ERROR_CANCELLED && e->code != G_IO_ERROR_TIMED_OUT;
    if (e->domain != G_DBUS_ERROR)
        return false;
    switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_NOT_SUPPORTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    // Other bus errors, such as G_DBUS_ERROR_ACCESS_DENIED, do not show that the service is
    // absent; StateOf turns them into Failed.
    default:
        return false;
    }
}

// e must not be null. NoAnswer and NoService claim no code in common, so a timeout is not mistaken
// for a missing service.
KeyringState StateOf(const GError* e, AnswerLimit& limit)
{
    if (NoAnswer(e, limit))
        return KeyringState::NoAnswer;
    if (NoService(e))
        return KeyringState::NoService;
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
        return KeyringState::Locked;
    return KeyringState::Failed;
}

std::string Message(const GError* e, AnswerLimit& limit)
{
    // With 10000 ms the text reads "no answer within 10 s"; the division drops any part of a
    // second. A null e gives an empty text.
    if (e && NoAnswer(e, limit))
        return "no answer within " + std::to_string(kKeyringAnswerMs / 1000) + " s";
    return e && e->message ? e->message : "";
}

// The service, or the reason there is none.
std::unique_ptr<SecretService, ObjectUnref> Service(AnswerLimit& limit, KeyringState& state, std::string& detail)
{
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.Cancellable(), &raw);
    Error error(raw);
    // state and detail are written only on failure; after a successful connection the callers
    // still hold their initial Failed.
    if (!service) {
        // Whatever else stops the connection, no keyring can be reached.
        state = error && NoAnswer(error.get(), limit) ? KeyringState::NoAnswer : KeyringState::NoService;
        detail = Message(error.get(), limit);
    }
    return std::unique_ptr<SecretService, ObjectUnref>(service);
}

}  // namespace

KeyringLookup KeyringFind(const KeyringKey& key)
{
    KeyringLookup out;
    if (!ValidKey(key, out.detail))
        return out;
    AnswerLimit limit;
    const auto service = Service(limit, out.state, out.detail);
    if (!service)
        return out;
    std::string held[4];
    const Table attributes = Attributes(key, held);
    GError* raw = nullptr;
    // No unlocking: a prompt could wait for ever, and a locked keyring is
    // the user's to open.
    GList* items = secret_service_search_sync(service.get(), Schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              limit.Cancellable(), &raw);
    Error error(raw);
    // The error is tested rather than the list, because a search that matches nothing also returns
    // a null list.
    if (error) {
        out.state = StateOf(error.get(), limit);
        out.detail = Message(error.get(), limit);
        return out;
    }
    bool locked = false, found = false;
    for (GList* l = items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        // The search matches a subset of the attributes: an entry for one
        // port is not the entry for all of them.
        const Table itemAttributes(secret_item_get_attributes(item));
        // For a key without port, an entry with port "993" gives true != false and is skipped.
        // Doing this before the lock test keeps another port's locked entry from being reported as
        // Locked.
        if ((g_hash_table_lookup(itemAttributes.get(), "port") != nullptr) != key.port.has_value())
            continue;
        // The search goes on past a locked entry, since a later match may be unlocked and
        // readable.
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value)
            continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copied before the unref, as the bytes belong to value. The explicit length keeps NUL
        // bytes inside a secret.
        out.secret.assign(bytes, length);
        secret_value_unref(value);
        found = true;
        break;
    }
    g_list_free_full(items, g_object_unref);
    // A readable entry wins over a locked one seen earlier.
    out.state = found ? KeyringState::Found : locked ? KeyringState::Locked : KeyringState::Missing;
    if (!found && !locked)
        out.detail.clear();
    return out;
}

KeyringState KeyringStore(const KeyringKey& key, const std::string& label, const std::string& secret,
                          std::string* detail)
{
    std::string why;
    KeyringState state = KeyringState::Failed;
    if (!ValidKey(key, why)) {
        if (detail)
            *detail = why;
        return state;
    }
    AnswerLimit limit;
    const auto service = Service(limit, state, why);
    if (!service) {
        if (detail)
            *detail = why;
        return state;
    }
    std::string held[4];
    const Table attributes = Attributes(key, held);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* raw = nullptr;
    const gboolean stored = secret_service_store_sync(service.get(), Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, limit.Cancellable(), &raw);
    // Released before the result is looked at, so no return path below has to do it.
    secret_value_unref(value);
    Error error(raw);
    if (stored)
        return KeyringState::Found;
    if (detail)
        *detail = Message(error.get(), limit);
    // A store that fails without an error still gives Failed, with an empty *detail.
    return error ? StateOf(error.get(), limit) : KeyringState::Failed;
}
