#include "shell/drag_drop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace vellomar::shell {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < uri_list.size()) {
        std::size_t end = uri_list.find('\n', start);
        if (end == std::string_view::npos) end = uri_list.size();
        std::string line(uri_list.substr(start, end - start));
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.front() == '#') continue;

        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
        // A name that is not UTF-8 cannot travel to the page as JSON text
        // without changing it, and a changed path would name another file.
        if (path != nullptr && local && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

namespace {

// GTK sends drag-leave right before drag-drop; the page's leave waits this
// long so that a drop can cancel it.
constexpr guint leave_delay_ms = 50;

struct DragState {
    EventEmitter emit;
    GdkDragContext* context = nullptr;  // the external drag being tracked, not owned
    bool entered = false;               // the page got `enter`
    bool data_requested = false;        // the uri list was asked for
    bool data_received = false;
    bool drop_pending = false;
    Json position;
    std::vector<std::string> paths;
    guint leave_timer = 0;
};

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

Json position_json(gint x, gint y) {
    return Json{{"x", x}, {"y", y}};
}

Json paths_json(const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(path);
    return list;
}

bool offers_uri_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    }
    return false;
}

// Only drags from other applications carry files the page cannot see;
// drags inside the page stay WebKit's.
bool is_external_file_drag(GdkDragContext* context) {
    return gtk_drag_get_source_widget(context) == nullptr && offers_uri_list(context);
}

void cancel_leave(DragState& state) {
    if (state.leave_timer != 0) {
        g_source_remove(state.leave_timer);
        state.leave_timer = 0;
    }
}

void reset(DragState& state) {
    cancel_leave(state);
    EventEmitter emit = std::move(state.emit);
    state = DragState{};
    state.emit = std::move(emit);
}

void emit_enter(DragState& state) {
    state.entered = true;
    state.emit(drag_enter_event, Json{{"paths", paths_json(state.paths)}, {"position", state.position}});
}

void finish_drop(DragState& state, guint time) {
    if (!state.entered) emit_enter(state);
    state.emit(drag_drop_event, Json{{"paths", paths_json(state.paths)}, {"position", state.position}});
    gtk_drag_finish(state.context, !state.paths.empty(), FALSE, time);
    reset(state);
}

// The drag at (x, y) is the one followed from now on; a leave that was
// waiting is called off, since the drag is still here.
void follow(DragState& state, GdkDragContext* context, gint x, gint y) {
    if (state.context != context) {
        reset(state);
        state.context = context;
    }
    cancel_leave(state);
    state.position = position_json(x, y);
}

// Asks for the uri list once per drag; false when it was asked for already.
bool request_uri_list(DragState& state, GtkWidget* widget, GdkDragContext* context, guint time) {
    if (state.data_requested) return false;
    state.data_requested = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return true;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    if (!is_external_file_drag(context)) return FALSE;
    follow(state, context, x, y);
    const GdkDragAction offered = gdk_drag_context_get_actions(context);
    gdk_drag_status(
        context, (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context), time);
    // `enter` carries the paths, so they are asked for as soon as the drag arrives.
    if (!request_uri_list(state, widget, context, time) && state.entered) {
        state.emit(drag_over_event, Json{{"position", state.position}});
    }
    return TRUE;
}

gboolean emit_delayed_leave(gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    state.leave_timer = 0;
    const bool entered = state.entered;
    reset(state);
    if (entered) state.emit(drag_leave_event, Json::object());
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    if (context != state.context) return;
    cancel_leave(state);
    state.leave_timer = g_timeout_add(leave_delay_ms, emit_delayed_leave, &state);
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    if (!is_external_file_drag(context)) return FALSE;
    follow(state, context, x, y);
    state.drop_pending = true;
    if (state.data_received) {
        finish_drop(state, time);
    } else {
        request_uri_list(state, widget, context, time);
    }
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    if (context != state.context || !state.data_requested || state.data_received) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    state.data_received = true;
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    if (bytes != nullptr && length > 0) {
        state.paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
    }
    if (state.drop_pending) {
        finish_drop(state, time);
    } else if (!state.entered && state.leave_timer == 0) {
        emit_enter(state);
    }
}

void free_state(gpointer data) {
    auto* state = static_cast<DragState*>(data);
    cancel_leave(*state);
    delete state;
}

}  // namespace

void attach_drag_drop(WebKitWebView* view, EventEmitter emit) {
    auto* state = new DragState{};
    state->emit = std::move(emit);
    g_object_set_data_full(G_OBJECT(view), "vellomar-drag-drop", state, free_state);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

}  // namespace vellomar::shell
