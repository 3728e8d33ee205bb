/*
 * Exercises the process-wide async runtime and its thread pool. It checks that one instance is
 * shared, that blocking jobs each get their own thread, and that spawned tasks run on threads
 * named "async-worker". It also checks that a pool whose thread starter fails keeps an accurate
 * thread count and starts a thread on the next job.
 */
#include "shell/async_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

using namespace vellomar::shell;

TEST(AsyncRuntime, OneInstanceForTheProcess) {
    AsyncRuntime* a = nullptr;
    // The instance is taken on another thread, so equality shows it is one per process, not one
    // per thread.
    std::thread t([&] { a = &global_async_runtime(); });
    t.join();
    EXPECT_EQ(a, &global_async_runtime());
}

TEST(AsyncRuntime, BlockingJobsRunAtTheSameTimeOffTheWorkers) {
    // Four jobs that each wait for all four: they finish only if each got a thread.
    std::atomic<int> started{0};
    std::promise<void> all_done;
    std::atomic<int> finished{0};
    for (int i = 0; i < 4; ++i) {
        global_async_runtime().spawn_blocking([&] {
            ++started;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (started < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (++finished == 4) all_done.set_value();
        });
    }
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(started.load(), 4);
}

TEST(AsyncRuntime, TasksRunOnNamedWorkerThreads) {
    std::promise<std::string> name;
    global_async_runtime().spawn([&] {
        char buf[32] = {};
        // The zeroed 32-byte buffer holds more than Linux's 16-byte thread-name limit, terminator
        // included.
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name.set_value(buf);
    });
    auto f = name.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), "async-worker");
}

TEST(ThreadPool, ARefusedThreadIsNotCountedAndTheNextJobStartsOne) {
    // The system refuses the first thread, as under a thread limit, then
    // allows them. Leaked: its threads wait for jobs until the process ends.
    std::atomic<int> starts{0};
    // The third argument is the starter the pool calls with each thread's body; this one throws on
    // its first call and otherwise starts a detached thread through the pool's own helper.
    auto* pool = new ThreadPool("test-pool", 1, [&](std::function<void()> body) {
        if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ThreadPool::start_detached_thread(std::move(body));
    });
    std::atomic<int> ran{0};
    std::promise<void> both_ran;
    auto job = [&] {
        if (++ran == 2) both_ran.set_value();
    };

    pool->submit(job);
    // The first job stays queued after the refused start; the second submit starts the one thread,
    // which runs both, so ran reaches 2.
    EXPECT_EQ(pool->thread_count(), 0u);

    pool->submit(job);
    ASSERT_EQ(both_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pool->thread_count(), 1u);
    // Two starts: the refused one and the one that succeeded.
    EXPECT_EQ(starts.load(), 2);
}
