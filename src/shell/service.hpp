#pragma once
// A platform service of the shell (file system, dialogs, opener, process,
// updater, application info). The bridge routes a page call addressed to a
// service, after the key, origin and permission checks, to `handle` on the
// main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "acl.hpp"
#include "command.hpp"
#include "common/file_io.hpp"
#include "common/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vellomar::shell {

// Answers a whole-bytes call once, from any thread: the bytes, or the error text.
using BytesAnswer = std::function<void(Result<Bytes>)>;

// What a service may use of the running application. Filled by the shell
// before `initialise`; `main_window` answers null until the window exists.
struct ServiceHost {
    std::function<GtkWindow*()> main_window;
    // Sends an event to the page's listeners (`listen(event, handler)`).
    std::function<void(std::string_view event, const Json& payload)> emit;
    // Settings of this service from the configuration (plugin section), or null.
    Json settings;
    // This service's path or link scope from the grants, or null.
    const ScopeLists* scope = nullptr;
    // The application's per-user folders (path patterns may name them).
    AppFolders folders;
    // The application's identity from the configuration.
    std::string product_name, version, identifier;
};

class Service {
public:
    virtual ~Service() = default;

    // The service's name in page calls ("fs", "dialog", "opener", ...).
    virtual std::string_view name() const = 0;

    // Called once, in registration order, when the application is built.
    virtual Result<void> initialise(const ServiceHost& host) = 0;

    // A script injected into every page at document start, or empty.
    virtual std::string page_script() const { return {}; }

    // One operation of this service. Answers through `resolver`, now or later
    // (from any thread). Returns false when the service has no such operation.
    virtual bool handle(std::string_view operation, const Json& args, Resolver& resolver) = 0;

    // The same for calls that carry raw bytes over the application origin
    // (whole-file read and write): `body` is the request body, the answer the
    // response body. Returns false when the service has no such operation.
    virtual bool handle_bytes(std::string_view operation, const Json& args, Bytes body,
                              BytesAnswer answer) {
        (void)operation, (void)args, (void)body, (void)answer;
        return false;
    }
};

using ServicePtr = std::unique_ptr<Service>;

}  // namespace vellomar::shell
