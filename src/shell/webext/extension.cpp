// Loaded by WebKit into every web process of the application, from the folder
// "webext" beside the executable. It carries the page's calls to the shell
// together with the frame that makes them (page_calls.cpp), serves whole-file
// bytes next to the page (file_bytes_extension.cpp) and keeps every request
// of the page inside the application (request_filter.cpp).

#include <webkit2/webkit-web-extension.h>

#include "frame_binding.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    using namespace vellomar;
    using namespace vellomar::shell;
    // The filter first: nothing may go out even if the rest cannot start.
    webext::start_request_filter(extension);
    webext::start_page_calls();
    GVariant* v = const_cast<GVariant*>(data);
    auto decoded = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)
                       ? decode_page_bytes_access(g_variant_get_string(v, nullptr))
                       : Result<PageBytesAccess>(make_error("no access record given"));
    if (!decoded) {
        g_printerr("vellomar: whole-file bytes in the page are off: %s\n", decoded.error().c_str());
        return;
    }
    webext::start_file_bytes(std::move(decoded).value());
}
