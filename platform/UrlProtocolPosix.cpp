#include "platform/UrlProtocol.h"

#include "platform/ReplacingMove.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vorn::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultsGroup = "[Default Applications]";

// An unset or relative XDG variable falls back to its folder under the home.
fs::path xdgFolder(const char* variable, const char* underHome)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    return fs::path(home) / underHome;
}

// The string escapes of a desktop entry value; the reader undoes them before
// it splits Exec into arguments.
std::string escapedValue(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Characters that the Desktop Entry rules allow in an argument of Exec only
// when the argument is quoted.
bool needsQuotes(const std::string& argument)
{
    return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

// The program as one argument of Exec, followed by the link. It is quoted
// only when the rules require it: some openers (xdg-open without a desktop)
// run the quoted form literally and fail.
std::string execLine(const std::string& executable)
{
    const bool quote = needsQuotes(executable);
    std::string argument = quote ? "\"" : "";
    for (const char c : executable) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            argument += '\\';
        else if (c == '%')
            argument += '%';
        argument += c;
    }
    if (quote)
        argument += '"';
    return escapedValue(argument + " %u");
}

bool isPlainPath(const std::string& path)
{
    return !needsQuotes(path) && path.find('%') == std::string::npos;
}

// Points the link at the program, replacing whatever link stood there in one
// step, so that an opener never finds none.
std::string makeLink(const fs::path& link, const fs::path& program)
{
    std::error_code error;
    if (fs::is_symlink(link, error) && fs::read_symlink(link, error) == program)
        return {};
    fs::create_directories(link.parent_path(), error);
    fs::path made = link;
    made += "." + std::to_string(getpid());
    fs::remove(made, error);
    fs::create_symlink(program, made, error);
    if (!error)
        fs::rename(made, link, error);
    if (!error)
        return {};
    fs::remove(made, error);
    return link.string() + " cannot be made; the desktop entry names the program itself";
}

// Debian's xdg-open without a desktop runs a quoted program's first word,
// and GLib's opener fails on a percent sign: such a program is named through
// a link of a plain path in the user's data folder. Where that path is not
// plain either, the program is named itself, quoted.
std::string programForExec(const fs::path& data, const std::string& scheme,
                           const std::string& executable, std::string* problem)
{
    const fs::path link = data / scheme / "launcher";
    if (isPlainPath(executable) || !isPlainPath(link.string()))
        return executable;
    // The program as it is, not a link to it: never a link to the link.
    std::error_code error;
    fs::path program = fs::weakly_canonical(executable, error);
    if (error)
        program = executable;
    *problem = makeLink(link, program);
    return problem->empty() ? link.string() : executable;
}

std::string desktopEntry(const std::string& scheme, const std::string& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=VORN Launcher\n"
           "Exec=" +
           execLine(executable) +
           "\n"
           "MimeType=x-scheme-handler/" +
           scheme +
           ";\n"
           "NoDisplay=true\n";
}

// Each line keeps its own ending, so that untouched lines are copied byte for byte.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string keyOf(const std::string& line)
{
    const std::size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : trimmed(line.substr(0, equals));
}

bool isGroupHeader(const std::string& line)
{
    return trimmed(line).rfind('[', 0) == 0;
}

bool isBlankOrComment(const std::string& line)
{
    const std::string text = trimmed(line);
    return text.empty() || text[0] == '#';
}

// The list with our line as the only entry for mimeType in the defaults
// group: in place of the first old entry, else after the group's last entry,
// else in a new group at the end.
std::string withDefaultHandler(const std::string& list, const std::string& mimeType,
                               const std::string& desktopId)
{
    const std::string ours = mimeType + "=" + desktopId + ";\n";
    std::vector<std::string> lines;
    std::size_t insertAt = std::string::npos;
    bool inDefaults = false;
    bool placed = false;
    for (const std::string& line : splitLines(list)) {
        if (isGroupHeader(line)) {
            inDefaults = trimmed(line) == kDefaultsGroup;
            if (inDefaults && insertAt == std::string::npos)
                insertAt = lines.size() + 1;
        } else if (inDefaults && keyOf(line) == mimeType) {
            if (!placed)
                lines.push_back(ours);
            placed = true;
            continue;
        } else if (inDefaults && !placed && !isBlankOrComment(line)) {
            insertAt = lines.size() + 1;
        }
        lines.push_back(line);
    }
    if (!lines.empty() && lines.back().back() != '\n')
        lines.back() += '\n';
    if (!placed && insertAt != std::string::npos)
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), ours);
    else if (!placed)
        lines.insert(lines.end(), {std::string(kDefaultsGroup) + "\n", ours});

    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

bool readText(const fs::path& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Replaces the file in one step, keeping its mode; a symbolic link (a shared
// dotfiles folder) is followed, not replaced.
bool replaceFile(const fs::path& path, const std::string& text)
{
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    if (error)
        target = path;
    struct stat old
    {};
    const mode_t mode = stat(target.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;

    std::string temporary = target.string() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text) && fchmod(fd, mode) == 0;
    const bool closed = close(fd) == 0;
    if (written && closed && replacingMove(temporary.c_str(), target.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

// A symbolic link whose target is missing (a dotfiles folder not mounted)
// is the user's to mend; writing would put a file in its place.
bool isDanglingLink(const fs::path& path)
{
    std::error_code error;
    return fs::is_symlink(path, error) && !fs::exists(path, error);
}

std::string writeIfDifferent(const fs::path& path, const std::string& text)
{
    if (isDanglingLink(path))
        return path.string() + " is a link to a missing file; left as it is";
    std::string current;
    if (readText(path, &current) && current == text)
        return {};
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error || !replaceFile(path, text))
        return path.string() + " cannot be written";
    return {};
}

std::string nameDefaultHandler(const fs::path& list, const std::string& mimeType,
                               const std::string& desktopId)
{
    // A list that exists but cannot be read is the user's, not ours to replace.
    std::string current;
    std::error_code error;
    if (!readText(list, &current) && fs::exists(list, error))
        return list.string() + " cannot be read";
    return writeIfDifferent(list, withDefaultHandler(current, mimeType, desktopId));
}

} // namespace

std::string registerUrlProtocol(const std::string& scheme,
                                const std::filesystem::path::value_type* executable)
{
    const fs::path data = xdgFolder("XDG_DATA_HOME", ".local/share");
    const fs::path config = xdgFolder("XDG_CONFIG_HOME", ".config");
    if (data.empty() || config.empty())
        return "no home folder";
    const std::string desktopId = scheme + ".desktop";
    std::string linkProblem;
    const std::string program = programForExec(data, scheme, executable, &linkProblem);
    std::string problem =
        writeIfDifferent(data / "applications" / desktopId, desktopEntry(scheme, program));
    if (problem.empty())
        problem =
            nameDefaultHandler(config / "mimeapps.list", "x-scheme-handler/" + scheme, desktopId);
    return problem.empty() ? linkProblem : problem;
}

} // namespace vorn::platform
