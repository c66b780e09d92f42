#pragma once

#include <functional>
#include <string>

namespace vorn::bench {

// What a piece of work did in a process of its own.
struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    // The child's peak resident memory, which starts from what it inherited.
    double peakRssMiB = 0;
    // The work's own text: an error, or figures it measured itself.
    std::string text;
};

// Runs `work` in a forked child, so that its peak memory is its own, and
// times it there.
ChildRun runInChild(const std::function<bool(std::string& text)>& work);

} // namespace vorn::bench
