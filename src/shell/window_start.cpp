#include "window_start.hpp"

#include "bridge.hpp"

namespace vellomar::shell {

void note_window_mapped(WindowStart& start) {
    start.mapped = true;
}

void note_document_committed(WindowStart& start, std::string_view uri, unsigned status) {
    start.document_served = is_app_origin_url(uri) && status >= 200 && status < 300;
    start.page_reached_shell = false;
}

void note_admitted_call(WindowStart& start, const CallOrigin& origin) {
    // A call of another frame, or of a page elsewhere, says nothing of ours;
    // neither does one made before our document was served.
    if (origin.local && is_app_origin_url(origin.url) && start.document_served) start.page_reached_shell = true;
}

bool window_works(const WindowStart& start) {
    return start.mapped && start.document_served && start.page_reached_shell;
}

}  // namespace vellomar::shell
