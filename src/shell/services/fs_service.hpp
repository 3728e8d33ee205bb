#pragma once
// The file-system service "fs": whole-file read and write. The bytes never
// travel through the bridge: the page's readFile and writeFile are served in
// the web process, next to the page (page_bytes.hpp, webext/), which admits
// them by this service's grants and scope. Called through the bridge, the
// operations answer how to call them.
//
//   fs.read_file  {path}         -> the file's bytes
//   fs.write_file {path} + bytes -> nothing; replaces the file atomically

#include "shell/service.hpp"

namespace vellomar::shell {

const ServiceTable& fs_table();
// The operations' names, for the web process that serves them.
inline constexpr std::string_view fs_read_file = "read_file";
inline constexpr std::string_view fs_write_file = "write_file";
ServicePtr make_fs_service();

}  // namespace vellomar::shell
