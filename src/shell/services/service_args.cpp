/*
 * Reads typed members out of an operation's Json arguments. Each reader returns either the value
 * or an error text built by invalid_arg_text, and the optional readers share one lookup that
 * treats every kind of absence alike. The file also builds the file-dialog paths answer.
 */
#include "shell/services/service_args.hpp"

#include <glib.h>

namespace vellomar::shell {

namespace {

// Gives null when args is not an object, when the key is missing, or when the member is a Json
// null, so callers treat all three as absent.
const Json* member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    if (found == args.end() || found->is_null()) return nullptr;
    return &*found;
}

}  // namespace

// For operation "open_url", key "url" and expected "a text" this gives: invalid args `url` for
// command `open_url`: expected a text.
std::string invalid_arg_text(std::string_view operation, std::string_view key, std::string_view expected) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(operation).append("`: expected ").append(expected);
    return text;
}

Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view operation,
                                                       std::string_view key) {
    const Json* value = member(args, key);
    if (value == nullptr) return std::optional<std::string>{};
    if (!value->is_string()) return make_error(invalid_arg_text(operation, key, "a text"));
    return std::optional<std::string>{value->get<std::string>()};
}

// Goes through command_arg_string, with a call built from the operation name and args, so its
// error texts follow that function.
Result<std::string> required_string_arg(const Json& args, std::string_view operation, std::string_view key) {
    return command_arg_string(CommandCall{std::string(operation), args, {}}, key);
}

Result<bool> bool_arg(const Json& args, std::string_view operation, std::string_view key, bool fallback) {
    const Json* value = member(args, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) return make_error(invalid_arg_text(operation, key, "true or false"));
    return value->get<bool>();
}

// Unlike the other readers, an absent or null list is an error, and so is any element that is not
// a string. An empty list passes and is returned empty.
Result<std::vector<std::string>> string_list_arg(const Json& args, std::string_view operation, std::string_view key) {
    const Json* value = member(args, key);
    if (value == nullptr || !value->is_array()) return make_error(invalid_arg_text(operation, key, "a list of texts"));
    std::vector<std::string> list;
    for (const Json& item : *value) {
        if (!item.is_string()) return make_error(invalid_arg_text(operation, key, "a list of texts"));
        list.push_back(item.get<std::string>());
    }
    return list;
}

Result<std::string> paths_answer(const std::vector<std::string>& paths, bool as_list) {
    if (paths.empty()) return std::string("null");
    for (const auto& path : paths) {
        if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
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
