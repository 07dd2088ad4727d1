#pragma once
// Opaque window handles. A handle names one live top-level window; it never
// names another window once its own is gone, so a message posted to it from
// any thread is either delivered on the interface thread or refused.
#include <cstdint>

namespace corvid {

using WindowHandle = std::uint64_t;
inline constexpr WindowHandle noWindow = 0;

} // namespace corvid
