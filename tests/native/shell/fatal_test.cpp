#include "shell/fatal.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace vellomar;

namespace {

// Stands for any exit-time clean-up: were it run, it would show on stderr.
void report_clean_up() {
    std::fputs("exit-time clean-up ran\n", stderr);
}

}  // namespace

// What the user or the system can cause ends with status 1, what only a bug
// can cause with SIGABRT; neither runs exit-time clean-up, and each leaves
// exactly its one line on stderr.
TEST(EndingDeathTest, CannotRunExitsWithStatusOne) {
    EXPECT_EXIT(
        {
            std::atexit(report_clean_up);
            shell::cannot_run("running the application failed: cannot open the display");
        },
        ::testing::ExitedWithCode(1), "^running the application failed: cannot open the display\n$");
}

TEST(EndingDeathTest, FatalAborts) {
    EXPECT_EXIT(
        {
            std::atexit(report_clean_up);
            shell::fatal("a page call was answered twice");
        },
        ::testing::KilledBySignal(SIGABRT), "^a page call was answered twice\n$");
}
