/*
 * Keeps credentials in the Secret Service through libsecret, one item per account, found by the
 * attributes service (the build identifier) and account. Each read, write or delete builds an
 * Operation that runs libsecret's asynchronous calls on a private GLib main context and waits for
 * every answer in turn, under one deadline that cancels whatever is pending. The steps go in a
 * fixed order: open the service with a session, make sure the default collection is unlocked, then
 * search (unlocking locked matches once), store or delete. A timeout and an unreachable or locked
 * service become NoStorageAccess; other errors become PlatformFailure.
 */
#include "platform/credential_store_secret_service.hpp"

#include "platform/system_credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "build_config.hpp"

namespace vostrel {

namespace {

// SECRET_SCHEMA_DONT_MATCH_NAME makes searches match on the two attributes alone, not on the
// schema name; the null entry ends the attribute list.
const SecretSchema kSchema = {
    "com.vostrel.hub.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Owns the GError filled through out(); text() strips the remote D-Bus error name from the message
// before returning it.
struct Error {
  GError* e = nullptr;
  ~Error() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  std::string text() {
    if (!e) return "unknown error";
    g_dbus_error_strip_remote_error(e);
    return e->message;
  }
};

// Items returned by a search, released together.
struct ItemList {
  // Owns the list and a reference to each item; the pointers that unlocked() and locked() return
  // are borrowed and valid only while this ItemList lives.
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
  std::vector<SecretItem*> unlocked() const { return pick(false); }
  std::vector<SecretItem*> locked() const { return pick(true); }

 private:
  std::vector<SecretItem*> pick(bool locked) const {
    std::vector<SecretItem*> out;
    for (GList* l = list; l; l = l->next)
      if (static_cast<bool>(secret_item_get_locked(SECRET_ITEM(l->data))) == locked)
        out.push_back(SECRET_ITEM(l->data));
    return out;
  }
};

// The hash table stores pointers into service and account without copying them and frees nothing
// of them, so it is valid only while this object lives.
struct Attributes {
  std::string service{build::kIdentifier};
  std::string account;
  GHashTable* table;
  explicit Attributes(std::string_view a) : account(a), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// Completion callback for every call: stores a new reference to the result in the slot that wait()
// polls; the caller's GPtr releases it.
void on_done(GObject*, GAsyncResult* res, gpointer slot) {
  *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(res));
}

// One operation against the Secret Service: its own main context (pushed as
// this thread's default, so every libsecret callback lands here), its own
// connection and a deadline after which everything pending is cancelled.
class Operation {
 public:
  // The context is made this thread's default before any call, so callbacks are dispatched only
  // when wait() iterates it. The timer fires once after options.timeout milliseconds and cancels
  // the one cancellable shared by every call, so the deadline covers the whole operation, not each
  // call.
  explicit Operation(const SecretServiceOptions& options)
      : options_(options), ctx_(g_main_context_new()), cancel_(g_cancellable_new()) {
    g_main_context_push_thread_default(ctx_);
    timer_ = g_timeout_source_new(static_cast<guint>(options.timeout.count()));
    g_source_set_callback(
        timer_,
        [](gpointer self) -> gboolean {
          auto* op = static_cast<Operation*>(self);
          op->timed_out_ = true;
          g_cancellable_cancel(op->cancel_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_, ctx_);
  }

  // The service is released first, and the context is drained, popped and unreferenced last; the
  // pop must happen on the thread that pushed it.
  ~Operation() {
    service_.reset();
    g_source_destroy(timer_);
    g_source_unref(timer_);
    g_object_unref(cancel_);
    // Let idle callbacks of the objects just released run before the context goes.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  GCancellable* cancellable() const { return cancel_; }

  // Iterates the private context until the pending call has answered. After the
  // deadline the call is cancelled, and GIO answers a cancelled call promptly.
  GAsyncResult* wait(GAsyncResult*& slot) {
    while (!slot) g_main_context_iteration(ctx_, TRUE);
    return slot;
  }

  // A timeout wins over whatever error the cancelled call reported, so the caller sees the
  // deadline rather than a cancellation message.
  CredentialError failure(Error& err) {
    if (timed_out_)
      return CredentialError::no_storage_access(
          fmt::format("the Secret Service did not answer within {} ms", options_.timeout.count()));
    if (unreachable(err.e)) return CredentialError::no_storage_access(err.text());
    return CredentialError::platform_failure(err.text());
  }

  // A fresh service proxy with a session for transferring secrets. GDBus keeps
  // the session bus connection only while something uses it, so a bus that
  // went away is looked up again by the next operation.
  CredentialResult<void> open() {
    Error err;
    GAsyncResult* res = nullptr;
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancel_, on_done, &res);
    GPtr<GAsyncResult> r(wait(res));
    // A null service means the open failed; unavailable() turns any such error into a
    // storage-access error.
    service_.reset(secret_service_open_finish(r.get(), err.out()));
    if (!service_) return std::unexpected(unavailable(err));
    return {};
  }

  // A locked default collection answers lookups with nothing and refuses
  // writes: find that out first, and try to unlock it (the user may be asked).
  CredentialResult<void> ensure_default_unlocked() {
    Error err;
    GAsyncResult* res = nullptr;
    secret_collection_for_alias(service_.get(), "default", SECRET_COLLECTION_NONE, cancel_, on_done, &res);
    GPtr<GAsyncResult> r(wait(res));
    GPtr<SecretCollection> collection(secret_collection_for_alias_finish(r.get(), err.out()));
    if (err.e) return std::unexpected(failure(err));
    // No collection behind the alias, or an unlocked one, needs nothing more.
    if (!collection || !secret_collection_get_locked(collection.get())) return {};
    // A one-element list on the stack, only read by unlock, so nothing is freed here.
    GList one{collection.get(), nullptr, nullptr};
    return unlock(&one);
  }

  CredentialResult<void> unlock(GList* objects) {
    Error err;
    GAsyncResult* res = nullptr;
    secret_service_unlock(service_.get(), objects, cancel_, on_done, &res);
    GPtr<GAsyncResult> r(wait(res));
    GList* unlocked = nullptr;
    gint count = secret_service_unlock_finish(service_.get(), r.get(), &unlocked, err.out());
    g_list_free_full(unlocked, g_object_unref);
    // Any unlock error before the deadline is reported as a locked keyring; after it, failure()
    // reports the timeout.
    if (err.e && !timed_out_) return std::unexpected(locked_error());
    if (err.e) return std::unexpected(failure(err));
    // Fewer unlocked than asked, such as 0 of 1 when the user dismisses the prompt, means still
    // locked.
    if (count < static_cast<gint>(g_list_length(objects))) return std::unexpected(locked_error());
    return {};
  }

  CredentialResult<void> search(const Attributes& attrs, SecretSearchFlags flags, ItemList& out) {
    Error err;
    GAsyncResult* res = nullptr;
    // SECRET_SEARCH_ALL returns every match rather than the first, so read_entry can report
    // duplicates as ambiguous.
    secret_service_search(service_.get(), &kSchema, attrs.table,
                          static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), cancel_, on_done, &res);
    GPtr<GAsyncResult> r(wait(res));
    out.list = secret_service_search_finish(service_.get(), r.get(), err.out());
    if (err.e) return std::unexpected(failure(err));
    return {};
  }

  // The matching items once every match is unlocked (one unlock attempt).
  CredentialResult<void> search_unlocked(const Attributes& attrs, SecretSearchFlags flags, ItemList& out) {
    // Locked matches get one unlock call together; the search then runs again, any match still
    // locked fails, and the swap hands the new list to out while again frees the old one.
    if (auto s = search(attrs, flags, out); !s) return s;
    auto locked = out.locked();
    if (locked.empty()) return {};
    GList* objects = nullptr;
    for (auto* item : locked) objects = g_list_append(objects, item);
    auto unlocked = unlock(objects);
    g_list_free(objects);
    if (!unlocked) return unlocked;
    ItemList again;
    if (auto s = search(attrs, flags, again); !s) return s;
    if (!again.locked().empty()) return std::unexpected(locked_error());
    std::swap(out.list, again.list);
    return {};
  }

  CredentialResult<void> store(const Attributes& attrs, std::string_view secret) {
    Error err;
    GAsyncResult* res = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The item's label is the same target text used for the Windows entry.
    auto label = CredentialStore::target(attrs.account);
    secret_service_store(service_.get(), &kSchema, attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                         cancel_, on_done, &res);
    secret_value_unref(value);
    GPtr<GAsyncResult> r(wait(res));
    if (!secret_service_store_finish(service_.get(), r.get(), err.out())) {
      // A write refused because the collection is locked is reported like a failed unlock.
      if (g_error_matches(err.e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return std::unexpected(locked_error());
      return std::unexpected(failure(err));
    }
    return {};
  }

  CredentialResult<void> remove(SecretItem* item) {
    Error err;
    GAsyncResult* res = nullptr;
    secret_item_delete(item, cancel_, on_done, &res);
    GPtr<GAsyncResult> r(wait(res));
    if (!secret_item_delete_finish(item, r.get(), err.out())) return std::unexpected(failure(err));
    return {};
  }

 private:
  // G_IO_ERROR covers socket, connection and cancellation errors; a locked Secret Service also
  // counts as no access, and only the listed D-Bus codes count as an unreachable service.
  static bool unreachable(const GError* e) {
    if (!e) return false;
    if (e->domain == G_IO_ERROR) return true;  // socket, connection and cancellation troubles
    if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
    if (e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NOT_SUPPORTED:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_FAILED:
        return true;
      default:
        return false;
    }
  }

  // Before a session exists everything means "not reachable".
  CredentialError unavailable(Error& err) {
    // Before a session exists, every error is a storage-access error, and a timeout still gets the
    // deadline message through failure().
    if (timed_out_) return failure(err);
    return CredentialError::no_storage_access(err.text());
  }

  static CredentialError locked_error() {
    return CredentialError::no_storage_access("the keyring is locked and could not be unlocked");
  }

  // Borrowed from the store; each Operation lives only inside one store method, so the reference
  // outlives it.
  const SecretServiceOptions& options_;
  GMainContext* ctx_;
  GCancellable* cancel_;
  GSource* timer_ = nullptr;
  bool timed_out_ = false;
  GPtr<SecretService> service_;
};

}  // namespace

SecretServiceStore::SecretServiceStore(SecretServiceOptions options) : options_(std::move(options)) {}

// SECRET_SEARCH_LOAD_SECRETS brings the secrets with the search, so secret_item_get_secret needs
// no further call.
CredentialResult<std::string> SecretServiceStore::read_entry(std::string_view account) {
  Operation op(options_);
  if (auto ok = op.open(); !ok) return std::unexpected(ok.error());
  if (auto ok = op.ensure_default_unlocked(); !ok) return std::unexpected(ok.error());
  Attributes attrs(account);
  ItemList items;
  if (auto ok = op.search_unlocked(attrs, SECRET_SEARCH_LOAD_SECRETS, items); !ok) return std::unexpected(ok.error());
  auto found = items.unlocked();
  if (found.empty()) return std::unexpected(CredentialError::no_entry());
  // Two or more matches fail with Ambiguous, listing their D-Bus object paths separated by commas.
  if (found.size() > 1) {
    std::string which;
    for (auto* item : found) {
      if (!which.empty()) which += ", ";
      which += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    }
    return std::unexpected(CredentialError::ambiguous(found.size(), which));
  }
  // The value is released after its len bytes are copied; len rather than a terminator bounds the
  // copy.
  SecretValue* value = secret_item_get_secret(found.front());
  if (!value) return std::unexpected(CredentialError::platform_failure("the Secret Service sent no secret"));
  gsize len = 0;
  const gchar* bytes = secret_value_get(value, &len);
  std::string secret(bytes, len);
  secret_value_unref(value);
  return secret;
}

CredentialResult<void> SecretServiceStore::write_entry(std::string_view account, std::string_view secret) {
  Operation op(options_);
  if (auto ok = op.open(); !ok) return ok;
  if (auto ok = op.ensure_default_unlocked(); !ok) return ok;
  return op.store(Attributes(account), secret);
}

// Every unlocked match is deleted in turn; the first failure stops the loop, and items deleted
// before it stay deleted.
CredentialResult<void> SecretServiceStore::delete_entry(std::string_view account) {
  Operation op(options_);
  if (auto ok = op.open(); !ok) return ok;
  if (auto ok = op.ensure_default_unlocked(); !ok) return ok;
  Attributes attrs(account);
  ItemList items;
  if (auto ok = op.search_unlocked(attrs, SECRET_SEARCH_NONE, items); !ok) return ok;
  auto found = items.unlocked();
  if (found.empty()) return std::unexpected(CredentialError::no_entry());
  for (auto* item : found)
    if (auto ok = op.remove(item); !ok) return ok;
  return {};
}

// The system backend for this platform, with default options; credential_store() calls it on first
// use.
std::shared_ptr<CredentialStore> make_system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace vostrel
