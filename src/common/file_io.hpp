#pragma once
// Whole-file reading and writing shared by the shell's file-system service,
// the web-process bytes path and the compression engine: one reader, one
// writer, so every way in meets the same rules.

#include <cstdint>
#include <string>
#include <vector>

#include "result.hpp"

namespace vellomar {

using Bytes = std::vector<std::uint8_t>;

// "No such file or directory (os error 2)": the system's message for the
// code, then the code, the form the page shows for every I/O failure.
std::string io_error_text(int os_error);

// "not a regular file: <path>": a device, a pipe or a socket is never read
// whole (it may never end) nor replaced.
std::string not_regular_file_text(const std::string& path);

// Reads the whole of a regular file; the size hint comes from the file's
// metadata but the read goes on to the real end, so a file that grows
// meanwhile is not cut. Anything else is refused without waiting on it: a
// pipe with no writer is not even opened for long.
Result<Bytes> read_whole_file(const std::string& path);

// How the writer makes its temporary file. The unnamed kind (O_TMPFILE)
// leaves nothing behind if the process dies mid-write; where the file
// system has none the writer falls back to a short hidden name.
enum class TemporaryFile { unnamed_where_supported, named };

// Replaces `path` with the bytes so that a failure part-way never leaves a
// truncated file, not even when the target is the very file that was read
// as input: the bytes go to a temporary file in the same folder, which then
// takes the target's name in one rename.
// - A symbolic link, dangling or not, is followed: its target is written and
//   the link stays a link.
// - A file the user may not write is refused with the system's text, as
//   opening it for writing would be; it keeps its permissions when replaced.
// - In a folder that takes no new file, a writable file is written in place.
// - A folder, device, pipe or socket is refused.
Result<void> write_file_atomically(const std::string& path, const std::uint8_t* data, std::size_t size,
                                   TemporaryFile temporary = TemporaryFile::unnamed_where_supported);
inline Result<void> write_file_atomically(const std::string& path, const Bytes& bytes) {
    return write_file_atomically(path, bytes.data(), bytes.size());
}

}  // namespace vellomar
