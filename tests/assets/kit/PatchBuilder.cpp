#include "tests/assets/kit/PatchBuilder.h"

#include "tests/assets/kit/TestSha256.h"

#include <algorithm>

namespace vorn::assets::testkit {

namespace {

void append32(PatchBuilder::Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

void append64(PatchBuilder::Bytes& out, std::uint64_t value)
{
    append32(out, std::uint32_t(value));
    append32(out, std::uint32_t(value >> 32));
}

} // namespace

PatchBuilder& PatchBuilder::number(std::uint32_t number)
{
    number_ = number;
    return *this;
}

PatchBuilder& PatchBuilder::file(std::uint64_t hash, Bytes data)
{
    files_.push_back({hash, std::move(data)});
    return *this;
}

PatchBuilder& PatchBuilder::file(std::uint64_t hash, std::string_view text)
{
    return file(hash, Bytes(text.begin(), text.end()));
}

PatchBuilder& PatchBuilder::formatVersion(std::uint32_t version)
{
    version_ = version;
    return *this;
}

PatchBuilder& PatchBuilder::entryCount(std::uint32_t count)
{
    countSet_ = true;
    count_ = count;
    return *this;
}

PatchBuilder& PatchBuilder::wrongDigest(std::size_t index)
{
    wrongDigests_.push_back(index);
    return *this;
}

PatchBuilder& PatchBuilder::cut(std::size_t count)
{
    cut_ = count;
    return *this;
}

PatchBuilder& PatchBuilder::trailing(std::size_t count)
{
    trailing_ = count;
    return *this;
}

PatchBuilder::Bytes PatchBuilder::build() const
{
    Bytes out;
    append32(out, version_);
    append32(out, number_);
    append32(out, countSet_ ? count_ : std::uint32_t(files_.size()));
    for (std::size_t i = 0; i < files_.size(); ++i) {
        append64(out, files_[i].hash);
        append32(out, std::uint32_t(files_[i].data.size()));
        auto digest = sha256Of(files_[i].data);
        if (std::count(wrongDigests_.begin(), wrongDigests_.end(), i) != 0)
            digest[0] ^= 1;
        out.insert(out.end(), digest.begin(), digest.end());
    }
    for (const File& file : files_)
        out.insert(out.end(), file.data.begin(), file.data.end());
    out.insert(out.end(), trailing_, std::uint8_t(0xA5));
    out.resize(out.size() - std::min(cut_, out.size()));
    return out;
}

} // namespace vorn::assets::testkit
