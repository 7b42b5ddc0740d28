#pragma once
// A folder or file that could not be resolved, created, removed or read.

#include <stdexcept>
#include <string>

namespace qh::core {

struct FileSystemError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace qh::core
