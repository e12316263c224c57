#pragma once

namespace vorlin::test {

// How long a test waits for something that must happen: far beyond what it takes on a busy
// machine, so that only a fault runs into it.
inline constexpr int kPatienceMs = 30000;

} // namespace vorlin::test
