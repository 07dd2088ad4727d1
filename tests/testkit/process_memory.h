#pragma once
// Memory of this process, for benchmarks.

namespace corvid::testkit {

// Resident set size in KiB (from /proc/self/statm); 0 when it cannot be read.
long residentKiB();

} // namespace corvid::testkit
