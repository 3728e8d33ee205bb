// Whole-file bytes in the web process (see extension.cpp). It gives the
// main frame of the application origin functions for whole-file bytes, so a
// large file is read into a Uint8Array of the page, and written from the
// page's bytes, without crossing to the UI process in small IPC chunks:
//
//   __vellomarFileBytes.read(key, path, done) -> id    done(null, Uint8Array)  | done(errorText)
//   __vellomarFileBytes.cancel(id)                     stops that read: done("the read was stopped")
//   __vellomarFileBytes.write(key, path, bytes, done)  done(null)              | done(errorText)
//   __vellomarFileBytes.release(key, array) -> bool    gives back an array a read handed out
//
// The shell's page script takes the object off the window at document start.
// The I/O runs on a worker thread; `done` is called back on the page's thread.
// Every call is admitted as the bridge admits it (page_bytes.hpp), with the
// frame looked at anew each time: the functions outlive nothing, but a frame
// that has navigated elsewhere must not keep its powers.
//
// A read of a regular file goes to the worker thread twice: once to measure
// it, then, once the page's thread has made a typed array of that size, to
// read the file straight into the array's storage in pieces (file_fill.hpp),
// so the page's thread copies nothing and no second copy is held on the way.
// Until it is full the array is ours alone: no script holds it, so none can
// detach, transfer or shrink it under the worker, and our reference keeps
// the collector off it. A read that is cancelled stops at the next piece and
// its array is let go unseen. A file that is not the size it was measured at
// is measured again, and refused when it keeps changing.
//
// Once handed out, an array is the page's, and when the page drops it its
// memory stays resident until the collector runs, which in a page left idle
// can be minutes. So the page may give one back at once (`release`): only an
// array a read of this extension handed out, still whole as it was handed
// (the very object, not a view into it or a copy; its buffer not detached),
// and only its whole pages, which read as zeros from then on. Anything else
// is refused, and answers false.
//
// A write copies the page's bytes on the page's thread, in slices of some
// 30 ms each across turns of the main loop, so the window keeps painting; the worker thread never touches the page's
// memory. The bytes are looked up anew for every slice, and a buffer that was detached, transferred or resized
// meanwhile ends the write with an error, the file untouched.

#include <webkit2/webkit-web-extension.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "frame_binding.hpp"
#include "shell/file_fill.hpp"
#include "shell/services/fs_service.hpp"

namespace vellomar::shell::webext {
namespace {

constexpr const char* global_name = "__vellomarFileBytes";
constexpr const char* stopped_text = "the read was stopped";
constexpr const char* changing_text = "the file kept changing while it was read: open it again once it is written";
constexpr const char* resized_text =
    "the bytes to write were detached or resized while they were written: the file was left as it was";
// How often a file found changed is measured again before it is refused.
constexpr int measures_allowed = 3;
// A write's copying on the page's thread, per turn of the main loop.
constexpr gint64 slice_budget_us = 30'000;
constexpr std::size_t copy_step = std::size_t{1} << 20;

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

// One call on its way to the worker thread and back. JavaScript values are
// the page's thread's: they are let go in finish_job or end_job, never in
// the destructor, which may run on the worker thread.
struct Job {
    BindingPtr binding;
    JSCValue* done = nullptr;  // keeps the callback, and with it its context, alive
    std::string path;
    bool read = true;
    std::string error;  // empty: success

    // A read.
    guint id = 0;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    bool measured = false;  // `size` is the file's; the next trip fills `array`
    bool again = false;     // found changed: to be measured anew
    int measures = 0;
    bool filled = false;        // `array` holds the whole file
    bool handed = false;        // `array` went to the page
    JSCValue* array = nullptr;  // the page's array a direct read fills, unseen until full
    std::uint8_t* storage = nullptr;
    Bytes bytes;  // an empty file, read the plain way

    // A write.
    JSCValue* source = nullptr;            // the page's bytes, held while they are copied
    std::unique_ptr<std::uint8_t[]> data;  // our copy of them, which the worker writes
    std::size_t copied = 0;

