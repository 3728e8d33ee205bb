#include "command.hpp"

#include <atomic>

#include "fatal.hpp"

namespace vellomar::shell {

struct Resolver::State {
    Sink sink;
    std::atomic<bool> answered{false};
};

Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Resolver::resolve_json(std::string compact_json) {
    if (!state_) return;
    if (state_->answered.exchange(true)) fatal("a page call was answered twice");
    if (state_->sink) state_->sink(true, std::move(compact_json));
}

void Resolver::reject(std::string error_text) {
    if (!state_) return;
    if (state_->answered.exchange(true)) fatal("a page call was answered twice");
    if (state_->sink) state_->sink(false, std::move(error_text));
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

namespace {

std::string_view json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        default: return "a value";
    }
}

}  // namespace

Result<std::string> command_arg_string(const CommandCall& call, std::string_view key) {
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + call.name + "`: ";
    const Json* value = nullptr;
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end()) value = &*it;
    }
    if (!value)
        return make_error(prefix + "command " + call.name + " missing required key " + std::string(key));
    if (!value->is_string())
        return make_error(prefix + "invalid type: " + std::string(json_kind(*value)) +
                          ", expected a string");
    return value->get<std::string>();
}

}  // namespace vellomar::shell
