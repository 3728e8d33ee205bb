#pragma once
// The file-system service "fs": whole-file read and write. The bytes travel
// as the body of a request to the application origin (see bridge.hpp), never
// inside JSON. Every path passes the path check of the service's scope
// first; the I/O runs on the blocking pool, off the main loop.
//
//   fs.read_file  {path}         -> the file's bytes
//   fs.write_file {path} + bytes -> empty; replaces the file atomically

#include "service.hpp"

namespace vellomar::shell {

ServicePtr make_fs_service();

}  // namespace vellomar::shell
