// The display-free logic of the platform services: what a drop's URI list
// yields, how filters match, and the refusals that happen before any window
// or bus is touched.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/drag_drop.hpp"
#include "shell/services/dialog_service.hpp"
#include "shell/services/opener_service.hpp"
#include "shell/services/paths_answer.hpp"
#include "shell/services/process_service.hpp"
#include "test_resolver.hpp"

namespace vellomar::shell {
namespace {

// Each case pairs a text/uri-list payload with the paths it should yield. Together they show that
// only file URIs with an empty or "localhost" host are kept, that percent escapes are decoded to
// raw bytes, that comment and blank lines are skipped, that a bare LF ends a line as well as CRLF,
// and that an entry decoding to invalid UTF-8 or to a NUL byte is dropped on its own while the
// rest of the list still comes through in order.
TEST(UriList, YieldsDecodedLocalPathsInOrder) {
    struct Case {
        std::string list;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {"file:///tmp/a%20b/%C5%BC%C3%B3%C5%82w%20%26%20co.pdf\r\nfile:///x.pdf\r\n",
         {"/tmp/a b/\xC5\xBC\xC3\xB3\xC5\x82w & co.pdf", "/x.pdf"}},
        {"# a comment\r\n\r\nfile:///one.pdf\nfile:///two.pdf", {"/one.pdf", "/two.pdf"}},
        {"file://localhost/local.pdf\r\nfile://elsewhere/remote.pdf\r\n", {"/local.pdf"}},
        {"https://example.com/a.pdf\r\nmailto:a@b.c\r\nfile:///kept.pdf\r\n", {"/kept.pdf"}},
        {"file:///not-utf8-%FF.pdf\r\nfile:///nul%00byte\r\nfile:///fine\r\n", {"/fine"}},
        {"not a uri\r\nfile:relative.pdf\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

// Builds a real GTK filter from filter_pattern's glob and lets GTK decide whether a file of this
// display name passes, so the cases test the pattern as GTK matches it rather than as text.
bool filter_accepts(const std::string& extension, const char* name) {
    GtkFileFilter* filter = gtk_file_filter_new();
    // A new filter starts with a floating reference; sinking it makes that reference owned, so the
    // unref below frees the filter.
    g_object_ref_sink(filter);
    gtk_file_filter_add_pattern(filter, filter_pattern(extension).c_str());
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    const bool accepted = gtk_file_filter_filter(filter, &info);
    g_object_unref(filter);
    return accepted;
}

// Each letter of an extension becomes a class of its lower and upper case, so "pdf" matches
// "SCAN.PDF", and a lone "*" stays a match-all. The cases add that a dot must come before the
// extension (a file named just "pdf" fails), that "tar.gz" keeps its inner dot, and that a star
// inside a longer extension is literal: "a*" accepts "x.a*" but not "x.abc".
TEST(FileFilter, MatchesItsExtensionInAnyLetterCase) {
    EXPECT_EQ(filter_pattern("pdf"), "*.[pP][dD][fF]");
    EXPECT_EQ(filter_pattern("*"), "*");
    struct Case {
        std::string extension;
        const char* name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"pdf", "report.pdf", true},  {"pdf", "SCAN.PDF", true},    {"pdf", "report.pdf.txt", false},
        {"pdf", "pdf", false},        {"jpeg", "photo.JpEg", true}, {"j2k", "x.J2K", true},
        {"tar.gz", "a.TAR.gz", true}, {"a*", "x.abc", false},       {"a*", "x.a*", true},
        {"*", "anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter_accepts(c.extension, c.name), c.accepted) << c.extension << " " << c.name;
}

// An empty list answers JSON null whether or not several paths were asked for. One path answers a
// bare JSON string, unless several were asked for, when even one path comes back as an array. A
// path whose bytes are not valid UTF-8 makes the answer an error instead of going into the JSON.
TEST(PathsAnswer, NullOnePathOrAList) {
    EXPECT_EQ(*paths_answer({}, true), "null");
    EXPECT_EQ(*paths_answer({}, false), "null");
    EXPECT_EQ(*paths_answer({"/a b/\xC5\xBC.pdf"}, false), "\"/a b/\xC5\xBC.pdf\"");
    EXPECT_EQ(*paths_answer({"/a", "/b"}, true), R"(["/a","/b"])");
    EXPECT_EQ(*paths_answer({"/a"}, true), R"(["/a"])");
    auto bad = paths_answer({"/bad\xFF"}, false);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("not valid UTF-8"), std::string::npos);
}

// Calls one operation of the service's table; the answer is there only if
// the service answered at once.
std::optional<test_support::Answer> call(Service& service, std::string_view operation, const Json& args) {
    test_support::Recorder recorder;
    Resolver resolver = recorder.resolver();
    // A missing name leaves op null; the call is then skipped and the EXPECT above reports which
    // name was not in the table.
    const Operation* op = service.table().find(operation);
    EXPECT_NE(op, nullptr) << operation;
    if (op) run_operation(service, *op, args, resolver);
    // now() reads without waiting, so an operation that would answer later, for example once a
    // dialog closes, returns nothing here.
    return recorder.now();
}

ScopeLists shipped_link_scope() {
    return {{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
}

TEST(Opener, RefusesLinksOutsideTheScopeBeforeOpeningAnything) {
    auto opener = make_opener_service();
    const ScopeLists scope = shipped_link_scope();
    ServiceHost host;
    host.scope = &scope;
    ASSERT_TRUE(opener->initialise(host).ok());
    struct Case {
        Json args;
        std::string error;
    };
    // file, ftp and javascript links fall outside the scope; the https link is inside it, and is
    // refused here only because it also names a program to open it with.
    const std::vector<Case> cases = {
        {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
        {{{"url", "ftp://example.com/x"}}, "Not allowed to open url ftp://example.com/x"},
        {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
        {{{"url", "https://example.com/"}, {"with", "firefox"}}, "Not allowed to open url https://example.com/"},
    };
    for (const auto& c : cases) {
        auto answer = call(*opener, "open_url", c.args);
        ASSERT_TRUE(answer && !answer->ok) << c.args.dump();
        EXPECT_EQ(answer->payload, c.error);
    }
}

// A default ServiceHost carries no scope, and with none even an https link that the shipped scope
// allows is refused.
TEST(Opener, WithoutAScopeEveryLinkIsRefused) {
    auto opener = make_opener_service();
    ASSERT_TRUE(opener->initialise(ServiceHost{}).ok());
    auto answer = call(*opener, "open_url", {{"url", "https://example.com/"}});
    ASSERT_TRUE(answer && !answer->ok);
    EXPECT_EQ(answer->payload, "Not allowed to open url https://example.com/");
}

TEST(Opener, RevealNeedsExistingPaths) {
    auto opener = make_opener_service();
    ASSERT_TRUE(opener->initialise(ServiceHost{}).ok());
    struct Case {
        Json args;
        std::string error_start;
    };
    // The source folder exists, so only the second path can fail the first call, and the error
    // must name it; the other cases show that an empty array, a string in place of an array and a
    // missing key are all argument errors.
    const std::vector<Case> cases = {
        {{{"paths", {VELLOMAR_SOURCE_DIR, "/no/such/file.pdf"}}}, "path does not exist: /no/such/file.pdf"},
        {{{"paths", Json::array()}}, "invalid args `paths` for command `opener.reveal_item_in_dir`"},
        {{{"paths", "/tmp"}}, "invalid args `paths` for command `opener.reveal_item_in_dir`"},
        {Json::object(), "invalid args `paths` for command `opener.reveal_item_in_dir`"},
    };
    for (const auto& c : cases) {
        auto answer = call(*opener, "reveal_item_in_dir", c.args);
        ASSERT_TRUE(answer && !answer->ok) << c.args.dump();
        EXPECT_EQ(answer->payload.rfind(c.error_start, 0), 0u) << answer->payload;
    }
}

TEST(Dialog, RefusesBadArgumentsWithoutShowingADialog) {
    auto dialog = make_dialog_service();
    ASSERT_TRUE(dialog->initialise(ServiceHost{}).ok());
    struct Case {
        std::string operation;
        Json args;
        std::string error_start;
    };
    // Each case carries one wrong argument: a string for a boolean, a filter without extensions,
    // an extension that is a number, a number for a path, no message, an unknown kind, a string
    // for the buttons.
    const std::vector<Case> cases = {
        {"open", {{"multiple", "yes"}}, "invalid args `multiple` for command `dialog.open`"},
        {"open", {{"filters", {{{"name", "PDF"}}}}}, "invalid args `filters` for command `dialog.open`"},
        {"open",
         {{"filters", {{{"name", "PDF"}, {"extensions", {1}}}}}},
         "invalid args `filters` for command `dialog.open`"},
        {"save", {{"defaultPath", 3}}, "invalid args `defaultPath` for command `dialog.save`"},
        {"message", Json::object(), "invalid args `message` for command `dialog.message`"},
        {"message", {{"message", "hi"}, {"kind", "shout"}}, "invalid args `kind` for command `dialog.message`"},
        {"confirm", {{"message", "hi"}, {"buttons", "many"}}, "invalid args `buttons` for command `dialog.confirm`"},
    };
    for (const auto& c : cases) {
        auto answer = call(*dialog, c.operation, c.args);
        ASSERT_TRUE(answer && !answer->ok) << c.operation << " " << c.args.dump();
        EXPECT_EQ(answer->payload.rfind(c.error_start, 0), 0u) << answer->payload;
    }
}

// For each service the name must match, an operation the page must not reach must be absent, every
// entry needs a run function, and no two entries may share a name; the pairwise loop compares each
// pair once.
TEST(Services, TablesNameEachOperationOnceAndOfferNothingThePageMayNotHave) {
    struct Case {
        ServicePtr (*make)();
        std::string name, absent;
    };
    const std::vector<Case> cases = {{make_process_service, "process", "exit"},
                                     {make_dialog_service, "dialog", "ask"},
                                     {make_opener_service, "opener", "open_path"}};
    for (const auto& [make, name, absent] : cases) {
        ServicePtr service = make();
        EXPECT_EQ(service->name(), name);
        EXPECT_EQ(service->table().find(absent), nullptr) << name << "." << absent;
        const auto ops = service->table().operations;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            EXPECT_NE(ops[i].run, nullptr) << name << "." << ops[i].name;
            for (std::size_t j = i + 1; j < ops.size(); ++j) EXPECT_NE(ops[i].name, ops[j].name) << name;
        }
    }
}

}  // namespace
}  // namespace vellomar::shell
