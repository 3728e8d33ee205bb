// When a version started on trial counts as working: the rule its window
// applies to its events before the version makes itself current.

#include "shell/window_start.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "shell/bridge.hpp"

using namespace vellomar::shell;

namespace {

using Event = std::function<void(WindowStart&)>;

const Event mapped = [](WindowStart& s) { note_window_mapped(s); };
// Builds an event recording a committed document with its URI and status, where a status of 0 is
// the case of no answer at all, as with an error page.
Event committed(const char* uri, unsigned status) {
    return [=](WindowStart& s) { note_document_committed(s, uri, status); };
}
// Describes the calling frame by whether it is the main frame and by its URI, and records the
// origin that call_origin derives from it.
Event call_from(bool main_frame, const char* uri) {
    return [=](WindowStart& s) { note_admitted_call(s, call_origin(CallingFrame{main_frame, uri})); };
}
// A document served with 200 from the app origin and a call from its main frame, the usual pair of
// events a working start needs.
const Event page = committed("app://localhost/index.html", 200);
const Event page_call = call_from(true, "app://localhost/index.html");

}  // namespace

TEST(HostStartConfirmation, OnlyAServedDocumentWhoseScriptReachedTheShellInAShownWindowWorks) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        bool works;
    };
    // The cases show the rule: the latest commit must be a success answer from the app origin, a
    // main-frame call from that origin must follow it, and the window must be mapped at any point;
    // a new commit, even a reload, needs a fresh call.
    const std::vector<Case> cases = {
        {"served, called, shown", {page, page_call, mapped}, true},
        {"shown last, or first", {mapped, page, page_call}, true},
        {"any success status", {committed("app://localhost/index.html", 204), page_call, mapped}, true},
        {"never shown", {page, page_call}, false},
        {"no call: the script never ran, or had no extension", {page, mapped}, false},
        {"the document answered 404", {committed("app://localhost/index.html", 404), page_call, mapped}, false},
        {"the document answered 500 (a damaged asset)", {committed("app://localhost/", 500), page_call, mapped}, false},
        {"no answer at all: an error page", {committed("app://localhost/index.html", 0), page_call, mapped}, false},
        {"a document of another origin", {committed("https://example.com/", 200), page_call, mapped}, false},
        {"the alternate page after crashes", {committed("about:blank", 200), page_call, mapped}, false},
        {"a call before the document was served", {page_call, page, mapped}, false},
        {"a call of a frame inside the page", {page, call_from(false, "app://localhost/index.html"), mapped}, false},
        {"a call of a srcdoc frame", {page, call_from(false, "about:srcdoc"), mapped}, false},
        {"a main frame elsewhere", {page, call_from(true, "https://example.com/"), mapped}, false},
        {"the page went on to a document that failed",
         {page, page_call, committed("app://localhost/x", 404), mapped},
         false},
        {"the page reloaded and called again", {page, page_call, page, page_call, mapped}, true},
        {"the page reloaded and did not call again", {page, page_call, page, mapped}, false},
    };
    for (const auto& c : cases) {
        // A fresh WindowStart per case keeps state from carrying over between cases.
        WindowStart start;
        // Events are applied in list order, which the rule depends on.
        for (const auto& e : c.events) e(start);
        EXPECT_EQ(window_works(start), c.works) << c.what;
    }
}
