#pragma once
// When the window of a version started on trial counts as working, so that
// the version may make itself current (updater/start_report.hpp). A mapped
// window whose load finished is not enough: a document answered 404 or 500,
// a page whose script never runs, or one without the web-process extension
// (no way to the shell) all finish their load. So the main frame's document
// must have been answered with success by the application origin, and then
// the page's own script must have reached the shell: a call of the main
// frame at the application origin that the bridge admitted (frame, origin
// and key checked). The shell's own page scripts call only when the page
// does something (an alert, a link clicked), so such a call shows that the
// page's script ran.
//
// Fed by the window's events on the main loop (app.cpp); no display needed.

#include <string_view>

#include "acl.hpp"

namespace vellomar::shell {

struct WindowStart {
    bool mapped = false;
    bool document_served = false;     // the main frame's document, from the application origin, with success
    bool page_reached_shell = false;  // since that document: an admitted call of its main frame
};

void note_window_mapped(WindowStart& start);

// The main frame committed to a new document: `uri` with the answer `status`
// (0 when there was none). What the previous document did no longer counts.
void note_document_committed(WindowStart& start, std::string_view uri, unsigned status);

// A call that the bridge admitted, made from `origin`.
void note_admitted_call(WindowStart& start, const CallOrigin& origin);

bool window_works(const WindowStart& start);

}  // namespace vellomar::shell
