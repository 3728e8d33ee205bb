/*
 * Runs the updater service. initialise checks the configured endpoints, the minisign key and the
 * running version, and builds a State that it shares by pointer with the work the operations hand
 * to the blocking pool. check fetches a manifest from each endpoint in turn and stores what it
 * found as the pending offer. download_and_install copies that offer under the mutex and downloads
 * the package while emitting progress events. It then hands the package to the signed install,
 * which keeps the result for the next restart. The two operations meet only through pending, so a
 * check must come first.
 */
#include "shell/services/updater_service.hpp"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "shell/async_runtime.hpp"
#include "shell/updater/https_fetch.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/package_install.hpp"
#include "shell/updater/relaunch.hpp"
#include "shell/updater/store_install.hpp"
#include "shell/updater/update_install.hpp"
#include "shell/updater/update_manifest.hpp"

namespace vellomar::shell {

Result<std::vector<std::string>> updater_endpoints(const Json& settings) {
    if (!settings.is_object() || !settings.contains("endpoints") || !settings["endpoints"].is_array())
        return make_error("no update endpoints configured");
    std::vector<std::string> out;
    for (const auto& e : settings["endpoints"]) {
        if (!e.is_string()) return make_error("an update endpoint is not a URL text");
        const std::string url = e.get<std::string>();
        if (!url.starts_with("https://") || url.size() == 8)
            return make_error("update endpoint must use https: " + url);
        out.push_back(url);
    }
    if (out.empty()) return make_error("no update endpoints configured");
    if (!settings.contains("pubkey") || !settings["pubkey"].is_string() ||
        settings["pubkey"].get_ref<const std::string&>().empty())
        return make_error("no public key configured for updates");
    return out;
}

namespace {

using namespace updater;

// An unreadable link gives an empty path.
std::string running_executable() {
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (!target) return {};
    std::string path = target;
    g_free(target);
    return path;
}

// What the service answers in a copy that the system or a store owns.
constexpr std::string_view store_copy_refusal =
    "this copy is managed by the system's package manager or a store; it does not update itself";

class UpdaterService final : public Service {
public:
    explicit UpdaterService(std::function<std::string()> executable) : executable_(std::move(executable)) {}

    const ServiceTable& table() const override { return updater_table(); }

    Result<void> initialise(const ServiceHost& host) override {
        auto endpoints = updater_endpoints(host.settings);
        if (!endpoints) return std::move(endpoints).take_error();
        // updater_endpoints has just checked that pubkey is a non-empty string, so this get does
        // not meet a missing member.
        auto key = parse_minisign_public_key(host.settings["pubkey"].get<std::string>());
        if (!key) return std::move(key).take_error();
        auto current = parse_semver(host.version);
        if (!current) return std::move(current).take_error();
        // The State is built whole and only then stored in state_, so a failing initialise leaves
        // state_ as it was.
        auto shared = std::make_shared<State>();
        shared->endpoints = std::move(endpoints).value();
        shared->key = *key;
        shared->current = std::move(current).value();
        shared->current_text = host.version;
        // A caFile that is absent or not a string leaves ca_file empty.
        if (auto ca = host.settings.find("caFile"); ca != host.settings.end() && ca->is_string())
            shared->ca_file = ca->get<std::string>();
        shared->emit = host.emit;
        state_ = std::move(shared);
        init_https_fetch();
        return {};
    }

    // updater.check {}
    void check(const OperationCall&, Resolver& resolver) {
        // The refusal comes before any work is spawned. The pool task gets its own copy of the
        // shared State pointer and of the resolver.
        if (is_store_install_path(executable_())) return resolver.reject(std::string(store_copy_refusal));
        global_async_runtime().spawn_blocking([state = state_, resolver]() mutable { run_check(*state, resolver); });
    }

private:
    // Shared by the service and its pool tasks. The fields above mutex are set once in initialise
    // and only read afterwards. pending is guarded by mutex, and installing stops a second install
    // from starting while one runs.
    struct State {
        std::vector<std::string> endpoints;
        MinisignPublicKey key;
        SemVer current;
        std::string current_text;
        std::string ca_file;
        std::function<void(std::string_view, const Json&)> emit;
        std::mutex mutex;
        std::optional<UpdateOffer> pending;  // what the last check found
        std::atomic<bool> installing{false};
    };

