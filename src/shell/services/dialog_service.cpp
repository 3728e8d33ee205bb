/*
 * Serves the "dialog" service: native open and save choosers and modal message boxes, plus a page
 * script that routes alert and confirm through it. Each operation checks all its arguments first
 * and rejects through answer_refusal on the first bad one; it then builds and shows a dialog and
 * returns without waiting. The resolver is copied into state that the dialog's response handler
 * reaches: a heap PendingChooser for choosers, object data on a message dialog. That handler
 * answers once the user responds, choosers through paths_answer and message boxes with true or
 * false.
 */
#include "shell/services/dialog_service.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <utility>
#include <vector>

#include "shell/services/paths_answer.hpp"

namespace vellomar::shell {

// Builds a case-insensitive glob for one extension. Each letter becomes a bracket of both cases,
// each glob character a one-character bracket, and anything else is kept. So "Png" gives
// "*.[pP][nN][gG]", "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]" and "a?" gives "*.[aA][?]". A lone
// "*" matches every file, and an empty extension gives "*.".
std::string filter_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            pattern.append({'[', static_cast<char>(std::tolower(byte)), static_cast<char>(std::toupper(byte)), ']'});
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // A glob character in an extension is meant literally.
            pattern.append({'[', c, ']'});
        } else {
            pattern.push_back(c);
        }
    }
    return pattern;
}

namespace {

// The page's alert returns at once (the dialog stays open on its own); its
// confirm answers a promise of the user's choice. Both show the argument as
// text, as the built-in boxes do.
constexpr const char* page_script_text = R"JS((() => {
  const bridge = window.__VELLOMAR__;
  if (!bridge) return;
  const text = (args) => (args.length ? String(args[0]) : "");
  window.alert = function alert(...args) {
    bridge.invoke("dialog.message", { message: text(args), kind: "info" }).catch(() => {});
  };
  window.confirm = function confirm(...args) {
    return bridge.invoke("dialog.confirm", { message: text(args) });
  };
})();
)JS";

// One entry of the chooser's filter menu: a label and the extensions it admits.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Reads the optional "filters" argument. Args that are not an object, or a missing or null
// "filters", give an empty list, while anything other than an array is an argument error. Each
// item needs a string "name" and a string list "extensions", and the first item that fails rejects
// the whole call, naming that item.
Result<std::vector<FileFilter>> filters_arg(const Json& args, std::string_view operation) {
    std::vector<FileFilter> filters;
    if (!args.is_object()) return filters;
    const auto list = args.find("filters");
    if (list == args.end() || list->is_null()) return filters;
    constexpr std::string_view expected = "a list of {name: string, extensions: list of strings}";
    if (!list->is_array()) return make_error(invalid_arg_text(operation, "filters", *list, expected));
    for (const Json& item : *list) {
        auto name = required_string_arg(item, operation, "name");
        auto extensions = string_list_arg(item, operation, "extensions");
        if (!item.is_object() || !name || !extensions)
            return make_error(invalid_arg_value_text(operation, "filters", item, expected));
        filters.push_back({std::move(*name), std::move(*extensions)});
    }
    return filters;
}

// Each filter becomes one menu entry whose patterns are alternatives: a file matches when the
// pattern of any of its extensions does.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            gtk_file_filter_add_pattern(gtk_filter, filter_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// The list and its strings come newly allocated from GTK, so they are copied and then freed
// together.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
    g_slist_free_full(names, g_free);
    return paths;
}

// The state a chooser's response needs, allocated by show_chooser and deleted by
// on_chooser_response.
struct PendingChooser {
    Resolver resolver;
    bool as_list = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back ownership, so pending is deleted when the handler returns.
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    // A cancel answers nothing: the page sees null, never an error.
    std::vector<std::string> paths;
    // Any response but accept, such as cancel or closing the window, leaves paths empty, which
    // paths_answer turns into the cancel answer. If paths_answer fails, the call rejects.
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    auto answer = paths_answer(paths, pending->as_list);
    if (answer) {
        pending->resolver.resolve_json(std::move(*answer));
    } else {
        pending->resolver.reject(answer.error());
    }
    // Drops the reference that gtk_file_chooser_native_new gave, releasing the chooser.
    g_object_unref(dialog);
}

// The resolver is copied into pending, so the caller's copy may go away. The handler is connected
// before the dialog is shown, and show returns at once.
void show_chooser(GtkFileChooserNative* native, Resolver& resolver, bool as_list) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    auto* pending = new PendingChooser{resolver, as_list};
    g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Also false for a missing path, so such a path is treated as a file.
