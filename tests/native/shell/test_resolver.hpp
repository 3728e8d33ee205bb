/*
 * Records the answer a shell::Resolver delivers, so a test can read it at once with now() or block
 * in wait() until it arrives or the timeout passes. The resolver and the Recorder share one heap
 * State through a shared_ptr, so a resolver called later on another thread still writes into live
 * memory. Each call stores its answer, replacing any earlier one, and wakes waiters under the
 * mutex the readers take.
 */
#pragma once
// A resolver that records its one answer, for tests; `wait` blocks until it
// came (answers may come from other threads).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command.hpp"

namespace vellomar::test_support {

struct Answer {
    bool ok = false;
    std::string payload;
};

class Recorder {
public:
    shell::Resolver resolver() {
        auto state = state_;
        return shell::Resolver([state](bool ok, std::string payload) {
            std::lock_guard lock(state->mutex);
            state->answer = Answer{ok, std::move(payload)};
            state->done.notify_all();
        });
    }
    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(state_->mutex);
        state_->done.wait_for(lock, timeout, [&] { return state_->answer.has_value(); });
        return state_->answer;
    }
    std::optional<Answer> now() {
        std::lock_guard lock(state_->mutex);
        return state_->answer;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Answer> answer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vellomar::test_support
