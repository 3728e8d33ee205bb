#pragma once
// The "dialog" service: native open, folder and save dialogs and message
// boxes; its page script routes the page's alert and confirm boxes to them.

#include <string>
#include <string_view>

#include "shell/service.hpp"

namespace vellomar::shell {

const ServiceTable& dialog_table();
ServicePtr make_dialog_service();

// A GTK file-filter pattern that matches `extension` (without the dot) in any
// letter case: "pdf" gives "*.[pP][dD][fF]"; "*" matches every name.
std::string filter_pattern(std::string_view extension);

}  // namespace vellomar::shell
