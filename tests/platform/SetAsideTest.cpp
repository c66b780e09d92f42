#include "platform/SetAside.h"
#include "platform/FileSync.h"
#include "platform/ReplacingMove.h"
#include "tests/platform/LockHolder.h"
#include "tests/platform/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/file.h>
#endif

using vorn::platform::removeSetAside;
using vorn::platform::replaceSettingAside;

namespace {

#ifdef _WIN32
using Probe = int (*)();

// The launcher's own library, loaded from the launcher folder: a copy of the
// probe library that the test build puts beside this program.
class InUse
{
public:
    explicit InUse(const std::filesystem::path& path)
    {
        wchar_t self[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::filesystem::path built =
            std::filesystem::path(std::wstring(self, length)).parent_path() / VORN_PROBE_LIBRARY;
        std::filesystem::copy_file(built, path, std::filesystem::copy_options::overwrite_existing);
        module = LoadLibraryW(path.c_str());
    }
    ~InUse() { release(); }
    bool holding() const { return module != nullptr; }
    int probe() const
    {
        // Through the generic function type, which converts to any other.
        const auto generic = reinterpret_cast<void (*)()>(GetProcAddress(module, "vornProbe"));
        const auto function = reinterpret_cast<Probe>(generic);
        return function ? function() : -1;
    }
    void release()
    {
        if (module)
            FreeLibrary(module);
        module = nullptr;
    }

private:
    HMODULE module = nullptr;
};
#else
// Another process holding the file, as the game holds the pack.
class InUse
{
public:
    explicit InUse(const std::filesystem::path& path)
    {
        writeText(path, "library in use");
        holder = std::make_unique<LockHolder>(path.string(), LOCK_SH);
    }
    bool holding() const { return holder->holding; }
    void release() { holder.reset(); }

private:
    std::unique_ptr<LockHolder> holder;
};
#endif

class SetAside : public TemporaryFolderTest
{
protected:
    SetAside() : TemporaryFolderTest("vorn-aside-") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TemporaryFolderTest::SetUp());
        source = folder / "Qt6Core.dll.tmp";
        target = folder / "Qt6Core.dll";
        aside = folder / "Qt6Core.dll.old";
    }

    std::uint32_t replace() { return replaceSettingAside(source.c_str(), target.c_str()); }

    std::filesystem::path source;
    std::filesystem::path target;
    std::filesystem::path aside;
};

} // namespace

TEST_F(SetAside, FileNotInUseIsReplacedInPlace)
{
    writeText(source, "new library");
    writeText(target, "old library");
    EXPECT_EQ(0u, replace());
    EXPECT_EQ("new library", readText(target));
    EXPECT_EQ("<missing>", readText(source));
    EXPECT_EQ("<missing>", readText(aside));
}

TEST_F(SetAside, FileInUseIsRenamedAsideAndRemovedOnceFree)
{
    writeText(aside, "left from an earlier update");
    InUse library(target);
    ASSERT_TRUE(library.holding());
    const std::string old = readText(target);
    writeText(source, "new library");

    // The plain replacing move is what fails here.
    EXPECT_TRUE(vorn::platform::isInUseError(
        vorn::platform::replacingMove(source.c_str(), target.c_str())));
    EXPECT_EQ(old, readText(target));

    EXPECT_EQ(0u, replace());
    EXPECT_EQ("new library", readText(target));
    EXPECT_EQ(old, readText(aside));
    EXPECT_EQ("<missing>", readText(source));
#ifdef _WIN32
    // The running program keeps using the library it loaded, and the file
    // set aside cannot go while it does.
    EXPECT_EQ(42, library.probe());
    removeSetAside(target.c_str());
    EXPECT_EQ(old, readText(aside));
#endif
    library.release();
    removeSetAside(target.c_str());
    EXPECT_EQ("<missing>", readText(aside));
    EXPECT_EQ("new library", readText(target));
    removeSetAside(target.c_str()); // nothing left: no report
}

TEST_F(SetAside, FailedMoveInPutsTheOldFileBack)
{
    InUse library(target);
    ASSERT_TRUE(library.holding());
    const std::string old = readText(target);
#ifdef _WIN32
    // A source that another reader holds cannot be moved in.
    writeText(source, "new library");
    HANDLE reader = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_EQ(std::uint32_t(ERROR_SHARING_VIOLATION), replace());
    CloseHandle(reader);
#else
    EXPECT_EQ(std::uint32_t(ENOENT), replace()); // no source at all
#endif
    EXPECT_EQ(old, readText(target));
    EXPECT_EQ("<missing>", readText(aside));
}

TEST(FileSync, SyncsAFileAndReportsAMissingOne)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("vorn-sync-" + std::to_string(std::random_device{}()));
    writeText(path, "verified part");
    EXPECT_EQ(0u, vorn::platform::syncFile(path.c_str()));
    std::filesystem::remove(path);
    EXPECT_NE(0u, vorn::platform::syncFile(path.c_str()));
}
