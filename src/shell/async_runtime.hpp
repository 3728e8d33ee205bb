#pragma once
// The process-wide task runtime: worker threads for command tasks and a
// separate pool for blocking jobs (compression, whole-file I/O), so a long
// job never starves the short tasks. Created on first use; never destroyed,
// so no exit-time destructor waits on a running job.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace vellomar::shell {

class AsyncRuntime {
public:
    using Job = std::function<void()>;

    // Queues a task on the worker threads.
    virtual void spawn(Job task) = 0;
    // Runs a blocking job on a thread of the blocking pool (grown on demand).
    virtual void spawn_blocking(Job job) = 0;

protected:
    ~AsyncRuntime() = default;
};

AsyncRuntime& global_async_runtime();

// The threads behind the runtime: started lazily, one more whenever a job
// finds none idle, up to `max_threads`; idle threads wait for the next job.
// A thread the system refuses to start is not counted: the job stays queued
// for the next thread that is free or starts. Never destroyed while a thread
// runs (the runtime's pools live for the whole process).
class ThreadPool {
public:
    // Starts a detached thread running `body`; throws std::system_error when
    // the system refuses, as std::thread does.
    using StartThread = std::function<void(std::function<void()> body)>;

    ThreadPool(std::string name, std::size_t max_threads, StartThread start_thread = start_detached_thread);

    void submit(AsyncRuntime::Job job);
    // Threads started and not ended.
    std::size_t thread_count();

    static void start_detached_thread(std::function<void()> body);

private:
    void work();

    const std::string name_;
    const std::size_t max_;
    const StartThread start_thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<AsyncRuntime::Job> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

}  // namespace vellomar::shell
