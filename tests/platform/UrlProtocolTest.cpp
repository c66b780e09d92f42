#include "platform/UrlProtocol.h"
#include "tests/platform/TestFiles.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using vorn::platform::registerUrlProtocol;

namespace {

std::string desktopEntry(const std::string& exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=VORN Launcher\n"
           "Exec=" +
           exec +
           "\n"
           "MimeType=x-scheme-handler/vornlauncher;\n"
           "NoDisplay=true\n";
}

const std::string kOurLine = "x-scheme-handler/vornlauncher=vornlauncher.desktop;\n";

// The user's XDG folders point into a fresh temporary folder for each case.
class UrlProtocol : public TemporaryFolderTest
{
protected:
    UrlProtocol() : TemporaryFolderTest("vorn-xdg-") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TemporaryFolderTest::SetUp());
        ASSERT_EQ(0, mkdir(inFolder("config").c_str(), 0700));
        setenv("XDG_DATA_HOME", inFolder("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", inFolder("config").c_str(), 1);
        entry = inFolder("data/applications/vornlauncher.desktop");
        list = inFolder("config/mimeapps.list");
    }

    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        TemporaryFolderTest::TearDown();
    }

    std::string inFolder(const std::string& name) const { return (folder / name).string(); }

    static bool registerProgram(const std::string& program)
    {
        return registerUrlProtocol("vornlauncher", program.c_str()).empty();
    }

    // Dates both files far back, so that a rewrite shows in their times.
    void ageFiles()
    {
        for (const std::string& path : {entry, list}) {
            const std::string command = "touch -d 2001-01-01 '" + path + "'";
            ASSERT_EQ(0, std::system(command.c_str()));
        }
    }

    static std::string linkTarget(const std::string& path)
    {
        std::error_code error;
        return std::filesystem::read_symlink(path, error).string();
    }

    static bool isAged(const std::string& path)
    {
        struct stat info
        {};
        return stat(path.c_str(), &info) == 0 && info.st_mtime < 1000000000 + 100000000;
    }

    std::string entry;
    std::string list;
};

} // namespace

TEST_F(UrlProtocol, WritesTheEntryAndNamesItTheDefaultHandler)
{
    EXPECT_TRUE(registerProgram("/opt/vorn/launcher"));
    EXPECT_EQ(desktopEntry("/opt/vorn/launcher %u"), readText(entry));
    EXPECT_EQ("[Default Applications]\n" + kOurLine, readText(list));
}

// Openers that cannot run a quoted program or one with a percent sign run the link.
TEST_F(UrlProtocol, ProgramThatNeedsQuotesIsNamedThroughALink)
{
    const std::string link = inFolder("data/vornlauncher/launcher");
    for (const std::string program :
         {"/opt/Vorn Games/launcher", "/g/100%u/launcher", "/g/a\"b$c", "/g/a'b"}) {
        EXPECT_TRUE(registerProgram(program)) << program;
        EXPECT_EQ(desktopEntry(link + " %u"), readText(entry)) << program;
        EXPECT_EQ(program, linkTarget(link)) << program;
    }

    // Made again at every registration, whatever stood there.
    ASSERT_EQ(0, unlink(link.c_str()));
    ASSERT_EQ(0, symlink("/somewhere/else", link.c_str()));
    ageFiles();
    EXPECT_TRUE(registerProgram("/opt/Vorn Games/launcher"));
    EXPECT_EQ("/opt/Vorn Games/launcher", linkTarget(link));
    EXPECT_TRUE(isAged(entry));
    ASSERT_EQ(0, unlink(link.c_str()));
    writeText(link, "a file");
    EXPECT_TRUE(registerProgram("/opt/Vorn Games/launcher"));
    EXPECT_EQ("/opt/Vorn Games/launcher", linkTarget(link));

    // A plain path needs no link.
    EXPECT_TRUE(registerProgram("/opt/vorn/launcher"));
    EXPECT_EQ(desktopEntry("/opt/vorn/launcher %u"), readText(entry));

    // Started through the link, the program registers what the link names.
    const std::string real = inFolder("Vorn Games/launcher");
    ASSERT_EQ(0, mkdir(inFolder("Vorn Games").c_str(), 0700));
    writeText(real, "");
    EXPECT_TRUE(registerProgram(real));
    EXPECT_TRUE(registerProgram(link));
    EXPECT_EQ(real, linkTarget(link));
    EXPECT_EQ(desktopEntry(link + " %u"), readText(entry));
}

TEST_F(UrlProtocol, WithoutTheLinkTheProgramIsQuoted)
{
    // In the link's place a folder that cannot be replaced.
    const std::string link = inFolder("data/vornlauncher/launcher");
    ASSERT_EQ(0, system(("mkdir -p '" + link + "/inside'").c_str()));
    EXPECT_EQ(link + " cannot be made; the desktop entry names the program itself",
              registerUrlProtocol("vornlauncher", "/opt/Vorn Games/launcher"));
    EXPECT_EQ(desktopEntry("\"/opt/Vorn Games/launcher\" %u"), readText(entry));
    EXPECT_EQ("[Default Applications]\n" + kOurLine, readText(list));
}