    std::size_t size = 0;
};

// The reads under way, by the id the page may cancel them with; page's thread only.
std::unordered_map<guint, std::shared_ptr<std::atomic<bool>>> reads;
guint last_id = 0;

// The arrays reads handed to the page, while they live: the array itself
// through a weak reference (ours must not keep it from the collector), and
// the storage it was handed with. Page's thread only.
struct Handed {
    JSCWeakValue* array = nullptr;
    std::uint8_t* storage = nullptr;
    std::size_t size = 0;
};
std::vector<Handed> handed;

void drop_handed(std::vector<Handed>::iterator it) {
    JSCWeakValue* weak = it->array;
    handed.erase(it);
    g_signal_handlers_disconnect_matched(weak, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, weak);
    // Not from within the collector, which may be what is clearing it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) {
            g_object_unref(p);
            return G_SOURCE_REMOVE;
        },
        weak, nullptr);
}

// The collector took the array: its storage is no longer its, nor ours to touch.
void on_handed_cleared(JSCWeakValue*, gpointer weak) {
    auto it = std::find_if(handed.begin(), handed.end(), [&](const Handed& h) { return h.array == weak; });
    if (it != handed.end()) drop_handed(it);
}

void track_handed(JSCValue* array, std::uint8_t* storage, std::size_t size) {
    JSCWeakValue* weak = jsc_weak_value_new(array);
    g_signal_connect(weak, "cleared", G_CALLBACK(on_handed_cleared), weak);
    handed.push_back(Handed{weak, storage, size});
}

