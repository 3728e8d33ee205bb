#pragma once
// Whole-file reading and writing shared by the shell's file-system service
// and the compression engine.

#include <cstdint>
#include <string>
#include <vector>

#include "result.hpp"

namespace vellomar {

using Bytes = std::vector<std::uint8_t>;

// "No such file or directory (os error 2)": the system's message for the
// code, then the code, the form the page shows for every I/O failure.
std::string io_error_text(int os_error);

// Reads the whole file; the size hint comes from the file's metadata but the
// read goes on to the real end, so a file that grows meanwhile is not cut.
Result<Bytes> read_whole_file(const std::string& path);

// Replaces `path` with `bytes` through a temporary file in the same folder
// and an atomic rename: a failure part-way never leaves a truncated file,
// not even when the target is the very file that was read as input.
Result<void> write_file_atomically(const std::string& path, const std::uint8_t* data,
                                   std::size_t size);
inline Result<void> write_file_atomically(const std::string& path, const Bytes& bytes) {
    return write_file_atomically(path, bytes.data(), bytes.size());
}

}  // namespace vellomar