// Where the data folder's own path would need quotes, so would the link's:
// the program is named itself, by the Desktop Entry rules.
TEST_F(UrlProtocol, QuotesTheProgramOnlyWhereTheDesktopEntryRulesRequire)
{
    setenv("XDG_DATA_HOME", inFolder("my data").c_str(), 1);
    entry = inFolder("my data/applications/vornlauncher.desktop");
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Nothing reserved: no quotes, which every opener runs.
        {"/opt/vorn/launcher", "/opt/vorn/launcher %u"},
        {"/g/a=b,c+d@e:f", "/g/a=b,c+d@e:f %u"},
        {"/g/\xc3\xbc", "/g/\xc3\xbc %u"},
        // A percent sign is doubled so that it is not taken for a field code.
        {"/g/100%u", "/g/100%%u %u"},
        // Each reserved character makes the argument quoted.
        {"/g/a b", R"("/g/a b" %u)"},
        {"/g/a'b", R"("/g/a'b" %u)"},
        {"/g/a>b<c", R"("/g/a>b<c" %u)"},
        {"/g/~a|b&c;d", R"("/g/~a|b&c;d" %u)"},
        {"/g/a*b?c#d(e)", "\"/g/a*b?c#d(e)\" %u"},
        {"/g/100% a", R"("/g/100%% a" %u)"},
        // A quoted argument escapes " ` $ and \ with a backslash, and the
        // value's own escaping doubles every backslash once more.
        {"/g/a\"b", R"("/g/a\\"b" %u)"},
        {"/g/a$b`c", R"("/g/a\\$b\\`c" %u)"},
        {"/g/a\\b", R"("/g/a\\\\b" %u)"},
        {"/g/a\nb\tc", R"("/g/a\nb\tc" %u)"},
    };
    for (const auto& [program, exec] : cases) {
        EXPECT_TRUE(registerProgram(program));
        EXPECT_EQ(desktopEntry(exec), readText(entry)) << program;
    }
}

TEST_F(UrlProtocol, OtherLinesOfTheListStayByteForByte)
{
    const std::string foreign = "# my associations\r\n"
                                "[Added Associations]\r\n"
                                "text/html=firefox.desktop;\r\n"
                                "x-scheme-handler/vornlauncher=other.desktop;\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // No defaults group: one is added at the end.
        {foreign, foreign + "[Default Applications]\n" + kOurLine},
        // Nor a newline at the end: the last line gets one before the group.
        {"[Added Associations]\ntext/plain=gedit.desktop;",
         "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n" + kOurLine},
        // A defaults group without the scheme: after its last entry.
        {"[Default Applications]\ntext/html=firefox.desktop;\n\n[Removed Associations]\n",
         "[Default Applications]\ntext/html=firefox.desktop;\n" + kOurLine +
             "\n[Removed Associations]\n"},
        {"[Default Applications]\n# nothing yet\n",
         "[Default Applications]\n" + kOurLine + "# nothing yet\n"},
        // Another handler for the scheme: replaced in its place, duplicates dropped.
        {"[Default Applications] \r\ntext/html=a.desktop\r\nx-scheme-handler/vornlauncher = "
         "b.desktop\r\nimage/png=c.desktop\r\nx-scheme-handler/vornlauncher=d.desktop\r\n",
         "[Default Applications] \r\ntext/html=a.desktop\r\n" + kOurLine +
             "image/png=c.desktop\r\n"},
        // A similar scheme is someone else's.
        {"[Default Applications]\nx-scheme-handler/vornlauncher2=x.desktop\n",
         "[Default Applications]\nx-scheme-handler/vornlauncher2=x.desktop\n" + kOurLine},
        // Already ours: unchanged.
        {foreign + "[Default Applications]\n" + kOurLine,
         foreign + "[Default Applications]\n" + kOurLine},
    };
    for (const auto& [before, after] : cases) {
        writeText(list, before);
        EXPECT_TRUE(registerProgram("/opt/launcher"));
        EXPECT_EQ(after, readText(list)) << before;
    }
}

TEST_F(UrlProtocol, RewritesOnlyWhatDiffers)
{
    ASSERT_TRUE(registerProgram("/games/one/launcher"));
    ageFiles();
    ASSERT_TRUE(registerProgram("/games/one/launcher"));
    EXPECT_TRUE(isAged(entry));
    EXPECT_TRUE(isAged(list));

    // The launcher's folder moved: the entry follows, the list already names it.
    ASSERT_TRUE(registerProgram("/games/two/launcher"));
    EXPECT_EQ(desktopEntry("/games/two/launcher %u"), readText(entry));
    EXPECT_FALSE(isAged(entry));
    EXPECT_TRUE(isAged(list));
}

TEST_F(UrlProtocol, KeepsTheModeAndALinkedList)
{
    ASSERT_EQ(0, mkdir(inFolder("dotfiles").c_str(), 0700));
    const std::string shared = inFolder("dotfiles/mimeapps.list");
    writeText(shared, "[Default Applications]\n");
    ASSERT_EQ(0, chmod(shared.c_str(), 0640));
    ASSERT_EQ(0, symlink("../dotfiles/mimeapps.list", list.c_str()));

    ASSERT_TRUE(registerProgram("/opt/launcher"));
    struct stat info
    {};
    ASSERT_EQ(0, lstat(list.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ("[Default Applications]\n" + kOurLine, readText(shared));
    ASSERT_EQ(0, stat(shared.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
}

TEST_F(UrlProtocol, LinkToAMissingListIsLeftAlone)
{
    // A dotfiles folder that is not mounted.
    ASSERT_EQ(0, symlink("../dotfiles/mimeapps.list", list.c_str()));
    EXPECT_EQ(list + " is a link to a missing file; left as it is",
              registerUrlProtocol("vornlauncher", "/opt/launcher"));
    struct stat info
    {};
    ASSERT_EQ(0, lstat(list.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ("<missing>", readText(list));
    EXPECT_EQ(desktopEntry("/opt/launcher %u"), readText(entry));

    // Mounted again: written through the link.
    ASSERT_EQ(0, mkdir(inFolder("dotfiles").c_str(), 0700));
    writeText(inFolder("dotfiles/mimeapps.list"), "");
    EXPECT_TRUE(registerProgram("/opt/launcher"));
    ASSERT_EQ(0, lstat(list.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ("[Default Applications]\n" + kOurLine, readText(inFolder("dotfiles/mimeapps.list")));
}

TEST_F(UrlProtocol, UnwritableFoldersAreReportedNotThrown)
{
    writeText(inFolder("file"), "not a folder");
    setenv("XDG_DATA_HOME", inFolder("file").c_str(), 1);
    EXPECT_FALSE(registerProgram("/opt/launcher"));
    EXPECT_EQ("<missing>", readText(list));

    // Without a usable folder or home there is nowhere to register.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("HOME");
    EXPECT_FALSE(registerProgram("/opt/launcher"));
    setenv("HOME", home.c_str(), 1);
}

TEST_F(UrlProtocol, XdgMimeNamesOurEntry)
{
    writeText(list, "[Default Applications]\ntext/html=firefox.desktop;\n");
    ASSERT_TRUE(registerProgram("/opt/VORN Games/launcher"));
    // The generic freedesktop lookup: no desktop environment, no system folders.
    ASSERT_EQ(0, mkdir(inFolder("empty").c_str(), 0700));
    const std::string command =
        "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION "
        "-u GNOME_DESKTOP_SESSION_ID -u MATE_DESKTOP_SESSION_ID -u KDE_SESSION_VERSION "
        "XDG_DATA_DIRS='" +
        inFolder("empty") + "' XDG_CONFIG_DIRS='" + inFolder("empty") +
        "' xdg-mime query default x-scheme-handler/vornlauncher";
    FILE* output = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, output);
    std::array<char, 256> buffer{};
    std::string answer;
    while (fgets(buffer.data(), buffer.size(), output))
        answer += buffer.data();
    EXPECT_EQ(0, pclose(output));
    EXPECT_EQ("vornlauncher.desktop\n", answer);
}
#endif

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace {

const std::wstring kKey = L"Software\\Classes\\vornlaunchertest";

std::wstring readValue(const std::wstring& key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
        return L"<missing>";
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS)
        return L"<unreadable>";
    value.resize(wcslen(value.c_str()));
    return value;
}

void expectRegisteredProgram(const std::wstring& quoted)
{
    EXPECT_EQ(L"URL:Launcher Protocol", readValue(kKey, nullptr));
    EXPECT_EQ(L"", readValue(kKey, L"URL Protocol"));
    EXPECT_EQ(quoted + L",0", readValue(kKey + L"\\DefaultIcon", nullptr));
    EXPECT_EQ(quoted + L" \"%1\"", readValue(kKey + L"\\shell\\open\\command", nullptr));
}

} // namespace

TEST(UrlProtocol, WritesTheKeysAndRewritesThemForAMovedProgram)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
    ASSERT_EQ("", vorn::platform::registerUrlProtocol("vornlaunchertest",
                                                      L"C:\\Games\\VORN\\launcher.exe"));
    expectRegisteredProgram(L"\"C:\\Games\\VORN\\launcher.exe\"");

    // Moved, and given with forward slashes: the keys name the new place natively.
    ASSERT_EQ("", vorn::platform::registerUrlProtocol("vornlaunchertest",
                                                      L"D:/Spiele \u00fc/VORN/launcher.exe"));
    expectRegisteredProgram(L"\"D:\\Spiele \u00fc\\VORN\\launcher.exe\"");
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
}
#endif
