/*
 * Builds the Json answer of a file dialog from the chosen paths: "null" for none, otherwise the
 * first path or the whole list, refusing any path that is not UTF-8.
 */
#include "shell/services/paths_answer.hpp"

#include <glib.h>

#include "shell/command.hpp"

namespace vellomar::shell {

Result<std::string> paths_answer(const std::vector<std::string>& paths, bool as_list) {
    if (paths.empty()) return std::string("null");
    for (const auto& path : paths) {
        if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
            // The display name is readable UTF-8, so the error text stays valid itself.
            gchar* shown = g_filename_display_name(path.c_str());
            std::string text = std::string("the chosen path is not valid UTF-8: ") + shown;
            g_free(shown);
            return make_error(std::move(text));
        }
    }
    Json answer = as_list ? Json(paths) : Json(paths.front());
    return answer.dump();
}

}  // namespace vellomar::shell
