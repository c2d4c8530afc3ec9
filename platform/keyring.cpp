#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <atomic>
#include <memory>

namespace plat {

namespace {

// A local daemon answers in milliseconds; the limit only has to outlast a loaded machine.
constexpr gint64 kCallLimitUs = 10 * G_USEC_PER_SEC;
// After a cancel the call reports back at once; past this it is left behind.
constexpr gint64 kCancelGraceUs = 2 * G_USEC_PER_SEC;
// How long a keyring that ran out of time is left alone.
constexpr gint64 kQuietAfterTimeoutUs = 60 * G_USEC_PER_SEC;

std::atomic<gint64> g_quietUntil{0};

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.zelvane.Ferrow.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"host", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// Where one asynchronous call reports; kept on the heap so that a call left behind after its
// grace period still has somewhere harmless to write.
struct Pending {
  GAsyncResult* result = nullptr;
};

void OnDone(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

constexpr int kDrainIterations = 1000;

gboolean OnLimit(gpointer data) {
  g_cancellable_cancel(G_CANCELLABLE(data));
  return G_SOURCE_REMOVE;
}

// One bounded keyring operation: its calls run on a private main context (so nothing of the
// program's own loop runs meanwhile) against one deadline, and are cancelled when it passes.
class Operation {
 public:
  Operation()
      : context_(g_main_context_new()),
        cancel_(g_cancellable_new()),
        deadline_(g_get_monotonic_time() + kCallLimitUs) {
    g_main_context_push_thread_default(context_);
    GSource* limit = g_timeout_source_new(static_cast<guint>(kCallLimitUs / 1000));
    g_source_set_callback(limit, OnLimit, cancel_.get(), nullptr);
    g_source_attach(limit, context_);
    g_source_unref(limit);
  }
  ~Operation() {
    // GDBus queues its clean-up (idle sources) on this context after a call reports: they
    // run now, or they and what they free would go with the context unrun (bounded: a source
    // that keeps itself alive cannot hold the caller).
    if (!abandoned_)
      for (int i = 0; i < kDrainIterations && g_main_context_iteration(context_, FALSE); ++i) {
      }
    g_main_context_pop_thread_default(context_);
    // A call that never reported still holds the context; it is left to it.
    if (!abandoned_) g_main_context_unref(context_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  GCancellable* Cancellable() const { return cancel_.get(); }
  GAsyncReadyCallback Callback() const { return OnDone; }

  // A fresh place for the next call to report to.
  gpointer Start() {
    pending_ = new Pending;
    return pending_;
  }

  // Runs the context until the call started last reports; its result (owned), or null when it
  // was left behind.
  GAsyncResult* Wait() {
    Pending* p = pending_;
    pending_ = nullptr;
    gint64 giveUp = 0;
    while (p->result == nullptr) {
      if (g_cancellable_is_cancelled(cancel_.get()) && giveUp == 0)
        giveUp = g_get_monotonic_time() + kCancelGraceUs;
      if (giveUp != 0 && g_get_monotonic_time() >= giveUp) {
        abandoned_ = true;  // p stays allocated for the call that may still report
        return nullptr;
      }
      // Before the limit its timeout source wakes the loop; after it, look in now and then.
      if (giveUp == 0)
        g_main_context_iteration(context_, TRUE);
      else if (!g_main_context_iteration(context_, FALSE))
        g_usleep(1000);
    }
    GAsyncResult* result = p->result;
    delete p;
    return result;
  }

  bool TimedOut() const {
    return g_cancellable_is_cancelled(cancel_.get()) || g_get_monotonic_time() >= deadline_;
  }

 private:
  GMainContext* context_;
  GPtr<GCancellable> cancel_;
  gint64 deadline_;
  Pending* pending_ = nullptr;
  bool abandoned_ = false;
};

bool IsAbsent(const GError* e) {
  return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
         // No session bus to ask at all.
         (e->domain == G_IO_ERROR && e->code != G_IO_ERROR_CANCELLED);
}

// Turns a failed call into kUnavailable with its reason.
KeyringResult Failed(const Operation& op, const GError* e, std::string* why) {
  std::string text;
  if (op.TimedOut()) {
    g_quietUntil = g_get_monotonic_time() + kQuietAfterTimeoutUs;
    text = "the keyring did not answer in time";
  } else if (e != nullptr && IsAbsent(e)) {
    text = "no keyring is running";
  } else {
    text = std::string("the keyring failed: ") + (e != nullptr ? e->message : "no answer");
  }
  if (why != nullptr) *why = text;
  return KeyringResult::kUnavailable;
}

KeyringResult Unavailable(const char* text, std::string* why) {
  if (why != nullptr) *why = text;
  return KeyringResult::kUnavailable;
}

// Without an address or the per-user bus socket GLib would try to start a bus of its own
// (dbus-launch), which would outlive the program: no session bus means no keyring.
bool HasSessionBus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return exists;
}

// The service with an open session, once its default collection is known to be unlocked;
// null with *result and *why set otherwise.
GPtr<SecretService> OpenUnlocked(Operation& op, KeyringResult* result, std::string* why) {
  if (g_get_monotonic_time() < g_quietUntil) {
    *result = Unavailable("the keyring did not answer in time", why);
    return nullptr;
  }
  if (!HasSessionBus()) {
    *result = Unavailable("no keyring is running", why);
    return nullptr;
  }
  GError* raw = nullptr;
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, op.Cancellable(),
                      op.Callback(), op.Start());
  GPtr<GAsyncResult> opened(op.Wait());
  GPtr<SecretService> service(opened ? secret_service_open_finish(opened.get(), &raw) : nullptr);
  ErrorPtr error(raw);
  if (!service) {
    *result = Failed(op, error.get(), why);
    return nullptr;
  }
  secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                              op.Cancellable(), op.Callback(), op.Start());
  GPtr<GAsyncResult> found(op.Wait());
  GPtr<SecretCollection> collection(found ? secret_collection_for_alias_finish(found.get(), &raw)
                                          : nullptr);
  error.reset(raw);
  if (!collection) {
    if (error || !found) {
      *result = Failed(op, error.get(), why);
    } else {
      *result = Unavailable("the keyring has no default collection", why);
    }
    return nullptr;
  }
  // Unlocking would ask the user; a locked keyring is simply not used.
  if (secret_collection_get_locked(collection.get())) {
    *result = Unavailable("the keyring is locked", why);
    return nullptr;
  }
  return service;
}

TablePtr Attributes(const KeyringKey* key, const std::string& profile) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("profile"), g_strdup(profile.c_str()));
  if (key != nullptr) {
    g_hash_table_insert(t, g_strdup("host"), g_strdup(key->host.c_str()));
    g_hash_table_insert(t, g_strdup("user"), g_strdup(key->user.c_str()));
  }
  return TablePtr(t);
}

