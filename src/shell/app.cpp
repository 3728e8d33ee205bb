// The GTK/WebKit side of the shell: web context and storage, the application
// origin, the page bridge, events to the page, the window. Everything that
// can be decided without a display lives in bridge.cpp, acl.cpp and the
// services; this file only connects them to WebKit.

#include "app.hpp"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "bridge.hpp"
#include "drag_drop.hpp"
#include "fatal.hpp"
#include "gl_renderer.hpp"
#include "page_bytes.hpp"
#include "page_call_message.hpp"
#include "page_script.hpp"
#include "shell/services/app_info_service.hpp"
#include "shell/updater/package_install.hpp"
#include "shell/updater/start_report.hpp"
#include "web_view_rendering.hpp"
#include "window_start.hpp"

namespace vellomar::shell {

Result<AppBuilder> new_app_builder() {
    auto key = make_invoke_key();
    if (!key) return std::move(key).take_error();
    AppBuilder b;
    b.key = std::move(key).value();
    b.command_handler = [](CommandCall&&) { return false; };
    return b;
}

void register_service(AppBuilder& builder, ServicePtr service) {
    builder.services.push_back(std::move(service));
}

void set_command_handler(AppBuilder& builder, CommandHandler handler) {
    builder.command_handler = std::move(handler);
}

class App {
public:
    AppContext context;
    std::string key;
    AppFolders folders;                // canonical: the only spelling the path check compares
    std::vector<ServicePtr> services;  // core services first, then the registered ones
    std::unique_ptr<Bridge> bridge;
    std::string page_scripts;
    WebKitWebContext* web_context = nullptr;
    WebViewRendering rendering;  // decided once at start
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    GMainLoop* loop = nullptr;
    std::string page_url;         // the window's page inside the application origin
    gint64 last_termination = 0;  // when the web process last ended under the page
    WindowStart start;            // what the window has shown of a working page
};

namespace {

template <class F>
void on_main_loop(F&& f) {
    auto* fn = new std::function<void()>(std::forward<F>(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::vector<std::string> preferred_languages() {
    std::vector<std::string> out;
    for (const char* const* n = g_get_language_names(); n && *n; ++n) {
        std::string name = *n;
        if (name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos) continue;
        for (char& c : name)
            if (c == '_') c = '-';
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

void respond(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // This call replaces every header, Content-Type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // Lets the page allocate a large body once instead of growing it.
    soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(body)).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void respond_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    respond(request, status, "text/plain; charset=utf-8", body);
    g_bytes_unref(body);
}

GBytes* bytes_to_gbytes(Bytes bytes) {
    auto* owned = new Bytes(std::move(bytes));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
}

void serve_app_origin(WebKitURISchemeRequest* request, gpointer data) {
    App* app = static_cast<App*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin_url(uri)) return respond_text(request, 404, "");
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const AssetEntry* entry = find_asset(*app->context.assets, path);
    if (!entry) return respond_text(request, 404, "");
    auto bytes = decompress_asset(*entry);
    if (!bytes) return respond_text(request, 500, bytes.error());
    GBytes* body = bytes_to_gbytes(std::move(bytes).value());
    respond(request, 200, std::string(mime_type_for(path)).c_str(), body);
    g_bytes_unref(body);
}

// The page's promise for one call, carried by a user message from the web
// process. Answers on the main loop; a call whose last resolver is dropped
// unanswered is rejected rather than left pending forever.
class PendingReply {
public:
    PendingReply(WebKitUserMessage* message, std::string name)
        : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), name_(std::move(name)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (!answered_)
            settle(message_, false, "Command " + name_ + " ended without an answer");
        else
            g_object_unref(message_);
    }
    void answer(bool ok, std::string payload) {
        answered_ = true;
        settle(WEBKIT_USER_MESSAGE(g_object_ref(message_)), ok, std::move(payload));
    }

private:
    // On the main loop: gives the page the answer and drops one reference to
    // `message`.
    static void settle(WebKitUserMessage* message, bool ok, std::string payload) {
        on_main_loop([message, ok, payload = std::move(payload)] {
            webkit_user_message_send_reply(
                message, webkit_user_message_new(page_call_message_name, page_call_answer(ok, payload)));
            g_object_unref(message);
        });
    }

    WebKitUserMessage* message_;
    std::string name_;
    std::atomic<bool> answered_{false};
};

void reply_now(WebKitUserMessage* message, const std::string& error) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(page_call_message_name, page_call_answer(false, error)));
}

// An update started on trial counts as started once its window works: shown,
// its document served by the application origin, and the page's script
// through to the shell (window_start.hpp, start_report.hpp).
void confirm_start_when_up(App* app) {
    if (window_works(app->start)) updater::confirm_started();
}

// A page call, with the frame that made it as the web process saw it.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_call_message_name) != 0) return FALSE;
    App* app = static_cast<App*>(data);
    PageCallMessage posted = read_page_call(webkit_user_message_get_parameters(message));
    auto call = parse_page_call(posted.text);
    if (!call) {
        reply_now(message, call.error());
        return TRUE;
    }
    auto pending = std::make_shared<PendingReply>(message, call->name);
    Resolver resolver([pending](bool ok, std::string payload) { pending->answer(ok, std::move(payload)); });
    const CallOrigin origin = call_origin(posted.frame);
    if (app->bridge->dispatch(std::move(call).value(), origin, std::move(resolver))) {
        note_admitted_call(app->start, origin);
        confirm_start_when_up(app);
    }
    return TRUE;
}

// The web process ended under the page (a crash, or the system took its
// memory): the page is loaded afresh. Twice within a short time, and the
// window says so instead of trying again and again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    App* app = static_cast<App*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const gint64 now = g_get_monotonic_time();
    const bool again = app->last_termination != 0 && now - app->last_termination < 30 * G_USEC_PER_SEC;
    app->last_termination = now;
    g_printerr("vellomar: the web process ended (%s); %s\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed",
               again ? "not reloading again so soon" : "reloading the page");
    if (!again) {
        webkit_web_view_load_uri(view, (std::string(app_origin) + "/" + app->page_url).c_str());
        return;
    }
    const std::string page = std::string(app_origin) + "/" + app->page_url;
    const std::string html =
        "<!doctype html><meta charset=utf-8><title>Vellomar</title>"
        "<body style=\"font:15px system-ui,sans-serif;margin:3em;color:#222;background:#fff\">"
        "<h1 style=\"font-size:20px\">The page stopped unexpectedly</h1>"
        "<p>It stopped twice within a short time, so it was not loaded again. Files already saved are not affected.</p>"
        "<p><a href=\"" +
        page + "\">Load the page again</a></p>";
    webkit_web_view_load_alternate_html(view, html.c_str(), "about:blank", nullptr);
}

