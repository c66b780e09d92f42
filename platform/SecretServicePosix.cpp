#include "platform/SecretService.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorn::platform {

namespace {

// The keyring may wait for the player (a prompt to unlock or create it) or
// never answer at all; a call gives up after this long and the key goes to
// the key file instead.
constexpr std::chrono::seconds kKeyringLimit{5};

// A keyring that did not answer once is not asked again by this process:
// every later call would wait out the limit as well.
std::atomic<bool> g_keyringAway{false};

// Cancels the keyring call in progress once the limit has passed.
class Deadline
{
public:
    Deadline() : m_timer([this] { cancelAtLimit(); }) {}

    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_timer.join();
        g_object_unref(m_cancellable);
    }

    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool passed() const { return g_cancellable_is_cancelled(m_cancellable); }

private:
    void cancelAtLimit()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, kKeyringLimit, [this] { return m_finished; }))
            g_cancellable_cancel(m_cancellable);
    }

    GCancellable* m_cancellable = g_cancellable_new();
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_timer;
};

const SecretSchema* launcherSchema()
{
    static const SecretSchema schema = {
        "games.vorn.Launcher",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

} // namespace

SecretLookup lookupSecret(const std::string& key, std::string& value)
{
    if (g_keyringAway)
        return SecretLookup::Unavailable;
    Deadline deadline;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(launcherSchema(), deadline.cancellable(), &error,
                                                "key", key.c_str(), nullptr);
    // No session bus, no Secret Service on it, or no answer in time.
    if (error) {
        g_error_free(error);
        g_keyringAway = true;
        return SecretLookup::Unavailable;
    }
    if (!secret)
        return SecretLookup::Missing;
    value = secret;
    secret_password_free(secret);
    return SecretLookup::Found;
}

bool storeSecret(const std::string& key, const std::string& label, const std::string& value)
{
    if (g_keyringAway)
        return false;
    Deadline deadline;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        launcherSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
        deadline.cancellable(), &error, "key", key.c_str(), nullptr);
    if (error)
        g_error_free(error);
    // A keyring that refuses (locked, the prompt dismissed) has answered.
    if (deadline.passed())
        g_keyringAway = true;
    return stored && !error;
}

} // namespace vorn::platform