bool is_directory(const std::string& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

class DialogService final : public Service {
public:
    const ServiceTable& table() const override { return dialog_table(); }

    Result<void> initialise(const ServiceHost& host) override {
        host_ = host;
        return {};
    }

    std::string page_script() const override { return page_script_text; }

    // Each handler rejects here only on an argument error; on success the dialog's response
    // answers later.
    void open(const OperationCall& call, Resolver& resolver) { answer_refusal(open_dialog(call, resolver), resolver); }
    void save(const OperationCall& call, Resolver& resolver) { answer_refusal(save_dialog(call, resolver), resolver); }
    void message(const OperationCall& call, Resolver& resolver) {
        answer_refusal(message_box(call, resolver, "ok"), resolver);
    }
    void confirm(const OperationCall& call, Resolver& resolver) {
        answer_refusal(message_box(call, resolver, "okCancel"), resolver);
    }

private:
    static void answer_refusal(const Result<void>& outcome, Resolver& resolver) {
        if (!outcome) resolver.reject(outcome.error());
    }

    // Null when the host gives no window function or the window does not exist yet, which leaves
    // the dialog without a parent.
    GtkWindow* parent() const { return host_.main_window ? host_.main_window() : nullptr; }

    // {multiple?, directory?, filters?, title?, defaultPath?}: null when
    // cancelled, else a path, or a list of paths when `multiple`.
    Result<void> open_dialog(const OperationCall& call, Resolver& resolver) {
        // Every argument is checked before any widget exists, so a bad one rejects without showing
        // anything.
        auto multiple = bool_arg(call.args, call.name, "multiple", false);
        if (!multiple) return std::move(multiple).take_error();
        auto directory = bool_arg(call.args, call.name, "directory", false);
        if (!directory) return std::move(directory).take_error();
        auto filters = filters_arg(call.args, call.name);
        if (!filters) return std::move(filters).take_error();
        auto title = optional_string_arg(call.args, call.name, "title");
        if (!title) return std::move(title).take_error();
        auto start = optional_string_arg(call.args, call.name, "defaultPath");
        if (!start) return std::move(start).take_error();

        const GtkFileChooserAction action =
            *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        // The title defaults by mode: a folder chooser says "Select Folder" whatever multiple is.
        const char* default_title = *directory ? "Select Folder" : (*multiple ? "Open Files" : "Open File");
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(title->value_or(default_title).c_str(), parent(), action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_select_multiple(chooser, *multiple);
        // Local-only limits choices to files with local paths, which chosen_paths reads as file
        // names.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (!*directory) add_filters(chooser, *filters);
        if (*start && !(*start)->empty()) {
            // An existing folder opens as the current folder; any other non-empty path is
            // preselected as a file.
            if (is_directory(**start)) {
                gtk_file_chooser_set_current_folder(chooser, (*start)->c_str());
            } else {
                gtk_file_chooser_set_filename(chooser, (*start)->c_str());
            }
        }
        show_chooser(native, resolver, *multiple);
        return {};
    }

    // {defaultPath?, filters?, title?}: null when cancelled, else the path.
    // `defaultPath` may be a bare file name (the dialog picks the folder) or
    // a path.
    Result<void> save_dialog(const OperationCall& call, Resolver& resolver) {
        auto filters = filters_arg(call.args, call.name);
        if (!filters) return std::move(filters).take_error();
        auto title = optional_string_arg(call.args, call.name, "title");
        if (!title) return std::move(title).take_error();
        auto proposed = optional_string_arg(call.args, call.name, "defaultPath");
        if (!proposed) return std::move(proposed).take_error();

        GtkFileChooserNative* native = gtk_file_chooser_native_new(title->value_or("Save File").c_str(), parent(),
                                                                   GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        // GTK asks before a chosen name replaces an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, *filters);
        if (*proposed && !(*proposed)->empty()) {
            const std::string& path = **proposed;
            // A name without '/' is only proposed as the file name, in a folder the dialog picks.
            // "/tmp/out" naming a folder opens there, while "/tmp/out/report.csv" opens "/tmp/out"
            // with "report.csv" filled in.
            if (path.find('/') == std::string::npos) {
                gtk_file_chooser_set_current_name(chooser, path.c_str());
            } else if (is_directory(path)) {
                gtk_file_chooser_set_current_folder(chooser, path.c_str());
            } else {
                // Both strings are allocated by GLib and freed once handed to the chooser.
                gchar* folder = g_path_get_dirname(path.c_str());
                gchar* base = g_path_get_basename(path.c_str());
                gtk_file_chooser_set_current_folder(chooser, folder);
                gtk_file_chooser_set_current_name(chooser, base);
                g_free(folder);
                g_free(base);
            }
        }
        show_chooser(native, resolver, false);
        return {};
    }

    // {message, title?, kind? ("info", "warning", "error"), buttons? ("ok",
    // "okCancel", "yesNo")}: true when the user chose OK or Yes. "message"
    // shows OK alone unless told otherwise, "confirm" OK and Cancel.
    Result<void> message_box(const OperationCall& call, Resolver& resolver, const char* default_buttons) {
        auto text = required_string_arg(call.args, call.name, "message");
        if (!text) return std::move(text).take_error();
        auto title = optional_string_arg(call.args, call.name, "title");
        if (!title) return std::move(title).take_error();
        auto kind = optional_string_arg(call.args, call.name, "kind");
        if (!kind) return std::move(kind).take_error();
        auto buttons = optional_string_arg(call.args, call.name, "buttons");
        if (!buttons) return std::move(buttons).take_error();

        // An absent kind means info; any name other than the three rejects the call before a
        // dialog is built.
        GtkMessageType type = GTK_MESSAGE_INFO;
        const std::string kind_name = kind->value_or("info");
        if (kind_name == "warning") {
            type = GTK_MESSAGE_WARNING;
        } else if (kind_name == "error") {
            type = GTK_MESSAGE_ERROR;
        } else if (kind_name != "info") {
            return make_error(
                invalid_arg_value_text(call.name, "kind", kind_name, "\"info\", \"warning\" or \"error\""));
        }
        GtkButtonsType button_set = GTK_BUTTONS_OK;
        // The default comes from the operation: "ok" for message, "okCancel" for confirm. An
        // explicit buttons value overrides either, and an unknown name rejects.
        const std::string buttons_name = buttons->value_or(default_buttons);
        if (buttons_name == "okCancel") {
            button_set = GTK_BUTTONS_OK_CANCEL;
        } else if (buttons_name == "yesNo") {
            button_set = GTK_BUTTONS_YES_NO;
        } else if (buttons_name != "ok") {
            return make_error(
                invalid_arg_value_text(call.name, "buttons", buttons_name, "\"ok\", \"okCancel\" or \"yesNo\""));
        }

        GtkWindow* owner = parent();
        // The dialog is modal and destroyed with its parent. The text goes through "%s", so a
        // percent sign in the message is shown rather than read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(
            owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, button_set,
            "%s", text->c_str());
        // Enter answers OK or Yes, as in the built-in confirm box.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                        button_set == GTK_BUTTONS_YES_NO ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
        // With no title argument the box borrows its parent's title, or gets none when there is no
        // parent or the parent has no title.
        const char* window_title = owner != nullptr ? gtk_window_get_title(owner) : nullptr;
        gtk_window_set_title(GTK_WINDOW(dialog), title->value_or(window_title ? window_title : "").c_str());
        // Owned by the dialog, so a dialog closed with its parent frees it.
        g_object_set_data_full(G_OBJECT(dialog), "vellomar-resolver", new Resolver(resolver),
                               [](gpointer data) { delete static_cast<Resolver*>(data); });
        // The handler finds the resolver through the object data, so no user data is passed.
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
        gtk_widget_show(dialog);
        return {};
    }

    // OK and Yes answer true; Cancel, No and closing the box answer false. answered() keeps out a
    // second answer, and the dialog is then destroyed, which releases the resolver stored on it.
    static void on_message_response(GtkDialog* dialog, gint response, gpointer) {
        auto* resolver = static_cast<Resolver*>(g_object_get_data(G_OBJECT(dialog), "vellomar-resolver"));
        const bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        if (resolver != nullptr && !resolver->answered()) resolver->resolve_json(accepted ? "true" : "false");
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    ServiceHost host_;
};

// Every row is in the default set, so the default permissions grant all four dialogs.
constexpr Operation operations[] = {
    {"message", call_method<&DialogService::message>, true},
    {"confirm", call_method<&DialogService::confirm>, true},
    {"open", call_method<&DialogService::open>, true},
    {"save", call_method<&DialogService::save>, true},
};

}  // namespace

// One table, built on first use and shared by every instance.
const ServiceTable& dialog_table() {
    static const ServiceTable table{"dialog", operations};
    return table;
}

ServicePtr make_dialog_service() {
    return std::make_unique<DialogService>();
}

}  // namespace vellomar::shell
