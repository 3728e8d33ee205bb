#pragma once
// A failure that ought not to happen: one line on stderr, then abort without
// unwinding or exit-time clean-up.

#include <string_view>

namespace vellomar::shell {

[[noreturn]] void fatal(std::string_view message);

}  // namespace vellomar::shell