// The main frame's new document, with the answer it came with: our scheme
// handler's status for a page of the application origin; none (0) for an
// error page or alternate HTML.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    App* app = static_cast<App*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    note_document_committed(app->start, uri ? uri : "", response ? webkit_uri_response_get_status_code(response) : 0);
}

void on_window_mapped(App* app) {
    note_window_mapped(app->start);
    confirm_start_when_up(app);
}

// No page or frame of another origin may load in the window: the page's
// calls could be judged by its frame, but its requests would still go out.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view u = uri ? uri : "";
    if (is_app_origin_url(u) || u == "about:blank" || u == "about:srcdoc") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void emit_to_page(App* app, std::string event, std::string payload_json) {
    on_main_loop([app, event = std::move(event), payload = std::move(payload_json)] {
        const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
        if (!uri || !is_app_origin_url(uri)) return;
        const std::string script =
            "window.__VELLOMAR__&&window.__VELLOMAR__.dispatch(" + Json(event).dump() + "," + payload + ");";
        webkit_web_view_evaluate_javascript(app->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// Whole-file bytes are served inside the web process, next to the page (see
// page_bytes.hpp), by the extension in "webext" beside the executable; there
// is no other way for them. Without it the page cannot open or save a file,
// so its absence is told at once, on the standard error stream and to every
// readFile and writeFile of the page.
void share_file_bytes_with_web_process(App* app, WebKitWebContext* ctx) {
    char* exe = g_file_read_link("/proc/self/exe", nullptr);
    char* dir = exe ? g_path_get_dirname(exe) : g_strdup(".");
    const std::string extensions = std::string(dir) + "/" + updater::web_extension_folder;
    g_free(dir);
    g_free(exe);
    const std::string module = extensions + "/" + updater::web_extension_library;
    if (!g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR))
        g_printerr("vellomar: %s is missing: the page can neither call the shell nor open or save files\n",
                   module.c_str());
    webkit_web_context_set_web_extensions_directory(ctx, extensions.c_str());
    const std::string access = encode_page_bytes_access(page_bytes_access(app->key, app->context.grants, app->folders));
    webkit_web_context_set_web_extensions_initialization_user_data(ctx, g_variant_new_string(access.c_str()));
}

// WebSockets are opened by the network process without passing the web
// process's request filter. So every connection the network process would
// make goes through a "proxy" that is a socket of ours, bound and never
// listening: it is refused at once, and no other program can take its port
// while we hold it. Nothing else is asked of the network, so nothing else
// changes. A process out of file descriptors, or a sandbox that denies
// network sockets, has no such socket; the application then does not start.
Result<std::string> refusing_proxy() {
    static const Result<std::string> uri = []() -> Result<std::string> {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return make_error("no local socket to keep the page's connections in: " + io_error_text(errno));
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));  // the socket stays open
    }();
    return uri;
}

Result<void> keep_connections_local(WebKitWebsiteDataManager* data) {
    auto uri = refusing_proxy();
    if (!uri) return std::move(uri).take_error();
    const char* no_exceptions[] = {nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(uri->c_str(), no_exceptions);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    return {};
}

Result<WebKitWebContext*> make_web_context(App* app) {
    // Everything the web engine keeps lies in "EBWebView" inside the local-data
    // folder, which the file-system scope denies to the page.
    const std::string base = app->folders.local_data + "/EBWebView";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
    if (auto kept = keep_connections_local(data); !kept) {
        g_object_unref(data);
        return std::move(kept).take_error();
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(ctx, "app", serve_app_origin, app, nullptr);
    share_file_bytes_with_web_process(app, ctx);
    auto langs = preferred_languages();
    std::vector<const char*> list;
    for (const auto& l : langs) list.push_back(l.c_str());
    list.push_back(nullptr);
    if (list.size() > 1) webkit_web_context_set_preferred_languages(ctx, list.data());
    return ctx;
}

void create_main_window(App* app, const WindowSettings& w);

WebViewRendering decide_web_view_rendering() {
    const char* force = g_getenv("WEBKIT_FORCE_COMPOSITING_MODE");
    WebViewRendering rendering = choose_web_view_rendering(display_gl_renderer(gdk_display_get_default()),
                                                           force ? std::optional<std::string>(force) : std::nullopt);
    g_debug("web view %s accelerated compositing: %s", rendering.accelerated_compositing ? "with" : "without",
            rendering.reason.c_str());
    return rendering;
}

// With compositing, WebKit's defaults stand. Without it the 2D canvas is not
// accelerated either: drawing it through a software rasteriser and reading
// it back costs more than drawing it on the CPU.
void apply_web_view_rendering(WebKitSettings* settings, const WebViewRendering& rendering) {
    if (rendering.accelerated_compositing) return;
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
}

GtkWidget* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    App* app = static_cast<App*>(data);
    return app->view ? GTK_WIDGET(app->view) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const App* app = static_cast<App*>(data);
    const SemVer& version = app->context.package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context.package.package_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void create_main_window(App* app, const WindowSettings& w) {
    // No script message handler: page calls come only through the web-process
    // extension, which tells the frame that made each one.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = std::string(app_origin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(app->page_scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    app->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context, "user-content-manager", content, "is-ephemeral",
        w.incognito ? TRUE : FALSE, "is-controlled-by-automation", automation_allowed() ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    apply_web_view_rendering(webkit_web_view_get_settings(app->view), app->rendering);
    g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
    g_signal_connect(app->view, "user-message-received", G_CALLBACK(on_user_message), app);
    g_signal_connect(app->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), app);
    g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);
    app->page_url = w.url;
    if (w.drag_drop_enabled)
        attach_drag_drop(app->view, [app](std::string_view event, const Json& payload) {
            emit_to_page(app, std::string(event), payload.dump());
        });

    GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    app->window = GTK_WIDGET(win);
    gtk_window_set_title(win, w.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(w.width), static_cast<int>(w.height));
    gtk_window_set_resizable(win, w.resizable);
    gtk_window_set_decorated(win, w.decorations);
    GdkGeometry geometry{};
    int hints = 0;
    if (w.min_width || w.min_height) {
        geometry.min_width = static_cast<int>(w.min_width.value_or(0));
        geometry.min_height = static_cast<int>(w.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_width || w.max_height) {
        geometry.max_width = static_cast<int>(w.max_width.value_or(G_MAXINT16));
        geometry.max_height = static_cast<int>(w.max_height.value_or(G_MAXINT16));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (w.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (const auto& icon = app->context.default_window_icon) {
        GBytes* pixels = g_bytes_new(icon->pixels.data(), icon->pixels.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4);
        gtk_window_set_icon(win, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(app->view));
    g_signal_connect_swapped(app->view, "close", G_CALLBACK(gtk_widget_destroy), win);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         App* a = static_cast<App*>(data);
                         a->view = nullptr;
                         a->window = nullptr;
                         g_main_loop_quit(a->loop);
                     }),
                     app);
    g_signal_connect_swapped(win, "map", G_CALLBACK(on_window_mapped), app);
    webkit_web_view_load_uri(app->view, (std::string(app_origin) + "/" + w.url).c_str());
    if (w.visible) gtk_widget_show_all(GTK_WIDGET(win));
    if (w.focus) gtk_window_present(win);
}

}  // namespace

Result<AppPtr> build_app(AppBuilder builder, AppContext context) {
    if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid)))
        fatal("the application must be built on the main thread");
    if (!context.assets) fatal("no embedded assets");
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");

    auto app = std::make_shared<App>();
    app->key = builder.key;
    app->context = std::move(context);
    app->loop = g_main_loop_new(nullptr, FALSE);
    app->services.push_back(make_app_info_service());
    for (auto& s : builder.services) app->services.push_back(std::move(s));

    App* raw = app.get();
    const AppConfig& config = app->context.config;
    ServiceHost host;
    host.main_window = [raw] { return raw->window ? GTK_WINDOW(raw->window) : nullptr; };
    host.emit = [raw](std::string_view event, const Json& payload) {
        emit_to_page(raw, std::string(event), payload.dump());
    };
    // However the XDG variables spell them (a trailing "/", "/./", a home
    // reached through a link): once, before any service or the web process
    // sees them.
    app->folders = canonical_app_folders(
        app_folders_for(config.identifier, g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir()));
    host.folders = app->folders;
    host.product_name = config.product_name;
    host.version = config.version;
    host.identifier = config.identifier;

    std::vector<Service*> routed;
    app->page_scripts = core_page_script(app->key);
    for (auto& s : app->services) {
        const std::string name(s->name());
        auto plugin = config.plugins.find(name);
        host.settings = plugin == config.plugins.end() ? Json() : plugin->second;
        auto scope = app->context.grants.service_scopes.find(name);
        host.scope = scope == app->context.grants.service_scopes.end() ? nullptr : &scope->second;
        if (auto r = s->initialise(host); !r) return make_error("service " + name + ": " + r.error());
        if (auto script = s->page_script(); !script.empty()) app->page_scripts += "\n;" + script;
        routed.push_back(s.get());
    }
    // The program's commands that take file paths from the page meet the same
    // path rule as the file-system service.
    const PageBytesAccess file_rule = page_bytes_access(app->key, app->context.grants, app->folders);
    CommandHandler commands = [inner = std::move(builder.command_handler), scope = file_rule.scope,
                               folders = file_rule.folders](CommandCall&& call) {
        call.check_path = [scope, folders](const std::string& path) {
            return check_path_resolved(scope, folders, path);
        };
        return inner(std::move(call));
    };
    app->bridge = std::make_unique<Bridge>(app->key, &app->context.grants, std::move(routed), std::move(commands));
    auto web_context = make_web_context(raw);
    if (!web_context) return std::move(web_context).take_error();
    app->web_context = *web_context;
    app->rendering = decide_web_view_rendering();
    if (automation_allowed()) {
        webkit_web_context_set_automation_allowed(app->web_context, TRUE);
        g_signal_connect(app->web_context, "automation-started", G_CALLBACK(on_automation_started), raw);
    }
    return AppPtr(std::move(app));
}

void run_app(App& app) {
    for (const auto& w : app.context.config.windows) {
        if (w.label == "main") create_main_window(&app, w);
    }
    g_main_loop_run(app.loop);
}

}  // namespace vellomar::shell
