#include "platform/SetAside.h"

#include "platform/ReplacingMove.h"

#include <string>
#include <system_error>

namespace vorn::platform {

namespace {

std::filesystem::path::string_type setAsidePath(const PathChar* target)
{
    std::filesystem::path::string_type path = target;
    for (const char* c = kSetAsideSuffix; *c; ++c)
        path += static_cast<PathChar>(*c);
    return path;
}

} // namespace

bool isInUseError(std::uint32_t code)
{
#ifdef _WIN32
    // Replacing a loaded library or a file held open reports access denied;
    // a file held without delete sharing, a sharing or lock violation.
    constexpr std::uint32_t kAccessDenied = 5;
    constexpr std::uint32_t kLockViolation = 33;
    return code == kAccessDenied || code == kErrorSharingViolation || code == kLockViolation;
#else
    return code == kErrorSharingViolation;
#endif
}

std::uint32_t replaceSettingAside(const PathChar* source, const PathChar* target)
{
    const std::uint32_t code = replacingMove(source, target);
    if (code == 0 || !isInUseError(code))
        return code;
    const auto aside = setAsidePath(target);
    if (replacingMove(target, aside.c_str()) != 0)
        return code;
    const std::uint32_t movedIn = replacingMove(source, target);
    if (movedIn != 0)
        replacingMove(aside.c_str(), target);
    return movedIn;
}

void removeSetAside(const PathChar* target)
{
    std::error_code ignored;
    std::filesystem::remove(setAsidePath(target), ignored);
}

} // namespace vorn::platform
