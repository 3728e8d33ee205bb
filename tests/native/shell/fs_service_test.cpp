#include "shell/services/fs_service.hpp"

#include <gtest/gtest.h>

#include "shell/services/updater_service.hpp"
#include "test_resolver.hpp"

using namespace vellomar;
using namespace vellomar::shell;

// The bytes of whole files travel only in the web process (page_bytes.hpp);
// through the bridge the operations say so, whatever the arguments.
TEST(FsService, ThroughTheBridgeTheOperationsTellHowToCallThem) {
    auto service = make_fs_service();
    ASSERT_TRUE(service->initialise(ServiceHost{}).ok());
    for (const char* op : {"read_file", "write_file"}) {
        for (const Json& args : {Json::object(), Json{{"path", "/tmp/x"}}, Json{{"path", 5}}}) {
            test_support::Recorder rec;
            Resolver resolver = rec.resolver();
            const Operation* operation = service->table().find(op);
            ASSERT_NE(operation, nullptr) << op;
            run_operation(*service, *operation, args, resolver);
            ASSERT_TRUE(rec.now()) << op;
            EXPECT_FALSE(rec.now()->ok);
            EXPECT_EQ(
                rec.now()->payload,
                "fs." + std::string(op) + " carries whole-file bytes: call it through readFile/writeFile of shell.js");
        }
    }
}
