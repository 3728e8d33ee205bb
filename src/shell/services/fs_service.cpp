/*
 * Registers the "fs" service, whose two operations, when reached through the bridge, only reject
 * with a message that sends the caller to readFile and writeFile of shell.js. Initialising needs
 * and keeps nothing.
 */
#include "shell/services/fs_service.hpp"

namespace vellomar::shell {

namespace {

class FsService final : public Service {
public:
    const ServiceTable& table() const override { return fs_table(); }

    Result<void> initialise(const ServiceHost&) override { return {}; }

    // Through JSON the bytes would have to travel as numbers.
    void read_file(const OperationCall& call, Resolver& resolver) { refer(call.name, resolver); }
    void write_file(const OperationCall& call, Resolver& resolver) { refer(call.name, resolver); }

private:
    // Both operations share this answer, led by the operation's own name: "read_file carries
    // whole-file bytes: call it through readFile/writeFile of shell.js".
    static void refer(std::string_view name, Resolver& resolver) {
        resolver.reject(std::string(name) +
                        " carries whole-file bytes: call it through readFile/writeFile of shell.js");
    }
};

constexpr Operation operations[] = {
    {fs_read_file, call_method<&FsService::read_file>, true},
    {fs_write_file, call_method<&FsService::write_file>, false},
};

}  // namespace

const ServiceTable& fs_table() {
    static const ServiceTable table{"fs", operations};
    return table;
}

ServicePtr make_fs_service() {
    return std::make_unique<FsService>();
}

}  // namespace vellomar::shell
