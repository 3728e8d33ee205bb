#pragma once
// Reading the JSON arguments of a service operation. Absent or null optional
// members give their default; a member of the wrong type is an error text
// naming the operation and the key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/command.hpp"

namespace vellomar::shell {

std::string invalid_arg_text(std::string_view operation, std::string_view key, std::string_view expected);

Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view operation,
                                                       std::string_view key);
Result<std::string> required_string_arg(const Json& args, std::string_view operation, std::string_view key);
Result<bool> bool_arg(const Json& args, std::string_view operation, std::string_view key, bool fallback);
Result<std::vector<std::string>> string_list_arg(const Json& args, std::string_view operation, std::string_view key);

// A Json text of a path, a list of paths or null: paths that are not UTF-8
// cannot be told to the page faithfully, so they are an error instead.
Result<std::string> paths_answer(const std::vector<std::string>& paths, bool as_list);

}  // namespace vellomar::shell
