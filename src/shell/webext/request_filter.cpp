// Every request a page of the application makes passes here before it is
// sent; all but those of request_policy.hpp are cancelled, redirects
// included, so nothing the page holds can leave the machine.

#include <webkit2/webkit-web-extension.h>

#include "frame_binding.hpp"
#include "shell/request_policy.hpp"

namespace vellomar::shell::webext {
namespace {

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    return page_may_request(uri ? uri : "") ? FALSE : TRUE;  // TRUE stops the request
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

void start_request_filter(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

}  // namespace vellomar::shell::webext