void read_trip(Job& job) {
    if (job.stop->load()) return;
    if (!job.measured) {
        struct stat st {};
        if (::stat(job.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            job.measured = true;
            job.size = static_cast<std::size_t>(st.st_size);
            ++job.measures;
        } else if (auto r = read_whole_file(job.path)) {
            job.bytes = std::move(r).value();
        } else {
            job.error = r.error();
        }
        return;
    }
    auto r = fill_from_file(job.path, job.storage, job.size, *job.stop);
    if (!r) {
        job.error = r.error();
    } else if (r.value() == FillOutcome::filled) {
        job.filled = true;
    } else if (r.value() == FillOutcome::changed) {
        job.measured = false;  // the page's thread lets the array go and measures again
        if (job.measures >= measures_allowed)
            job.error = changing_text;
        else
            job.again = true;
    }
}

void run_job(GTask* task, gpointer, gpointer task_data, GCancellable*) {
    Job* job = static_cast<std::unique_ptr<Job>*>(task_data)->get();
    // Looked at on every trip: the path may have changed between two.
    if (auto allowed = check_page_bytes_path(*access, job->path); !allowed) {
        job->error = allowed.error();
    } else if (job->read) {
        read_trip(*job);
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
    if (job->read && job->stop->load()) return answer_now(done, stopped_text);
    JSCValue* null = jsc_value_new_null(js);
    if (!job->read) {
        call_done(done, null, nullptr);
    } else if (job->filled) {
        job->handed = true;
        track_handed(job->array, job->storage, job->size);
        call_done(done, null, job->array);
    } else {
        // An ArrayBuffer over our own memory would turn off JSC's Gigacage,
        // which crashes the web process once its configuration is frozen; so
        // what was read the plain way (an empty file) goes into an array of
        // the page's heap.
        JSCValue* buffer = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, job->bytes.size());
        gsize length = 0;
        if (void* dst = jsc_value_typed_array_get_data(buffer, &length); dst && !job->bytes.empty())
            std::memcpy(dst, job->bytes.data(), job->bytes.size());
        call_done(done, null, buffer);
        g_object_unref(buffer);
    }
    g_object_unref(null);
}

// An array no script ever saw, about to be let go: the collector frees it
// when it next runs, which in a page left idle can be minutes, while what
// was read into it stays resident. Its whole pages are given back now (they
// read as zeros from then on, which no one will look at).
void give_back_unseen(Job& job) {
    if (!job.array || job.handed || !job.storage) return;
    give_back_pages(job.storage, job.size);
    job.storage = nullptr;
}

// The end of a call, on the page's thread: its answer, then every
// JavaScript value it held let go.
void end_job(std::unique_ptr<Job> job) {
    JSCValue* done = std::exchange(job->done, nullptr);
    deliver(job.get(), done);
    g_object_unref(done);
    if (job->read) reads.erase(job->id);
    give_back_unseen(*job);
    for (JSCValue** v : {&job->array, &job->source})
        if (JSCValue* held = std::exchange(*v, nullptr)) g_object_unref(held);
}

// The page's array for a measured file, in the page's heap (see deliver):
// its storage stays where it is while we hold it, so the worker thread may
// fill it. False, with the error set, when there is no room for it.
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

void start_job(std::unique_ptr<Job> job);

// Back on the page's thread after a trip: a measured read goes on into a
// new array; everything else ends.
void finish_job(GObject*, GAsyncResult* result, gpointer) {
    auto* slot = static_cast<std::unique_ptr<Job>*>(g_task_get_task_data(G_TASK(result)));
    std::unique_ptr<Job> job = std::move(*slot);
    if (job->read && job->error.empty() && !job->stop->load() && !job->filled && (job->measured || job->again)) {
        if (job->array) {
            // A file found changed: its array goes before it is measured again.
            give_back_unseen(*job);
            g_object_unref(std::exchange(job->array, nullptr));
            job->storage = nullptr;
        }
        job->again = false;
        JSCContext* js = jsc_value_get_context(job->done);
        if (frame_may_call(calling_frame(*job->binding, js)) && (!job->measured || make_array(job.get(), js)))
            return start_job(std::move(job));
    }
    end_job(std::move(job));
}

void start_job(std::unique_ptr<Job> job) {
    GTask* task = g_task_new(nullptr, nullptr, finish_job, nullptr);
    g_task_set_task_data(task, new std::unique_ptr<Job>(std::move(job)),
                         [](gpointer p) { delete static_cast<std::unique_ptr<Job>*>(p); });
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

guint read_function(GPtrArray* args, gpointer data) {
    auto job = admit(*static_cast<BindingPtr*>(data), args, fs_read_file, 3);
    if (!job) return 0;
    job->id = ++last_id ? last_id : ++last_id;  // 0 is no read's
    reads[job->id] = job->stop;
    const guint id = job->id;
    start_job(std::move(job));
    return id;
}

void cancel_function(GPtrArray* args, gpointer) {
    if (args->len < 1 || !jsc_value_is_number(static_cast<JSCValue*>(args->pdata[0]))) return;
    const double id = jsc_value_to_double(static_cast<JSCValue*>(args->pdata[0]));
    if (!(id >= 1 && id <= G_MAXUINT)) return;
    if (auto it = reads.find(static_cast<guint>(id)); it != reads.end()) it->second->store(true);
}

// The page's bytes as they are now: null when the buffer is detached.
const std::uint8_t* bytes_now(JSCValue* bytes, std::size_t* size) {
    gsize n = 0;
    const void* p = nullptr;
    if (jsc_value_is_typed_array(bytes)) {
        gsize elements = 0;
        p = jsc_value_typed_array_get_data(bytes, &elements);
        n = jsc_value_typed_array_get_size(bytes);
    } else {
        p = jsc_value_array_buffer_get_data(bytes, &n);
    }
    *size = n;
    return static_cast<const std::uint8_t*>(p);
}

// release(key, array): true when the array's memory was given back.
gboolean release_function(GPtrArray* args, gpointer data) {
    if (args->len < 2 || handed.empty()) return FALSE;
    const Binding& b = **static_cast<BindingPtr*>(data);
    JSCContext* js = jsc_context_get_current();
    if (!admit_page_bytes_release(*access, calling_frame(b, js), string_of(static_cast<JSCValue*>(args->pdata[0]))))
        return FALSE;
    auto* given = static_cast<JSCValue*>(args->pdata[1]);
    // The very object handed out: the engine keeps one wrapper per live
    // value, so a view, a copy or a look-alike is another.
    auto it = std::find_if(handed.begin(), handed.end(), [&](const Handed& h) {
        JSCValue* held = jsc_weak_value_get_value(h.array);
        if (held) g_object_unref(held);
        return held == given;
    });
    if (it == handed.end()) return FALSE;
    // Whole as handed out: its storage still the one read into.
    std::size_t size = 0;
    const bool whole = bytes_now(given, &size) == it->storage && size == it->size;
    if (whole) give_back_pages(it->storage, size);
    drop_handed(it);
    return whole ? TRUE : FALSE;
}

// One turn's slice of a write's copying; the write goes to the worker
// thread once all is copied.
gboolean copy_slice(gpointer p) {
    std::unique_ptr<Job> job(static_cast<Job*>(p));
    JSCContext* js = jsc_value_get_context(job->done);
    if (!frame_still_has(*job->binding, js)) {
        end_job(std::move(job));
        return G_SOURCE_REMOVE;
    }
    std::size_t size = 0;
    const std::uint8_t* src = bytes_now(job->source, &size);
    if (size != job->size || (!src && size)) {
        job->error = resized_text;
        end_job(std::move(job));
        return G_SOURCE_REMOVE;
    }
    const gint64 until = g_get_monotonic_time() + slice_budget_us;
    while (job->copied < job->size) {
        const std::size_t n = std::min(copy_step, job->size - job->copied);
        std::memcpy(job->data.get() + job->copied, src + job->copied, n);
        job->copied += n;
        if (g_get_monotonic_time() >= until) break;
    }
    if (job->copied < job->size) {
        job.release();
        return G_SOURCE_CONTINUE;
    }
    g_object_unref(std::exchange(job->source, nullptr));
    start_job(std::move(job));
    return G_SOURCE_REMOVE;
}

void write_function(GPtrArray* args, gpointer data) {
    auto job = admit(*static_cast<BindingPtr*>(data), args, fs_write_file, 4);
    if (!job) return;
    JSCValue* bytes = static_cast<JSCValue*>(args->pdata[2]);
    if (!jsc_value_is_typed_array(bytes) && !jsc_value_is_array_buffer(bytes)) {
        job->error = "the bytes to write must be an ArrayBuffer or a typed array";
        return end_job(std::move(job));
    }
    job->source = JSC_VALUE(g_object_ref(bytes));
    bytes_now(bytes, &job->size);
    job->data.reset(new std::uint8_t[job->size ? job->size : 1]);
    // The first slice now, so a small write is copied within the call, as
    // the page would expect; a large one goes on in later turns, before
    // anything the window has to paint.
    Job* copying = job.release();  // each slice owns it while it runs
    if (copy_slice(copying) == G_SOURCE_CONTINUE)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, copy_slice, copying, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    if (!frame_may_call(CallingFrame{webkit_frame_is_main_frame(frame) != FALSE, uri ? uri : ""})) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    const auto binding = std::make_shared<Binding>(frame, page);
    JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
    JSCValue* read = jsc_value_new_function_variadic(
        js, "read", G_CALLBACK(read_function), new BindingPtr(binding),
        [](gpointer p) { delete static_cast<BindingPtr*>(p); }, G_TYPE_UINT);
    JSCValue* cancel = make_function(js, "cancel", cancel_function, binding);
    JSCValue* write = make_function(js, "write", write_function, binding);
    JSCValue* release = jsc_value_new_function_variadic(
        js, "release", G_CALLBACK(release_function), new BindingPtr(binding),
        [](gpointer p) { delete static_cast<BindingPtr*>(p); }, G_TYPE_BOOLEAN);
    jsc_value_object_define_property_data(object, "read", JSC_VALUE_PROPERTY_CONFIGURABLE, read);
    jsc_value_object_define_property_data(object, "cancel", JSC_VALUE_PROPERTY_CONFIGURABLE, cancel);
    jsc_value_object_define_property_data(object, "write", JSC_VALUE_PROPERTY_CONFIGURABLE, write);
    jsc_value_object_define_property_data(object, "release", JSC_VALUE_PROPERTY_CONFIGURABLE, release);
    JSCValue* global = jsc_context_get_global_object(js);
    // Configurable, so the page script can take it off the window.
    jsc_value_object_define_property_data(global, global_name, JSC_VALUE_PROPERTY_CONFIGURABLE, object);
    for (JSCValue* v : {global, release, write, cancel, read, object}) g_object_unref(v);
    g_object_unref(js);
}

}  // namespace

void start_file_bytes(PageBytesAccess given) {
    access = new PageBytesAccess(std::move(given));
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace vellomar::shell::webext
