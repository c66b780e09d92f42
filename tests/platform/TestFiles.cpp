#include "tests/platform/TestFiles.h"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TemporaryFolderTest::TemporaryFolderTest(std::string prefix) : m_prefix(std::move(prefix)) {}

void TemporaryFolderTest::SetUp()
{
    // Only a folder this case made is removed after it.
    const std::filesystem::path made = std::filesystem::temp_directory_path() /
                                       (m_prefix + std::to_string(std::random_device{}()));
    ASSERT_TRUE(std::filesystem::create_directory(made)) << made;
    folder = made;
}

void TemporaryFolderTest::TearDown()
{
    if (folder.empty())
        return;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    ASSERT_FALSE(error) << folder << ": " << error.message();
}
