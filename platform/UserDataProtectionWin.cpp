#include "platform/UserDataProtection.h"

#include <windows.h>

#include <dpapi.h>

namespace vorn::platform {

namespace {

DATA_BLOB blobOf(const std::string& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Takes the system's output and frees it.
std::string takeBlob(DATA_BLOB& blob)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

} // namespace

bool protectForUser(const std::string& data, std::string& sealed)
{
    DATA_BLOB input = blobOf(data);
    DATA_BLOB output{};
    if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output))
        return false;
    sealed = takeBlob(output);
    return true;
}

bool unprotectForUser(const std::string& sealed, std::string& data)
{
    DATA_BLOB input = blobOf(sealed);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output))
        return false;
    data = takeBlob(output);
    return true;
}

} // namespace vorn::platform
