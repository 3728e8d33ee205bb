/*
 * Packs a page call as a GVariant tuple of text, main-frame flag and frame URI, and packs the
 * answer as a tuple of success flag and payload. The readers first check the exact tuple type.
 * They borrow the strings inside the variant and copy them into std::string before returning.
 */
#include "page_call_message.hpp"

namespace vellomar::shell {

namespace {

// GVariant texts must be UTF-8; paths in error texts need not be.
std::string valid_utf8(const std::string& text) {
    // Valid text is returned as it is. Otherwise g_utf8_make_valid replaces the invalid bytes, so
    // the text may differ from the input.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

}  // namespace

GVariant* page_call_parameters(const std::string& text, const CallingFrame& frame) {
    return g_variant_new("(sbs)", valid_utf8(text).c_str(), frame.main_frame, valid_utf8(frame.uri).c_str());
}

GVariant* page_call_answer(bool ok, const std::string& payload) {
    return g_variant_new("(bs)", ok, valid_utf8(payload).c_str());
}

PageCallMessage read_page_call(GVariant* parameters) {
    PageCallMessage m;
    // Parameters that are missing or of another type yield a default-constructed message.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbs)"))) return m;
    const char* text = nullptr;
    const char* uri = nullptr;
    gboolean main = FALSE;
    // `&s` borrows pointers into the variant. They are copied into `m` before the variant can go
    // away.
    g_variant_get(parameters, "(&sb&s)", &text, &main, &uri);
    m.text = text;
    m.frame = CallingFrame{main != FALSE, uri};
    return m;
}

PageCallAnswer read_page_call_answer(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)")))
        return {false, "malformed answer from the shell"};
    const char* payload = nullptr;
    gboolean ok = FALSE;
    g_variant_get(parameters, "(b&s)", &ok, &payload);
    return {ok != FALSE, payload};
}

}  // namespace vellomar::shell
