// Whole-file bytes in the web process (see extension.cpp). It gives the
// main frame of the application origin two functions for whole-file bytes,
// so a large file is read into a Uint8Array of the page, and written from the
// page's bytes, without crossing to the UI process in small IPC chunks:
//
//   __vellomarFileBytes.read(key, path, done)           done(null, Uint8Array)  | done(errorText)
//   __vellomarFileBytes.write(key, path, bytes, done)   done(null)              | done(errorText)
//
// The shell's page script takes the object off the window at document start.
// The I/O runs on a worker thread; `done` is called back on the page's thread.
// Every call is admitted as the bridge admits it (page_bytes.hpp), with the
// frame looked at anew each time: the functions outlive nothing, but a frame
// that has navigated elsewhere must not keep its powers.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <utility>

#include "common/file_io.hpp"
#include "frame_binding.hpp"
#include "shell/services/fs_service.hpp"

namespace vellomar::shell::webext {
namespace {

constexpr const char* global_name = "__vellomarFileBytes";

// Set once at load; lives as long as the process.
const PageBytesAccess* access = nullptr;

// The page's arguments as the bridge would have received them through JSON:
// an undefined path, like a function, is a missing one.
Json args_of(JSCValue* path) {
    Json args = Json::object();
    if (char* text = jsc_value_to_json(path, 0)) {
        args["path"] = Json::parse(text, nullptr, false);
        g_free(text);
    }
    return args;
}

// One call on its way to the worker thread and back.
struct Job {
    BindingPtr binding;
    JSCValue* done = nullptr;  // keeps the callback, and with it its context, alive
    std::string path;
    bool read = true;
    std::unique_ptr<std::uint8_t[]> data;  // a write's own copy: the page may change its buffer meanwhile
    std::size_t size = 0;
    Bytes bytes;        // what a read gives
    std::string error;  // empty: success
    ~Job() {
        if (done) g_object_unref(done);
    }
};

void run_job(GTask* task, gpointer, gpointer task_data, GCancellable*) {
    Job* job = static_cast<Job*>(task_data);
    if (auto allowed = check_page_bytes_path(*access, job->path); !allowed) {
        job->error = allowed.error();
    } else if (job->read) {
        auto r = read_whole_file(job->path);
        if (r)
            job->bytes = std::move(r).value();
        else
            job->error = r.error();
    } else if (auto w = write_file_atomically(job->path, job->data.get(), job->size); !w) {
        job->error = w.error();
    }
    job->data.reset();
    g_task_return_boolean(task, TRUE);
}

void deliver(Job* job, JSCValue* done) {
    JSCContext* js = jsc_value_get_context(done);
    // A page that went elsewhere meanwhile gets nothing.
    if (!frame_may_call(calling_frame(*job->binding, js))) return;
    if (!job->error.empty()) return answer_now(done, job->error);
    JSCValue* null = jsc_value_new_null(js);
    if (!job->read) {
        call_done(done, null, nullptr);
    } else {
        // An ArrayBuffer over our own memory would turn off JSC's Gigacage,
        // which crashes the web process once its configuration is frozen; so
        // the bytes are copied into an array of the page's heap.
        JSCValue* buffer = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, job->bytes.size());
        gsize length = 0;
        if (void* dst = jsc_value_typed_array_get_data(buffer, &length); dst && !job->bytes.empty())
            std::memcpy(dst, job->bytes.data(), job->bytes.size());
        call_done(done, null, buffer);
        g_object_unref(buffer);
    }
    g_object_unref(null);
}

// Back on the page's thread. The callback is let go here, not when the task
// ends: the task may end on the worker thread, and JavaScript values belong
// to the page's.
void finish_job(GObject*, GAsyncResult* result, gpointer) {
    Job* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
    JSCValue* done = std::exchange(job->done, nullptr);
    deliver(job, done);
    g_object_unref(done);
}

void start_job(std::unique_ptr<Job> job) {
    GTask* task = g_task_new(nullptr, nullptr, finish_job, nullptr);
    g_task_set_task_data(task, job.release(), [](gpointer p) { delete static_cast<Job*>(p); });
    g_task_run_in_thread(task, run_job);
    g_object_unref(task);
}

// Shared entry of both functions: admits the call, or answers its refusal.
std::unique_ptr<Job> admit(const BindingPtr& b, GPtrArray* args, std::string_view operation, guint n_params) {
    JSCContext* js = jsc_context_get_current();
    JSCValue* done = args->len >= n_params ? static_cast<JSCValue*>(args->pdata[n_params - 1]) : nullptr;
    if (!done || !jsc_value_is_function(done)) {
        jsc_context_throw(js, "the last argument must be a callback");
        return nullptr;
    }
    auto admitted = admit_page_bytes_call(*access, calling_frame(*b, js), operation,
                                          string_of(static_cast<JSCValue*>(args->pdata[0])),
                                          args_of(static_cast<JSCValue*>(args->pdata[1])));
    if (!admitted) {
        answer_now(done, admitted.error());
        return nullptr;
    }
    auto job = std::make_unique<Job>();
    job->binding = b;
    job->done = JSC_VALUE(g_object_ref(done));
    job->path = std::move(admitted).value();
    job->read = operation == fs_read_file;
    return job;
}

void read_function(GPtrArray* args, gpointer data) {
    if (auto job = admit(*static_cast<BindingPtr*>(data), args, fs_read_file, 3)) start_job(std::move(job));
}

void write_function(GPtrArray* args, gpointer data) {
    auto job = admit(*static_cast<BindingPtr*>(data), args, fs_write_file, 4);
    if (!job) return;
    JSCValue* bytes = static_cast<JSCValue*>(args->pdata[2]);
    const void* src = nullptr;
    gsize size = 0;
    if (jsc_value_is_typed_array(bytes)) {
        gsize elements = 0;
        src = jsc_value_typed_array_get_data(bytes, &elements);
        size = jsc_value_typed_array_get_size(bytes);
    } else if (jsc_value_is_array_buffer(bytes)) {
        src = jsc_value_array_buffer_get_data(bytes, &size);
    } else {
        return answer_now(job->done, "the bytes to write must be an ArrayBuffer or a typed array");
    }
    job->data.reset(new std::uint8_t[size ? size : 1]);
    if (size) std::memcpy(job->data.get(), src, size);
    job->size = size;
    start_job(std::move(job));
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    if (!frame_may_call(CallingFrame{webkit_frame_is_main_frame(frame) != FALSE, uri ? uri : ""})) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    const auto binding = std::make_shared<Binding>(frame, page);
    JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
    JSCValue* read = make_function(js, "read", read_function, binding);
    JSCValue* write = make_function(js, "write", write_function, binding);
    jsc_value_object_define_property_data(object, "read", JSC_VALUE_PROPERTY_CONFIGURABLE, read);
    jsc_value_object_define_property_data(object, "write", JSC_VALUE_PROPERTY_CONFIGURABLE, write);
    JSCValue* global = jsc_context_get_global_object(js);
    // Configurable, so the page script can take it off the window.
    jsc_value_object_define_property_data(global, global_name, JSC_VALUE_PROPERTY_CONFIGURABLE, object);
    for (JSCValue* v : {global, write, read, object}) g_object_unref(v);
    g_object_unref(js);
}

}  // namespace

void start_file_bytes(PageBytesAccess given) {
    access = new PageBytesAccess(std::move(given));
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace vellomar::shell::webext
