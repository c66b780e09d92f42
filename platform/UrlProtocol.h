#pragma once

#include <filesystem>
#include <string>

namespace vorn::platform {

// Makes the given executable the current user's handler of scheme:// links,
// so that a browser can hand such a link back to the launcher. Windows: the
// URL-protocol keys under the user's software classes. Elsewhere: a desktop
// entry in the user's applications folder, named the default handler in the
// user's mimeapps.list. A program whose path needs quotes or holds a percent
// sign is named there through a symbolic link, made again at every
// registration, in the user's data folder (scheme/launcher), since some
// openers cannot run such a path. Each file is written only when its text
// differs, and the lines of mimeapps.list that are not about the scheme stay
// as they are. A file that is a symbolic link is written through; one whose
// target is missing is left alone. The path is in native form: UTF-16 on Windows, UTF-8
// elsewhere. Returns what stood in the way, or an empty text when everything
// was written; the launcher works without it.
std::string registerUrlProtocol(const std::string& scheme,
                                const std::filesystem::path::value_type* executable);

} // namespace vorn::platform
