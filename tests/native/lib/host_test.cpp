#include "host.hpp"

#include <gtest/gtest.h>

#include "config/embedded_assets.hpp"

using namespace vellomar;

// That no thread of its name is left once the window shows is checked on the
// running application, end to end.
TEST(ContextThread, BuildsTheContextOnItsThread) {
    const auto& assets = config::embedded_asset_table();
    shell::AppContext ctx = host::build_context_on_thread(assets, host::context_thread_stack);
    EXPECT_EQ(ctx.assets, &assets);
    EXPECT_EQ(ctx.config.windows.at(0).label, "main");
}

// A limit on threads or memory is the system's, not a bug: status 1, no signal.
TEST(ContextThreadDeathTest, ThreadThatCannotBeCreatedEndsWithStatusOne) {
    // A stack no system can reserve stands in for a failed thread creation.
    EXPECT_EXIT(host::build_context_on_thread(config::embedded_asset_table(), std::size_t{1} << 60),
                ::testing::ExitedWithCode(1), "^unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)\n$");
}
