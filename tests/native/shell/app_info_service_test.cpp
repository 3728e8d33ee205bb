#include "shell/services/app_info_service.hpp"

#include <gtest/gtest.h>

#include "test_resolver.hpp"

using namespace vellomar;
using namespace vellomar::shell;

// The page asks the application's identity; each answer is the JSON text of
// what the configuration gave the service, whatever the arguments.
TEST(AppInfoService, AnswersTheIdentityItWasGiven) {
    auto service = make_app_info_service();
    ServiceHost host;
    host.product_name = "Name \"quoted\"";
    host.version = "1.2.3-rc.1";
    host.identifier = "org.example.app";
    ASSERT_TRUE(service->initialise(host).ok());
    const std::pair<const char*, const char*> cases[] = {
        {"name", R"("Name \"quoted\"")"}, {"version", R"("1.2.3-rc.1")"}, {"identifier", R"("org.example.app")"}};
    for (const auto& [operation, expected] : cases) {
        const Operation* op = service->table().find(operation);
        ASSERT_NE(op, nullptr) << operation;
        test_support::Recorder rec;
        Resolver resolver = rec.resolver();
        run_operation(*service, *op, Json{{"ignored", 1}}, resolver);
        ASSERT_TRUE(rec.now()) << operation;
        EXPECT_TRUE(rec.now()->ok) << operation;
        EXPECT_EQ(rec.now()->payload, expected) << operation;
    }
}