    // Endpoints are tried in order, and the first that answers with a manifest decides, even when
    // it offers nothing newer. Failures are collected for the final rejection. For example, a
    // fetch error at A and a bad manifest from B give "<A's error>; <B's error> (B)": the endpoint
    // is named only when its body arrived.
    static void run_check(State& state, Resolver& resolver) {
        FetchLimits limits;
        limits.max_bytes = max_manifest_bytes;
        limits.total_timeout = std::chrono::seconds(30);
        limits.stall_timeout = std::chrono::seconds(15);
        limits.ca_file = state.ca_file;
        std::string failures;
        for (const auto& endpoint : state.endpoints) {
            auto body = https_get(endpoint, limits);
            Result<std::optional<UpdateOffer>> offer =
                body ? read_update_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()),
                                            state.current, update_platform())
                     : Result<std::optional<UpdateOffer>>(std::move(body).take_error());
            if (!offer) {
                failures += (failures.empty() ? "" : "; ") + offer.error() + (body ? " (" + endpoint + ")" : "");
                continue;
            }
            Json answer = nullptr;
            // answer stays Json null, dumped as "null", when the manifest has no newer version.
            if (*offer)
                answer = {
                    {"version", (*offer)->version}, {"currentVersion", state.current_text}, {"notes", (*offer)->notes}};
            {
                std::lock_guard lock(state.mutex);
                // The result is stored even when empty, so a check that finds nothing withdraws an
                // earlier offer.
                state.pending = std::move(offer).value();
            }
            return resolver.resolve_json(answer.dump());
        }
        resolver.reject(failures);
    }

public:
    // updater.download_and_install {version}
    void download_and_install(const OperationCall& call, Resolver& resolver) {
        const Json& args = call.args;
        const std::string executable = executable_();
        if (is_store_install_path(executable)) return resolver.reject(std::string(store_copy_refusal));
        std::optional<UpdateOffer> offer;
        {
            std::lock_guard lock(state_->mutex);
            // The offer is copied under the lock, so a check that finishes meanwhile cannot change
            // the offer being installed.
            offer = state_->pending;
        }
        if (!offer) return resolver.reject("no update is available: check for one first");
        // An absent version, or args that are not an object, accepts the pending offer. A version
        // that is present but is not a string, null included, or that differs from the offer is
        // refused.
        if (auto v = args.find("version");
            args.is_object() && v != args.end() && (!v->is_string() || *v != offer->version))
            return resolver.reject("the update on offer is " + offer->version);
        // An update already kept for the restart blocks a second one.
        if (auto installed = installed_update())
            return resolver.reject("version " + installed->version +
                                   " is installed already and runs once the application restarts");
        // exchange sets the flag and returns its old value, so of two concurrent calls only the
        // first goes on. The pool task clears the flag when it is done, whatever the outcome.
        if (state_->installing.exchange(true)) return resolver.reject("an update is being installed already");
        global_async_runtime().spawn_blocking(
            [state = state_, offer = std::move(*offer), executable, resolver]() mutable {
                auto installed = fetch_verify_install(*state, offer, executable);
                state->installing = false;
                if (installed)
                    resolver.resolve_json("null");
                else
                    resolver.reject(installed.error());
            });
    }

private:
    // The order matters. The layout and whether the offer can be installed are checked before any
    // download, and only after install_signed_update succeeds is anything kept for the restart.
    static Result<void> fetch_verify_install(State& state, const UpdateOffer& offer, const std::string& executable) {
        // Before any byte is fetched: an update that cannot be installed here is not downloaded.
        auto layout = installed_layout_of(executable);
        if (!layout) return std::move(layout).take_error();
        if (auto installable = check_before_download(*layout, offer, state.current); !installable) return installable;
        FetchLimits limits;
        limits.max_bytes = max_package_bytes;
        limits.exact_bytes = offer.size;
        limits.total_timeout = std::chrono::seconds(30 * 60);
        limits.stall_timeout = std::chrono::seconds(30);
        limits.ca_file = state.ca_file;
        FetchProgress progress;
        // The callbacks capture state by reference, and the pool task holds the shared State for
        // the whole download. contentLength is sent only when the length is known.
        progress.started = [&](std::optional<std::uint64_t> length) {
            Json data = Json::object();
            if (length) data["contentLength"] = *length;
            state.emit(updater_download_event, {{"event", "Started"}, {"data", data}});
        };
        progress.chunk = [&](std::uint64_t length) {
            state.emit(updater_download_event, {{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
        };
        auto package = https_get(offer.url, limits, progress);
        if (!package) return std::move(package).take_error();
        state.emit(updater_download_event, {{"event", "Finished"}, {"data", Json::object()}});
        // Nothing is unpacked before the signature and its trusted comment hold.
        auto installed = install_signed_update(*layout, state.key, *package, offer, state.current, update_platform());
        if (!installed) return std::move(installed).take_error();
        // The restart starts it (relaunch.hpp).
        keep_installed_update(std::move(installed).value());
        return {};
    }

    std::function<std::string()> executable_;
    std::shared_ptr<State> state_;
};

constexpr Operation operations[] = {
    {"check", call_method<&UpdaterService::check>, true},
    {"download_and_install", call_method<&UpdaterService::download_and_install>, true},
};

}  // namespace

const ServiceTable& updater_table() {
    static const ServiceTable table{"updater", operations};
    return table;
}

// The path is read from /proc/self/exe each time the service asks for it.
ServicePtr make_updater_service() {
    return std::make_unique<UpdaterService>(running_executable);
}

// The path is captured by value and returned on every call.
ServicePtr make_updater_service_for(std::string executable) {
    return std::make_unique<UpdaterService>([executable] { return executable; });
}

}  // namespace vellomar::shell