KeyringResult Clear(const KeyringKey* key, const std::string& profile, std::string* why) {
  Operation op;
  KeyringResult result = KeyringResult::kOk;
  GPtr<SecretService> service = OpenUnlocked(op, &result, why);
  if (!service) return result;
  TablePtr attributes = Attributes(key, profile);
  secret_service_clear(service.get(), Schema(), attributes.get(), op.Cancellable(), op.Callback(),
                       op.Start());
  GPtr<GAsyncResult> done(op.Wait());
  GError* raw = nullptr;
  if (done) secret_service_clear_finish(service.get(), done.get(), &raw);
  ErrorPtr error(raw);
  // A false result without an error means there was nothing to remove.
  if (!done || error) return Failed(op, error.get(), why);
  return KeyringResult::kOk;
}

}  // namespace

KeyringResult KeyringStore(const KeyringKey& key, std::string_view label, std::string_view secret,
                           std::string* why) {
  Operation op;
  KeyringResult result = KeyringResult::kOk;
  GPtr<SecretService> service = OpenUnlocked(op, &result, why);
  if (!service) return result;
  TablePtr attributes = Attributes(&key, key.profile);
  const std::string labelText(label);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  secret_service_store(service.get(), Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                       labelText.c_str(), value, op.Cancellable(), op.Callback(), op.Start());
  secret_value_unref(value);
  GPtr<GAsyncResult> done(op.Wait());
  GError* raw = nullptr;
  const bool stored = done && secret_service_store_finish(service.get(), done.get(), &raw);
  ErrorPtr error(raw);
  if (!stored) return Failed(op, error.get(), why);
  return KeyringResult::kOk;
}

KeyringResult KeyringLookup(const KeyringKey& key, std::string* secret, std::string* why) {
  Operation op;
  KeyringResult result = KeyringResult::kOk;
  GPtr<SecretService> service = OpenUnlocked(op, &result, why);
  if (!service) return result;
  TablePtr attributes = Attributes(&key, key.profile);
  // No SECRET_SEARCH_UNLOCK: a locked item is reported, never unlocked with a prompt.
  secret_service_search(
      service.get(), Schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      op.Cancellable(), op.Callback(), op.Start());
  GPtr<GAsyncResult> done(op.Wait());
  GError* raw = nullptr;
  GList* items = done ? secret_service_search_finish(service.get(), done.get(), &raw) : nullptr;
  ErrorPtr error(raw);
  if (!done || error) return Failed(op, error.get(), why);
  result = KeyringResult::kNotFound;
  bool locked = false;
  for (GList* i = items; i != nullptr; i = i->next) {
    SecretItem* item = SECRET_ITEM(i->data);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      locked = locked || secret_item_get_locked(item);
      continue;
    }
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    secret->assign(text, length);
    secret_value_unref(value);
    result = KeyringResult::kOk;
    break;
  }
  g_list_free_full(items, g_object_unref);
  if (result == KeyringResult::kNotFound && locked)
    return Unavailable("the keyring is locked", why);
  return result;
}

KeyringResult KeyringClear(const KeyringKey& key, std::string* why) {
  return Clear(&key, key.profile, why);
}

KeyringResult KeyringClearProfile(const std::string& profile, std::string* why) {
  return Clear(nullptr, profile, why);
}

}  // namespace plat
