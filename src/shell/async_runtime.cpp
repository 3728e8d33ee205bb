#include "async_runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

namespace vellomar::shell {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, StartThread start_thread)
    : name_(std::move(name)), max_(max_threads), start_thread_(std::move(start_thread)) {}

void ThreadPool::start_detached_thread(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

void ThreadPool::submit(AsyncRuntime::Job job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    // Jobs queued but not yet taken outnumber the idle threads: start one.
    if (queue_.size() > idle_ && threads_ < max_) {
        try {
            start_thread_([this] { work(); });
            ++threads_;
        } catch (const std::system_error& e) {
            // Counted, a refused thread would hold a place of the pool for
            // ever; uncounted, the next job tries again.
            std::fprintf(stderr, "vellomar: cannot start a %s thread (%s)\n", name_.c_str(), e.what());
        }
    }
    ready_.notify_one();
}

std::size_t ThreadPool::thread_count() {
    std::lock_guard lock(mutex_);
    return threads_;
}

void ThreadPool::work() {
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

namespace {

class Runtime final : public AsyncRuntime {
public:
    Runtime()
        : workers_("async-worker", std::max(2u, std::thread::hardware_concurrency())), blocking_("blocking-job", 512) {}
    void spawn(Job task) override { workers_.submit(std::move(task)); }
    void spawn_blocking(Job job) override { blocking_.submit(std::move(job)); }

private:
    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace

AsyncRuntime& global_async_runtime() {
    // Function-local static: created once, safely from any thread; leaked on
    // purpose (see the header).
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace vellomar::shell
