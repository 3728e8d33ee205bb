#pragma once
// The PNG icon linked into the executable (generated from icons/ at build
// time); empty when the build has none.

#include <cstdint>
#include <span>

namespace vellomar::config {
std::span<const std::uint8_t> embedded_window_icon();
}
