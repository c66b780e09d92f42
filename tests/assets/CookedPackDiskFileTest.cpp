#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "tests/assets/kit/PackBuilder.h"
#include "tests/assets/kit/TestSha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace vorn::assets;
using namespace vorn::assets::testkit;

namespace {

class PackOnDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string name = "vorn-pack-" + std::to_string(std::random_device{}());
        dir_ = std::filesystem::temp_directory_path() / name;
        ASSERT_TRUE(std::filesystem::create_directory(dir_));
        path_ = dir_ / "data.pak";
    }

    void TearDown() override { std::filesystem::remove_all(dir_); }

    void writeFile(const Bytes& bytes)
    {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

} // namespace

TEST_F(PackOnDisk, EditsAndCommitsARealFileThatAReaderThenSees)
{
    const Bytes a = pattern(5000, 1);
    writeFile(simplePack({{10, a}, {20, pattern(100, 2)}}, 64));

    // A small chunk makes every transfer go through several system calls.
    CookedPackDiskFile writer(512);
    ASSERT_TRUE(writer.open(path_.c_str(), 1));
    CookedPackHeader header;
    const char* reason = nullptr;
    ASSERT_TRUE(readPackHeader(writer, header, reason)) << reason;

    // While the writer holds the pack, nobody else opens it.
    CookedPackDiskFile other;
    EXPECT_FALSE(other.open(path_.c_str(), 0));
    EXPECT_EQ(CookedPackDiskFile::kSharingViolation, other.lastOpenError());

    CookedPackEditor editor(writer, header);
    const Bytes b = pattern(3000, 3);
    int mode = 0;
    ASSERT_TRUE(editor.writeFile(20, b.data(), std::uint32_t(b.size()), sha256Of(b), mode, reason));
    EXPECT_EQ(CookedPackEditor::kAppended, mode);
    editor.setVersionAndGeneration(9, header.generation);
    CookedPackHeader out;
    ASSERT_TRUE(editor.commit(out, reason)) << reason;
    writer.close();

    CookedPackDiskFile reader;
    ASSERT_TRUE(reader.open(path_.c_str(), 0));
    CookedPackHeader reread;
    ASSERT_TRUE(readPackHeader(reader, reread, reason)) << reason;
    EXPECT_EQ(9u, reread.version);
    EXPECT_FALSE(reread.beingUpdated);
    std::uint64_t size = 0;
    ASSERT_TRUE(reader.size(size));
    EXPECT_EQ(reread.dataEnd, size);
    for (const auto& [hash, expected] : {std::pair{10, a}, std::pair{20, b}}) {
        const CookedPackEntry* entry = findPackEntry(reread, std::uint64_t(hash));
        ASSERT_NE(nullptr, entry);
        Bytes stored(entry->size);
        ASSERT_TRUE(reader.read(entry->offset, stored.data(), stored.size()));
        EXPECT_EQ(expected, stored);
    }
}
