// Page calls through the web process. Every frame gets one function,
//
//   __vellomarPageCall(text, done)     done(null, value) | done(errorText)
//
// bound to that frame, which hands the call's JSON text to the UI process
// together with the frame it came from, as the web process sees it at the
// call. The UI process judges the call by that frame: only the main frame of
// the application origin is admitted (bridge.hpp), every other frame, a
// sandboxed srcdoc frame given the key among them, is refused with the ACL
// text. The shell's page script takes the function off the main frame's
// window at document start; there is no other way from a page to the shell.

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <utility>

#include "frame_binding.hpp"
#include "shell/page_call_message.hpp"

namespace vellomar::shell::webext {
namespace {

constexpr const char* global_name = "__vellomarPageCall";

struct Pending {
    BindingPtr binding;
    JSCValue* done;  // keeps the callback, and with it its context, alive
    ~Pending() { g_object_unref(done); }
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    JSCContext* js = jsc_value_get_context(pending->done);
    // A frame that went elsewhere meanwhile gets nothing.
    if (!frame_still_has(*pending->binding, js)) {
        g_clear_error(&error);
        if (reply) g_object_unref(reply);
        return;
    }
    if (!reply) {
        const std::string text = std::string("the shell did not answer the call: ") + error->message;
        g_clear_error(&error);
        return answer_now(pending->done, text);
    }
    auto answer = read_page_call_answer(webkit_user_message_get_parameters(reply));
    g_object_unref(reply);
    if (!answer.ok) return answer_now(pending->done, answer.payload);
    JSCValue* value = jsc_value_new_from_json(js, answer.payload.c_str());
    JSCValue* null = jsc_value_new_null(js);
    call_done(pending->done, null, value);
    g_object_unref(null);
    if (value) g_object_unref(value);
}

void post_function(GPtrArray* args, gpointer data) {
    const BindingPtr& binding = *static_cast<BindingPtr*>(data);
    JSCContext* js = jsc_context_get_current();
    JSCValue* done = args->len >= 2 ? static_cast<JSCValue*>(args->pdata[1]) : nullptr;
    if (!done || !jsc_value_is_function(done)) {
        jsc_context_throw(js, "the last argument must be a callback");
        return;
    }
    const std::string text = string_of(static_cast<JSCValue*>(args->pdata[0]));
    // Refused here already, so a hostile frame cannot make the UI process
    // take in a value it would have to refuse.
    if (auto shallow = check_json_depth(text, max_call_depth); !shallow) return answer_now(done, shallow.error());
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    if (!page) return answer_now(done, "the page is gone");
    WebKitUserMessage* message =
        webkit_user_message_new(page_call_message_name, page_call_parameters(text, calling_frame(*binding, js)));
    auto* pending = new Pending{binding, JSC_VALUE(g_object_ref(done))};
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
    g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    const auto binding = std::make_shared<Binding>(frame, page);
    JSCValue* post = make_function(js, "post", post_function, binding);
    JSCValue* global = jsc_context_get_global_object(js);
    // Configurable, so the page script can take it off the window.
    jsc_value_object_define_property_data(global, global_name, JSC_VALUE_PROPERTY_CONFIGURABLE, post);
    g_object_unref(global);
    g_object_unref(post);
    g_object_unref(js);
}

}  // namespace

void start_page_calls() {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace vellomar::shell::webext
