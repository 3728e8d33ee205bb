/*
 * Holds the one-shot answer channel for page calls and the readers that pull typed arguments out
 * of a call's JSON object with uniform error texts. Copies of a Resolver share one State, so the
 * first answer from any copy marks it answered, and a second answer ends the process. Every reader
 * finds its key through member, which gives nothing when args is not an object. Readers build
 * their texts from prefix.
 */
#include "command.hpp"

#include <atomic>

#include "fatal.hpp"

namespace vellomar::shell {

struct Resolver::State {
    Sink sink;
    std::atomic<bool> answered{false};
};

// A default-constructed resolver has no state, so its answers are dropped silently and answered()
// stays false.
Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Resolver::resolve_json(std::string compact_json) {
    if (!state_) return;
    // exchange sets the flag and returns the old value in one atomic step, so two threads
    // answering at once cannot both get through.
    if (state_->answered.exchange(true)) fatal("a page call was answered twice");
    if (state_->sink) state_->sink(true, std::move(compact_json));
}

void Resolver::reject(std::string error_text) {
    if (!state_) return;
    if (state_->answered.exchange(true)) fatal("a page call was answered twice");
    if (state_->sink) state_->sink(false, std::move(error_text));
}

bool Resolver::answered() const {
    return state_ && state_->answered.load();
}

namespace {

// Integers, unsigned values and floats all read "a number" in the error texts.
std::string_view json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::string:
            return "a string";
        default:
            return "a value";
    }
}

}  // namespace

namespace {

std::string prefix(std::string_view command, std::string_view key) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ");
    return text;
}

// The member `key`, or null when absent; `null_is_absent` also takes a JSON
// null for absent (optional keys).
const Json* member(const Json& args, std::string_view key, bool null_is_absent) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || (null_is_absent && it->is_null())) return nullptr;
    return &*it;
}

}  // namespace

std::string invalid_arg_text(std::string_view command, std::string_view key, const Json& value,
                             std::string_view expected) {
    return prefix(command, key) + "invalid type: " + std::string(json_kind(value)) + ", expected " +
           std::string(expected);
}

std::string invalid_arg_value_text(std::string_view command, std::string_view key, const Json& value,
                                   std::string_view expected) {
    constexpr std::size_t shown = 80;
    // The replace handler writes invalid UTF-8 inside strings as replacement characters instead of
    // throwing.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The text is cut at 80 bytes and moved back past UTF-8 continuation bytes, so no character is
    // split; "…" marks the cut.
    if (text.size() > shown) {
        std::size_t cut = shown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
        text = text.substr(0, cut) + "…";
    }
    return prefix(command, key) + "invalid value: " + text + ", expected " + std::string(expected);
}

Result<std::string> required_string_arg(const Json& args, std::string_view command, std::string_view key) {
    // A required key is never read as absent when it is null; a null is present with the wrong
    // type and gives "invalid type: null, expected a string".
    const Json* value = member(args, key, false);
    if (!value)
        return make_error(prefix(command, key) + "command " + std::string(command) + " missing required key " +
                          std::string(key));
    if (!value->is_string()) return make_error(invalid_arg_text(command, key, *value, "a string"));
    return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view command,
                                                       std::string_view key) {
    const Json* value = member(args, key, true);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return make_error(invalid_arg_text(command, key, *value, "a string"));
    return std::optional<std::string>{value->get<std::string>()};
}

Result<bool> bool_arg(const Json& args, std::string_view command, std::string_view key, bool fallback) {
    const Json* value = member(args, key, true);
    if (!value) return fallback;
    if (!value->is_boolean()) return make_error(invalid_arg_text(command, key, *value, "a boolean"));
    return value->get<bool>();
}

Result<std::vector<std::string>> string_list_arg(const Json& args, std::string_view command, std::string_view key) {
    const Json* value = member(args, key, false);
    if (!value)
        return make_error(prefix(command, key) + "command " + std::string(command) + " missing required key " +
                          std::string(key));
    if (!value->is_array()) return make_error(invalid_arg_text(command, key, *value, "a list of strings"));
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const Json& item : *value) {
        // The first non-string item fails the whole list and names its own type, so a number item
        // gives "invalid type: a number, expected a list of strings".
        if (!item.is_string()) return make_error(invalid_arg_text(command, key, item, "a list of strings"));
        list.push_back(item.get<std::string>());
    }
    return list;
}

Result<void> check_command_path(const CommandCall& call, const std::string& path) {
    if (!call.check_path) return make_error("forbidden path: " + path);
    return call.check_path(path);
}

Result<std::string> command_arg_string(const CommandCall& call, std::string_view key) {
    return required_string_arg(call.args, call.name, key);
}

}  // namespace vellomar::shell
