#pragma once
// One call from the page: a name, a JSON object of arguments and the channel
// that answers it once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

struct CommandCall {
    std::string name;
    Json args;
    Resolver resolver;
};

// The argument `key` of `call` as a text, or the shell's argument error:
// "invalid args `key` for command `name`: command name missing required key key".
Result<std::string> command_arg_string(const CommandCall& call, std::string_view key);

// The program's command handler: true when it took the call.
using CommandHandler = std::function<bool(CommandCall&&)>;

}  // namespace vellomar::shell
