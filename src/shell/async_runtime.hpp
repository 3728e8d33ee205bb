#pragma once
// The process-wide task runtime: worker threads for command tasks and a
// separate pool for blocking jobs (compression, whole-file I/O), so a long
// job never starves the short tasks. Created on first use; never destroyed,
// so no exit-time destructor waits on a running job.

#include <functional>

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

}  // namespace vellomar::shell
