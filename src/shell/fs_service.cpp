/*
 * Serves the "fs" operations read_file and write_file only through the byte path. The JSON path
 * refuses both. A byte call is checked in order: the path argument, then the path against the
 * scope and folders. Only after both checks pass is the I/O handed to the blocking pool. Every
 * byte call this service accepts ends in one call to `answer`.
 */
#include "fs_service.hpp"

#include "async_runtime.hpp"
#include "common/file_io.hpp"

namespace vellomar::shell {

namespace {

class FsService final : public Service {
public:
    std::string_view name() const override { return "fs"; }

    // Copies the folders. The scope is copied only when the host has one; otherwise `scope_` stays
    // empty.
    Result<void> initialise(const ServiceHost& host) override {
        folders_ = host.folders;
        if (host.scope) scope_ = *host.scope;
        return {};
    }

    // The same names through JSON would have to carry the bytes as numbers.
    bool handle(std::string_view operation, const Json&, Resolver& resolver) override {
        // Returning false for any other operation tells the caller this service did not take it.
        if (operation != "read_file" && operation != "write_file") return false;
        resolver.reject("fs." + std::string(operation) +
                        " carries whole-file bytes: call it through readFile/writeFile of shell.js");
        return true;
    }

    bool handle_bytes(std::string_view operation, const Json& args, Bytes body,
                      BytesAnswer answer) override {
        const bool read = operation == "read_file";
        if (!read && operation != "write_file") return false;
        // The call is given the full name, such as "fs.read_file", so an error about the argument
        // names the operation.
        auto path = command_arg_string(CommandCall{"fs." + std::string(operation), args, {}}, "path");
        if (!path) {
            answer(std::move(path).take_error());
            return true;
        }
        std::string p = std::move(path).value();
        if (auto allowed = check_path_resolved(scope_, folders_, p); !allowed) {
            answer(std::move(allowed).take_error());
            return true;
        }
        // The path, body and answer are moved into the task. A read never uses the body.
        global_async_runtime().spawn_blocking(
            [read, p = std::move(p), body = std::move(body), answer = std::move(answer)]() mutable {
                if (read) return answer(read_whole_file(p));
                auto written = write_file_atomically(p, body);
                if (!written) return answer(std::move(written).take_error());
                // An empty body is the success answer of a write.
                answer(Bytes{});
            });
        return true;
    }

private:
    ScopeLists scope_;  // empty until initialised: refuses every path
    AppFolders folders_;
};

}  // namespace

ServicePtr make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace vellomar::shell
