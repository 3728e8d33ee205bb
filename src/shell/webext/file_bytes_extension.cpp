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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// One call on its way to the worker thread and back. A read of a regular
// file goes there twice: once to learn the size, then, once the page's thread
// has made a typed array of that size, to read the file straight into the
// array's storage, so the page's thread copies nothing and no second copy of
// the file is held on the way. A file that is not as it was measured is read
// the old way instead (whole, then copied into an array on the page's thread).
struct Job {
    BindingPtr binding;
    JSCValue* done = nullptr;  // keeps the callback, and with it its context, alive
    std::string path;
    bool read = true;
    std::unique_ptr<std::uint8_t[]> data;  // a write's own copy: the page may change its buffer meanwhile
    std::size_t size = 0;
    Bytes bytes;                // what a read the old way gives
    JSCValue* array = nullptr;  // the page's array a direct read fills; page's thread only
    std::uint8_t* storage = nullptr;
    bool direct = false;  // the file was measured and goes straight into `array`
    bool filled = false;  // `array` holds the whole file
    std::string error;    // empty: success
    ~Job() {
        if (done) g_object_unref(done);
    }
};

// The task's data: a box the job can be taken out of for its second trip.
struct JobBox {
    std::unique_ptr<Job> job;
};

// Reads the file straight into the page's array: true when it was exactly
// the size measured (no byte fewer, none more), and regular still.
bool read_into_storage(Job& job) {
    const int fd = ::open(job.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool exact = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == job.size;
    std::size_t got = 0;
    while (exact && got < job.size) {
        const ssize_t n = ::read(fd, job.storage + got, job.size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            exact = false;
        else
            got += static_cast<std::size_t>(n);
    }
    std::uint8_t probe = 0;
    if (exact) {
        ssize_t n;
        do n = ::read(fd, &probe, 1);
        while (n < 0 && errno == EINTR);
        exact = n == 0;
    }
    ::close(fd);
    return exact;
}

void run_job(GTask* task, gpointer, gpointer task_data, GCancellable*) {
    Job* job = static_cast<JobBox*>(task_data)->job.get();
    if (job->direct) {
        // The second trip: whatever differs from the measure is read the old way.
        job->filled = read_into_storage(*job);
        if (!job->filled) {
            auto r = read_whole_file(job->path);
            if (r)
                job->bytes = std::move(r).value();
            else
                job->error = r.error();
        }
    } else if (auto allowed = check_page_bytes_path(*access, job->path); !allowed) {
        job->error = allowed.error();
    } else if (job->read) {
        struct stat st {};
        if (::stat(job->path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            job->direct = true;
            job->size = static_cast<std::size_t>(st.st_size);
        } else if (auto r = read_whole_file(job->path)) {
            job->bytes = std::move(r).value();
        } else {
            job->error = r.error();
        }
    } else if (auto w = write_file_atomically(job->path, job->data.get(), job->size); !w) {
        job->error = w.error();
    }
    job->data.reset();
    g_task_return_boolean(task, TRUE);
}

// The bytes read the old way, in a new array of the page's heap.
JSCValue* copied_array(JSCContext* js, const Bytes& bytes) {
    // An ArrayBuffer over our own memory would turn off JSC's Gigacage,
    // which crashes the web process once its configuration is frozen; so
    // the bytes are copied into an array of the page's heap.
    JSCValue* buffer = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, bytes.size());
    gsize length = 0;
    if (void* dst = jsc_value_typed_array_get_data(buffer, &length); dst && !bytes.empty())
        std::memcpy(dst, bytes.data(), bytes.size());
    return buffer;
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
        JSCValue* buffer = job->filled ? JSC_VALUE(g_object_ref(job->array)) : copied_array(js, job->bytes);
        call_done(done, null, buffer);
        g_object_unref(buffer);
    }
    g_object_unref(null);
}

void start_job(std::unique_ptr<Job> job);

// The page's array for a measured file, in the page's heap (see
// copied_array): its storage stays where it is while the array is held, so
// the worker thread may fill it; the page sees the array only once it is
// full. False, with the error set, when there is no room for it.
bool make_array(Job* job, JSCContext* js) {
    job->array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, job->size);
    gsize length = 0;
    void* storage =
        job->array && !jsc_context_get_exception(js) ? jsc_value_typed_array_get_data(job->array, &length) : nullptr;
    jsc_context_clear_exception(js);
    if (!storage || length != job->size) {
        job->error = "not enough memory to open the file";
        return false;
    }
    job->storage = static_cast<std::uint8_t*>(storage);
    return true;
}

// Back on the page's thread. The callback and the array are let go here,
// not when the task ends: the task may end on the worker thread, and
// JavaScript values belong to the page's.
void finish_job(GObject*, GAsyncResult* result, gpointer) {
    auto* box = static_cast<JobBox*>(g_task_get_task_data(G_TASK(result)));
    Job* job = box->job.get();
    if (job->direct && !job->array && job->error.empty()) {
        JSCContext* js = jsc_value_get_context(job->done);
        if (frame_may_call(calling_frame(*job->binding, js)) && make_array(job, js))
            return start_job(std::move(box->job));
    }
    JSCValue* done = std::exchange(job->done, nullptr);
    deliver(job, done);
    g_object_unref(done);
    if (JSCValue* array = std::exchange(job->array, nullptr)) g_object_unref(array);
}

void start_job(std::unique_ptr<Job> job) {
    GTask* task = g_task_new(nullptr, nullptr, finish_job, nullptr);
    g_task_set_task_data(task, new JobBox{std::move(job)}, [](gpointer p) { delete static_cast<JobBox*>(p); });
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
