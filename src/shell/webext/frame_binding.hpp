#pragma once
// What the functions the web-process extension gives a page share: the frame
// (and page) they were made for, looked at anew at every call, and the way
// answers reach the page's callbacks. Web process only.

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "shell/page_bytes.hpp"

namespace vellomar::shell::webext {

// The frame a function was made for, shared by the function and the calls
// still under way: a call may outlive the function, and the frame may go
// before either.
struct Binding {
    GWeakRef frame;
    GWeakRef page;
    Binding(WebKitFrame* f, WebKitWebPage* p) {
        g_weak_ref_init(&frame, f);
        g_weak_ref_init(&page, p);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() {
        g_weak_ref_clear(&frame);
        g_weak_ref_clear(&page);
    }
};
using BindingPtr = std::shared_ptr<Binding>;

// The frame as it is now, when `js` is still its page's context; otherwise
// a frame that is no one's (neither main nor of any address).
inline CallingFrame calling_frame(const Binding& b, JSCContext* js) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(const_cast<GWeakRef*>(&b.frame)));
    if (!frame) return {};
    CallingFrame out;
    JSCContext* frame_js = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    if (js && frame_js == js) {
        const char* uri = webkit_frame_get_uri(frame);
        out = CallingFrame{webkit_frame_is_main_frame(frame) != FALSE, uri ? uri : ""};
    }
    g_object_unref(frame_js);
    g_object_unref(frame);
    return out;
}

// True while the frame is there and `js` is still its page's context.
inline bool frame_still_has(const Binding& b, JSCContext* js) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(const_cast<GWeakRef*>(&b.frame)));
    if (!frame) return false;
    JSCContext* frame_js = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    const bool same = js && frame_js == js;
    g_object_unref(frame_js);
    g_object_unref(frame);
    return same;
}

// done(first) or done(first, second); an exception of the page's own
// callback is the page's business.
inline void call_done(JSCValue* done, JSCValue* first, JSCValue* second) {
    JSCContext* js = jsc_value_get_context(done);
    JSCValue* params[] = {first, second};
    JSCValue* r = jsc_value_function_callv(done, second ? 2 : 1, params);
    if (r) g_object_unref(r);
    jsc_context_clear_exception(js);
}

inline void answer_now(JSCValue* done, const std::string& error) {
    JSCContext* js = jsc_value_get_context(done);
    JSCValue* text = jsc_value_new_string(js, error.c_str());
    call_done(done, text, nullptr);
    g_object_unref(text);
}

inline std::string string_of(JSCValue* v) {
    if (!jsc_value_is_string(v)) return {};
    char* s = jsc_value_to_string(v);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

inline JSCValue* make_function(JSCContext* js, const char* name, void (*fn)(GPtrArray*, gpointer),
                               const BindingPtr& b) {
    return jsc_value_new_function_variadic(
        js, name, G_CALLBACK(fn), new BindingPtr(b), [](gpointer p) { delete static_cast<BindingPtr*>(p); },
        G_TYPE_NONE);
}

// Each part of the extension, started once when WebKit loads it.
void start_file_bytes(PageBytesAccess access);
void start_page_calls();
void start_request_filter(WebKitWebExtension* extension);

}  // namespace vellomar::shell::webext
