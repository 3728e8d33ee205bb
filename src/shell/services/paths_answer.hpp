#pragma once
// The answer of a file dialog: a Json text of a path, a list of paths or null.
// Paths that are not UTF-8 cannot be told to the page faithfully, so they are
// an error instead.

#include <string>
#include <vector>

#include "common/result.hpp"

namespace vellomar::shell {

Result<std::string> paths_answer(const std::vector<std::string>& paths, bool as_list);

}  // namespace vellomar::shell
