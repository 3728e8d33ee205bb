#include "shell/services/opener_service.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/acl.hpp"

namespace vellomar::shell {

namespace {

// A click the page left alone, with the primary button and without Alt or
// Meta, on a link that leaves the page (target "_blank", or Ctrl or Shift
// held) to a web, mail or telephone address goes to the system's handler
// instead of a window of ours. The decision is made by a listener added to
// the window while the click is captured there, so it runs after every
// listener the page has, and sees whether one of them took the click.
constexpr const char* page_script_text = R"JS((() => {
  const bridge = window.__VELLOMAR__;
  if (!bridge) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  let current = null;
  const decide = (event) => {
    if (event !== current) return;
    current = null;
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    bridge.invoke("opener.open_url", { url: url.href }).catch((error) => console.error(error));
  };
  window.addEventListener("click", (event) => {
    window.removeEventListener("click", decide);
    current = event;
    window.addEventListener("click", decide);
  }, { capture: true });
})();
)JS";

Result<void> launch_default_for_uri(const std::string& uri) {
    // The display's launch context tells the started program where to appear.
    GdkDisplay* display = gdk_display_get_default();
    GdkAppLaunchContext* context = display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
    GError* error = nullptr;
    const gboolean launched =
        g_app_info_launch_default_for_uri(uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error);
    if (context != nullptr) g_object_unref(context);
    if (launched) return {};
    std::string text = error != nullptr ? error->message : "no application can open " + uri;
    g_clear_error(&error);
    return make_error(std::move(text));
}

struct Reveal {
    Resolver resolver;
    std::vector<std::string> folder_uris;
};

// No file manager answered: the folders are opened instead, each once.
void open_folders(Reveal& reveal) {
    for (const auto& uri : reveal.folder_uris) {
        auto opened = launch_default_for_uri(uri);
        if (!opened) {
            reveal.resolver.reject("no file manager answered and the folder could not be opened: " + opened.error());
            return;
        }
    }
    reveal.resolver.resolve_json("null");
}

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        reveal->resolver.resolve_json("null");
        return;
    }
    g_clear_error(&error);
    open_folders(*reveal);
}

class OpenerService final : public Service {
public:
    const ServiceTable& table() const override { return opener_table(); }

    Result<void> initialise(const ServiceHost& host) override {
        if (host.scope != nullptr) scope_ = *host.scope;
        return {};
    }

    std::string page_script() const override { return page_script_text; }

    void open_url(const OperationCall& call, Resolver& resolver) {
        if (auto outcome = open_link(call, resolver); !outcome) resolver.reject(outcome.error());
    }
    void reveal_item_in_dir(const OperationCall& call, Resolver& resolver) {
        if (auto outcome = reveal(call, resolver); !outcome) resolver.reject(outcome.error());
    }

private:
    // {url, with?}: `with` names a program to open the link with.
    Result<void> open_link(const OperationCall& call, Resolver& resolver) {
        auto url = required_string_arg(call.args, call.name, "url");
        if (!url) return std::move(url).take_error();
        auto program = optional_string_arg(call.args, call.name, "with");
        if (!program) return std::move(program).take_error();
        auto allowed = check_link(scope_, *url, program->value_or(""));
        if (!allowed) return allowed;
        auto launched = launch_default_for_uri(*url);
        if (!launched) return launched;
        resolver.resolve_json("null");
        return {};
    }

    // {paths}: every path must exist; they are shown selected in the file
    // manager over D-Bus.
    Result<void> reveal(const OperationCall& call, Resolver& resolver) {
        auto paths = string_list_arg(call.args, call.name, "paths");
        if (!paths) return std::move(paths).take_error();
        if (paths->empty())
            return make_error(invalid_arg_value_text(call.name, "paths", Json::array(), "at least one path"));

        auto pending = std::make_unique<Reveal>(Reveal{resolver, {}});
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& path : *paths) {
            if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
                g_variant_builder_clear(&uris);
                return make_error("path does not exist: " + path);
            }
            GFile* file = g_file_new_for_path(path.c_str());
            gchar* uri = g_file_get_uri(file);
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
            GFile* folder = g_file_get_parent(file);
            if (folder != nullptr) {
                gchar* folder_uri = g_file_get_uri(folder);
                auto& folders = pending->folder_uris;
                if (std::find(folders.begin(), folders.end(), folder_uri) == folders.end())
                    folders.emplace_back(folder_uri);
                g_free(folder_uri);
                g_object_unref(folder);
            }
            g_object_unref(file);
        }

        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) {
            g_variant_builder_clear(&uris);
            open_folders(*pending);
            return {};
        }
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr, on_show_items_done,
                               pending.release());
        g_object_unref(bus);
        return {};
    }

    static constexpr int show_items_timeout_ms = 10000;
    ScopeLists scope_;  // empty unless given: then every link is refused
};

constexpr Operation operations[] = {
    {"open_url", call_method<&OpenerService::open_url>, true},
    {"reveal_item_in_dir", call_method<&OpenerService::reveal_item_in_dir>, true},
};

}  // namespace

const ServiceTable& opener_table() {
    static const ServiceTable table{"opener", operations};
    return table;
}

ServicePtr make_opener_service() {
    return std::make_unique<OpenerService>();
}

}  // namespace vellomar::shell
