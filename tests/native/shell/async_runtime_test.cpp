#include "shell/async_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace vellomar::shell;

TEST(AsyncRuntime, OneInstanceForTheProcess) {
    AsyncRuntime* a = nullptr;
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
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name.set_value(buf);
    });
    auto f = name.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), "async-worker");
}
