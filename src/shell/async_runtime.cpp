#include "async_runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace vellomar::shell {

namespace {

// Threads are started lazily, one more whenever a job finds none idle, up to
// `max_threads`; idle threads wait for the next job.
class Pool {
public:
    Pool(std::string name, std::size_t max_threads) : name_(std::move(name)), max_(max_threads) {}

    void submit(AsyncRuntime::Job job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        // Jobs queued but not yet taken outnumber the idle threads: start one.
        if (queue_.size() > idle_ && threads_ < max_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        }
        ready_.notify_one();
    }

private:
    void work() {
        pthread_setname_np(pthread_self(), name_.c_str());
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::string name_;
    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<AsyncRuntime::Job> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

class Runtime final : public AsyncRuntime {
public:
    Runtime()
        : workers_("async-worker", std::max(2u, std::thread::hardware_concurrency())), blocking_("blocking-job", 512) {}
    void spawn(Job task) override { workers_.submit(std::move(task)); }
    void spawn_blocking(Job job) override { blocking_.submit(std::move(job)); }

private:
    Pool workers_;
    Pool blocking_;
};

}  // namespace

AsyncRuntime& global_async_runtime() {
    // Function-local static: created once, safely from any thread; leaked on
    // purpose (see the header).
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace vellomar::shell
