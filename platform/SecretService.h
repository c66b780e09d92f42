#pragma once

#include <string>

namespace vorn::platform {

enum class SecretLookup
{
    Found,
    Missing,    // the keyring answered and holds no such secret
    Unavailable // no keyring answered in time (no session bus, no Secret Service, a prompt)
};

// POSIX only: a secret of this program in the desktop's keyring (the
// freedesktop Secret Service), named by a key. The calls block for up to a
// few seconds, so they belong off the window's thread; once the keyring has
// not answered, every later call of the process fails at once.
SecretLookup lookupSecret(const std::string& key, std::string& value);
// Stores it in the default collection; false when the keyring refused or
// did not answer.
bool storeSecret(const std::string& key, const std::string& label, const std::string& value);

} // namespace vorn::platform
