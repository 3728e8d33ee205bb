#pragma once
// One call from the page: a name, a JSON object of arguments and the channel
// that answers it once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vellomar::shell {

using Json = nlohmann::json;

// Answers one page call exactly once, from any thread: the shell marshals the
// answer to the main loop. Answering twice is a fault that ends the process;
// dropping a resolver unanswered answers nothing (the caller's business).
class Resolver {
public:
    // ok: `payload` is compact JSON of the result; not ok: the error text.
    using Sink = std::function<void(bool ok, std::string payload)>;

    Resolver() = default;
    explicit Resolver(Sink sink);

    void resolve_json(std::string compact_json);  // success
    void reject(std::string error_text);          // failure, seen by the page as the text

    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Whether a command may read or write the file at `path` for the page: the
// file-system service's path check, with its refusal texts. It touches the
// disk (links are followed), so it belongs off the main thread.
using PathCheck = std::function<Result<void>(const std::string& path)>;

struct CommandCall {
    std::string name;
    Json args;
    Resolver resolver;
    // Set by the shell for every call it hands the command handler. A call
    // without one (never from the page) has every path refused.
    PathCheck check_path;
};

// `call.check_path` for `path`, or the refusal when the call has none.
Result<void> check_command_path(const CommandCall& call, const std::string& path);

// The one reader of call arguments, used by the program's commands and by
// every service operation. Every error reads
//   "invalid args `<key>` for command `<command>`: <reason>"
// where the reason is "command <command> missing required key <key>" for a
// required key that is absent, or "invalid type: <what it is>, expected <what
// it must be>". An optional key that is absent or null gives its default.
Result<std::string> required_string_arg(const Json& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view command,
                                                       std::string_view key);
Result<bool> bool_arg(const Json& args, std::string_view command, std::string_view key, bool fallback);
Result<std::vector<std::string>> string_list_arg(const Json& args, std::string_view command, std::string_view key);
// The errors of a present key whose value is of the wrong type, or of the
// right type but not one that `command` takes ("invalid value: <the value as
// JSON, cut short when long>, expected …").
std::string invalid_arg_text(std::string_view command, std::string_view key, const Json& value,
                             std::string_view expected);
std::string invalid_arg_value_text(std::string_view command, std::string_view key, const Json& value,
                                   std::string_view expected);

// The argument `key` of `call` as a text: required_string_arg for the call.
Result<std::string> command_arg_string(const CommandCall& call, std::string_view key);

// The program's command handler: true when it took the call.
using CommandHandler = std::function<bool(CommandCall&&)>;

}  // namespace vellomar::shell
