#include "shell/fs_service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "shell/updater_service.hpp"
#include "test_resolver.hpp"

using namespace vellomar;
using namespace vellomar::shell;
namespace fs = std::filesystem;

namespace {

class FsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vellomar-fs-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "app" / "EBWebView");
        scope = ScopeLists{{"**"}, {"$APPLOCALDATA/EBWebView/**"}};
        ServiceHost host;
        host.scope = &scope;
        host.folders.local_data = (dir / "app").string();
        ASSERT_TRUE(service->initialise(host).ok());
    }
    void TearDown() override { fs::remove_all(dir); }

    Result<Bytes> call(const char* op, Json args, Bytes body = {}) {
        std::promise<Result<Bytes>> answer;
        EXPECT_TRUE(service->handle_bytes(op, args, std::move(body), [&](Result<Bytes> r) { answer.set_value(std::move(r)); }));
        auto f = answer.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return f.get();
    }

    fs::path dir;
    ScopeLists scope;
    ServicePtr service = make_fs_service();
};

}  // namespace

TEST_F(FsServiceTest, WritesThenReadsWholeFiles) {
    const std::string file = (dir / "out.pdf").string();
    auto written = call("write_file", {{"path", file}}, Bytes{'%', 'P', 'D', 'F', 0, 0xff});
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_TRUE(written->empty());
    auto read = call("read_file", {{"path", file}});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, (Bytes{'%', 'P', 'D', 'F', 0, 0xff}));
    auto empty = call("write_file", {{"path", file}});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FsServiceTest, RefusalsTouchNothing) {
    const std::string denied = (dir / "app" / "EBWebView" / "x").string();
    EXPECT_EQ(call("write_file", {{"path", denied}}, Bytes{'x'}).error(), "forbidden path: " + denied);
    EXPECT_FALSE(fs::exists(denied));
    EXPECT_EQ(call("read_file", {{"path", (dir / ".." / "etc").string()}}).error(),
              "cannot traverse directory, rewrite the path without the use of `../`");
    EXPECT_EQ(call("read_file", Json::object()).error(),
              "invalid args `path` for command `fs.read_file`: command fs.read_file missing required key path");
    EXPECT_EQ(call("read_file", {{"path", (dir / "missing").string()}}).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);  // only app/
}

TEST_F(FsServiceTest, OtherOperationsAreNotOurs) {
    EXPECT_FALSE(service->handle_bytes("remove", Json::object(), {}, [](Result<Bytes>) { FAIL(); }));
    test_support::Recorder rec;
    auto resolver = rec.resolver();
    EXPECT_FALSE(service->handle("exists", Json::object(), resolver));
    EXPECT_TRUE(service->handle("read_file", Json::object(), resolver));
    ASSERT_TRUE(rec.now());
    EXPECT_FALSE(rec.now()->ok);
}

TEST(UpdaterService, InitialisationRefusesPlainHttp) {
    ServiceHost host;
    host.settings = {{"endpoints", {"https://a.example/updates/latest.json", "http://b.example/updates/latest.json"}},
                     {"pubkey", "key"}};
    auto updater = make_updater_service();
    auto r = updater->initialise(host);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "update endpoint must use https: http://b.example/updates/latest.json");
    host.settings["endpoints"][1] = "https://b.example/updates/latest.json";
    EXPECT_TRUE(make_updater_service()->initialise(host).ok());
}
