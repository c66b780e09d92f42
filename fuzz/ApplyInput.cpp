#include "fuzz/ApplyInput.h"

#include <algorithm>

namespace vorn::assets::fuzz {

ApplyInput ApplyInput::decode(const std::uint8_t* data, std::size_t size)
{
    ApplyInput input;
    if (size < 4)
        return input;
    input.flags = data[0];
    input.fault = data[1];
    const std::size_t packLength = std::min<std::size_t>(data[2] | data[3] << 8, size - 4);
    input.pack.assign(data + 4, data + 4 + packLength);
    input.patch.assign(data + 4 + packLength, data + size);
    return input;
}

Bytes ApplyInput::encode() const
{
    Bytes out = {flags, fault, std::uint8_t(pack.size()), std::uint8_t(pack.size() >> 8)};
    out.insert(out.end(), pack.begin(), pack.end());
    out.insert(out.end(), patch.begin(), patch.end());
    return out;
}

} // namespace vorn::assets::fuzz
