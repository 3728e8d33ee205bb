#include "host.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/embedded_assets.hpp"

using namespace vellomar;

namespace {

bool thread_named(const std::string& name) {
    DIR* d = ::opendir("/proc/self/task");
    bool found = false;
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) found = true;
    }
    if (d) ::closedir(d);
    return found;
}

}  // namespace

TEST(ContextThread, BuildsTheContextAndIsGoneAfterwards) {
    const auto& assets = config::embedded_asset_table();
    shell::AppContext ctx = host::build_context_on_thread(assets, host::context_thread_stack);
    EXPECT_EQ(ctx.assets, &assets);
    EXPECT_EQ(ctx.config.windows.at(0).label, "main");
    EXPECT_FALSE(thread_named(host::context_thread_name));
}

TEST(ContextThreadDeathTest, ThreadThatCannotBeCreatedIsFatal) {
    // A stack no system can reserve stands in for a failed thread creation.
    EXPECT_DEATH(host::build_context_on_thread(config::embedded_asset_table(), std::size_t{1} << 60),
                 "^unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)\n$");
}
