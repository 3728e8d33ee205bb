/*
 * Looks up an operation row by its name and runs it under the full "<service>.<operation>" name
 * that its table spells.
 */
#include "service.hpp"

namespace vellomar::shell {

// Linear scan: the first row with a duplicated name wins, and an unknown name gives nullptr.
const Operation* ServiceTable::find(std::string_view operation) const {
    for (const Operation& op : operations)
        if (op.name == operation) return &op;
    return nullptr;
}

std::string ServiceTable::full_name(std::string_view operation) const {
    return std::string(service) + "." + std::string(operation);
}

void run_operation(Service& service, const Operation& operation, const Json& args, Resolver& resolver) {
    const std::string name = service.table().full_name(operation.name);
    operation.run(service, OperationCall{name, args}, resolver);
}

}  // namespace vellomar::shell
