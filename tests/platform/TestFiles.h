#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The file's bytes, or "<missing>" when it cannot be opened.
std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);

// Gives each case a fresh folder of its own under the system's temporary
// folder, removed with everything in it after the case.
class TemporaryFolderTest : public ::testing::Test
{
protected:
    explicit TemporaryFolderTest(std::string prefix);

    void SetUp() override;
    void TearDown() override;

    std::filesystem::path folder;

private:
    std::string m_prefix;
};
