#include "service.hpp"

namespace vellomar::shell {

const Operation* ServiceTable::find(std::string_view operation) const {
    for (const Operation& op : operations)
        if (op.name == operation) return &op;
    return nullptr;
}

}  // namespace vellomar::shell
