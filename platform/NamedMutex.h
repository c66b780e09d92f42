#pragma once

#include <string>

namespace vorn::platform {

// Creates the named mutex and holds it until the process ends. The outcome is
// deliberately not reported: whether another launcher runs is decided by the
// single-instance channel, not by this object.
void createNamedMutex(const std::string& name);

} // namespace vorn::platform
