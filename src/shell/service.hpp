#pragma once
// A platform service of the shell (file system, dialogs, opener, process,
// updater, application info). Each service has one table of its operations,
// name → handler; the bridge routes a page call "<service>.<operation>" to
// the row of that name after the key, origin and permission checks, and the
// permission grants are composed from the same tables, so an operation's
// name is written once, in its service's table.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "acl.hpp"
#include "command.hpp"
#include "common/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vellomar::shell {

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

class Service;

// One call of an operation: its full name "<service>.<operation>" as its
// service's table spells it (argument errors name it), and its arguments.
// Both live only for the call; a handler that answers later takes what it
// needs of them first.
struct OperationCall {
    std::string_view name;
    const Json& args;
};

// Runs one operation: answers through `resolver`, now or later (from any
// thread).
using OperationHandler = void (*)(Service& service, const OperationCall& call, Resolver& resolver);

struct Operation {
    std::string_view name;  // as the page calls it, after "<service>."
    OperationHandler run;
    bool in_default_set;  // granted by the service's default permission set
};

struct ServiceTable {
    std::string_view service;  // the name in page calls: "fs", "dialog", ...
    std::span<const Operation> operations;

    const Operation* find(std::string_view operation) const;
    // "<service>.<operation>": the name page calls and grants use.
    std::string full_name(std::string_view operation) const;
};

// `&S::method` as an operation handler; `method` is (const OperationCall&, Resolver&).
template <auto Method>
void call_method(Service& service, const OperationCall& call, Resolver& resolver);

class Service {
public:
    virtual ~Service() = default;

    // The service's operations; the same for every instance.
    virtual const ServiceTable& table() const = 0;
    std::string_view name() const { return table().service; }

    // Called once, in registration order, when the application is built.
    virtual Result<void> initialise(const ServiceHost& host) = 0;

    // A script injected into every page at document start, or empty.
    virtual std::string page_script() const { return {}; }
};

using ServicePtr = std::unique_ptr<Service>;

// Runs `operation`, a row of `service`'s table, with `args`.
void run_operation(Service& service, const Operation& operation, const Json& args, Resolver& resolver);

namespace detail {
template <class M>
struct MethodClass;
template <class S>
struct MethodClass<void (S::*)(const OperationCall&, Resolver&)> {
    using type = S;
};
}  // namespace detail

template <auto Method>
void call_method(Service& service, const OperationCall& call, Resolver& resolver) {
    using S = typename detail::MethodClass<decltype(Method)>::type;
    (static_cast<S&>(service).*Method)(call, resolver);
}

}  // namespace vellomar::shell
