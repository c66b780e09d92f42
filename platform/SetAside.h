#pragma once

#include <cstdint>
#include <filesystem>

namespace vorn::platform {

using PathChar = std::filesystem::path::value_type;

// What a file set aside by replaceSettingAside is called: its own name with
// this suffix.
constexpr char kSetAsideSuffix[] = ".old";

// Moves source over target like replacingMove. Windows refuses to replace a
// file that is in use (a library that a running program has loaded, a file
// held open), yet lets it be renamed: such a target is first renamed aside,
// replacing an older file set aside there, and source is then moved in; if
// that fails, the old file is put back. Paths are in native form. Returns 0,
// or the system error code of the move that failed.
std::uint32_t replaceSettingAside(const PathChar* source, const PathChar* target);

// Removes the file that replaceSettingAside set aside for target, if any; one
// that is still in use stays where it is, without a report.
void removeSetAside(const PathChar* target);

// True for the codes with which a replacing move meets a target in use.
bool isInUseError(std::uint32_t code);

} // namespace vorn::platform
