#pragma once
// The one spelling of a path that the file system itself would reach: every
// symbolic link followed, "//", "/./" and ".." folded. Path checks compare
// such spellings only, and the writer writes where they point, so a folder
// named through a link or with a stray "/" cannot slip past a rule.

#include <string>
#include <string_view>

#include "result.hpp"

namespace vellomar {

// The canonical spelling of `path` (made absolute against the working folder
// when relative). Unlike realpath(3) it also answers for paths that are not
// there yet: links are followed as far as they lead, a dangling link to the
// place it names, and the missing rest is folded as written. Fails only on a
// loop of links ("Too many levels of symbolic links (os error 40)").
Result<std::string> canonical_path(std::string_view path);

// "//" and "/./" folded and a trailing "/" dropped, touching no disk; ".."
// is left alone.
std::string fold_path(std::string_view path);

}  // namespace vellomar
