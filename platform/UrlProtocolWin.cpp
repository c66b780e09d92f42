#include "platform/UrlProtocol.h"

#include <windows.h>

namespace vorn::platform {

namespace {

// A null name writes the key's default value.
bool setString(const std::wstring& key, const wchar_t* name, const std::wstring& data)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return false;
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const bool written =
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       bytes) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return written;
}

} // namespace

std::string registerUrlProtocol(const std::string& scheme,
                                const std::filesystem::path::value_type* executable)
{
    const std::wstring key = L"Software\\Classes\\" + std::filesystem::u8path(scheme).native();
    const std::wstring quoted =
        L"\"" + std::filesystem::path(executable).make_preferred().native() + L"\"";
    const bool written = setString(key, nullptr, L"URL:Launcher Protocol") &&
                         setString(key, L"URL Protocol", L"") &&
                         setString(key + L"\\DefaultIcon", nullptr, quoted + L",0") &&
                         setString(key + L"\\shell\\open\\command", nullptr, quoted + L" \"%1\"");
    return written ? std::string() : "the registry keys cannot be written";
}

} // namespace vorn::platform
