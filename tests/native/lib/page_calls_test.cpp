// Page calls as the running application routes them: the shipped grants, the
// services as the host registers them and the program's dispatcher behind one
// bridge; and every call the front end makes is one that this routing takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "config/build_app_context.hpp"
#include "dispatcher.hpp"
#include "host.hpp"
#include "shell/bridge.hpp"
#include "shell/page_bytes.hpp"
#include "shell/page_script.hpp"
#include "shell/services/app_info_service.hpp"
#include "test_resolver.hpp"

using namespace vellomar;
using namespace vellomar::shell;
namespace fs = std::filesystem;

namespace {

const std::string key(64, 'k');
const CallOrigin main_page = call_origin(CallingFrame{true, "app://localhost/index.html"});

// The application's services in the order build_app has them: the core
// "app" service, then the five registered by the host.
struct ShippedRouting {
    PermissionGrants grants = config::permission_grants();
    std::vector<ServicePtr> services;
    std::unique_ptr<Bridge> bridge;
    ShippedRouting() {
        services.push_back(make_app_info_service());
        for (auto& s : host::platform_services()) services.push_back(std::move(s));
        std::vector<Service*> routed;
        for (auto& s : services) routed.push_back(s.get());
        bridge = std::make_unique<Bridge>(key, &grants, routed, host::dispatch_command);
    }
    std::optional<test_support::Answer> call(const std::string& name, const CallOrigin& origin = main_page) {
        test_support::Recorder rec;
        bridge->dispatch(PageCall{key, name, Json::object()}, origin, rec.resolver());
        return rec.now();
    }
};

// Names the front end passes to invoke / invokeCommand as a literal, in every
// script under web/ and in the shell's own page scripts.
std::set<std::string> front_end_calls(const std::vector<std::string>& page_scripts) {
    const std::regex call(R"re(invoke(?:Command)?\(\s*["'`]([A-Za-z0-9_.]+)["'`])re");
    std::set<std::string> names;
    auto scan = [&](const std::string& text) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1]);
    };
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELLOMAR_SOURCE_DIR) / "web")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".js" && ext != ".html")) continue;
        if (entry.path().string().find("node_modules") != std::string::npos) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        scan(text.str());
    }
    for (const auto& s : page_scripts) scan(s);
    return names;
}

}  // namespace

TEST(PageCalls, EveryCallTheFrontEndMakesIsInATableAndGranted) {
    ShippedRouting app;
    std::vector<std::string> scripts = {core_page_script(key)};
    for (const auto& s : app.services) scripts.push_back(s->page_script());
    const auto names = front_end_calls(scripts);
    // The scan itself works: these are called from shell.js, a tool and a page script.
    for (const char* known : {"app.version", "dialog.open", "file_size", "compress_pdf", "opener.open_url"})
        EXPECT_TRUE(names.count(known)) << known << " not found by the scan";
    const auto commands = host::command_table();
    for (const auto& name : names) {
        const auto dot = name.find('.');
        if (dot == std::string::npos) {
            EXPECT_TRUE(
                std::any_of(commands.begin(), commands.end(), [&](const host::Command& c) { return c.name == name; }))
                << name << " is no command of the dispatcher";
            continue;
        }
        const Service* service = nullptr;
        for (const auto& s : app.services)
            if (s->name() == name.substr(0, dot)) service = s.get();
        ASSERT_NE(service, nullptr) << name << ": no such service";
        EXPECT_NE(service->table().find(name.substr(dot + 1)), nullptr) << name << " is in no table";
        EXPECT_TRUE(check_call(app.grants, name, true, main_page).ok()) << name << " is not granted";
    }
    // readFile and writeFile go to the web process, which admits them by the
    // same grants.
    const auto bytes = page_bytes_access(key, app.grants, AppFolders{});
    EXPECT_TRUE(bytes.read_granted);
    EXPECT_TRUE(bytes.write_granted);
}

TEST(PageCalls, EveryGrantedOperationIsOneAServiceOffers) {
    ShippedRouting app;
    for (const auto& [name, grants] : app.grants.allowed) {
        const auto dot = name.find('.');
        ASSERT_NE(dot, std::string::npos) << name;
        bool offered = false;
        for (const auto& s : app.services)
            if (s->name() == name.substr(0, dot) && s->table().find(name.substr(dot + 1))) offered = true;
        EXPECT_TRUE(offered) << name;
    }
}

TEST(PageCalls, WhatThePageMayNotDoIsRefusedWithTheAclTextAndRunsNothing) {
    ShippedRouting app;
    // Closing or resizing the window, ending the process, removing files:
    // names under the shell's service prefixes, refused as not allowed.
    for (const char* name : {"window.close", "window.set_size", "webview.close", "app.exit", "process.exit",
                             "fs.remove", "fs.rename", "fs.read_text_file", "opener.open_path", "menu.new", "tray.new",
                             "path.resolve", "updater.download", "updater.install"}) {
        auto answer = app.call(name);
        ASSERT_TRUE(answer) << name;
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->payload, std::string("Command ") + name + " not allowed by ACL");
    }
    // A name that is no service's and no command is the shell's "not found".
    for (const char* name : {"no_such_command", "FILE_SIZE", "other.op"})
        EXPECT_EQ(app.call(name)->payload, std::string("Command ") + name + " not found");
    // From a frame inside the page, even the program's own commands are refused.
    const CallOrigin frame = call_origin(CallingFrame{false, "about:srcdoc"});
    EXPECT_EQ(app.call("is_store_install", frame)->payload, "Command is_store_install not allowed by ACL");
    EXPECT_EQ(app.call("app.version", frame)->payload, "Command app.version not allowed by ACL");
    EXPECT_EQ(app.call("is_store_install")->payload, "false");
}
