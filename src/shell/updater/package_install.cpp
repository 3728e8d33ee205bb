#include "package_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "elf_check.hpp"
#include "shell/semver.hpp"

namespace vellomar::shell::updater {

namespace {

// Unpacked packages are the application's own files: tens of megabytes.
constexpr std::uint64_t max_unpacked_bytes = std::uint64_t{2} << 30;
constexpr std::size_t max_entries = 10000;

using Fd = OwnedFd;

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name's components inside the package, or nothing when it would leave
// the folder. "./a//b/" is {"a", "b"}; "" and "." name the folder itself.
std::optional<std::vector<std::string>> entry_components(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        parts.emplace_back(part);
    }
    return parts;
}

Error os_error(const std::string& what, int error) {
    return make_error(what + ": " + io_error_text(error));
}

// Makes the folder `name` in `dir` (or takes the one there) with the mode
// `make install` gives folders, whatever the umask; never through a link.
Result<Fd> make_folder_at(int dir, const std::string& name) {
    if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return os_error("cannot make " + name, errno);
    Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok()) return make_error("the update package's entry " + name + " is not a folder");
    if (::fchmod(folder.get(), 0755) != 0) return os_error("cannot make " + name, errno);
    return folder;
}

// The folder an entry goes into. Entries come in order, each usually in the
// folder of the one before, so the last folder opened is kept: a deep package
// costs one open per entry, not one per level.
struct ParentCache {
    std::vector<std::string> parts;
    Fd dir;
};

Result<Fd> open_parent(int root, const std::vector<std::string>& parts, ParentCache& cache) {
    const std::vector<std::string> wanted(parts.begin(), parts.end() - 1);
    if (cache.dir.ok() && cache.parts == wanted) {
        Fd again(::dup(cache.dir.get()));
        if (again.ok()) return again;
    }
    Fd dir(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return os_error("cannot open the staging folder", errno);
    for (const auto& part : wanted) {
        auto next = make_folder_at(dir.get(), part);
        if (!next) return std::move(next).take_error();
        dir = std::move(next).value();
    }
    cache.parts = wanted;
    cache.dir = Fd(::dup(dir.get()));
    return dir;
}

Result<void> write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot write the update", errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> unpack_entry(struct archive* a, struct archive_entry* entry, int root, std::uint64_t& unpacked,
                          ParentCache& cache) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const auto parts = entry_components(name);
    if (!parts) return make_error("the update package has an entry outside its folder: " + name);
    if (archive_entry_hardlink(entry)) return make_error("the update package has a hard link: " + name);
    const auto type = archive_entry_filetype(entry);
    if (parts->empty()) {
        if (type == AE_IFDIR) return {};
        return make_error("the update package has an entry without a name");
    }
    auto parent = open_parent(root, *parts, cache);
    if (!parent) return std::move(parent).take_error();
    const std::string& leaf = parts->back();
    const int dir = parent->get();

    switch (type) {
        case AE_IFDIR: {
            struct stat st {};
            if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                return make_error("cannot make " + name + ": a file of that name is there");
            auto folder = make_folder_at(dir, leaf);
            if (!folder) return std::move(folder).take_error();
            cache.parts = *parts;
            cache.dir = std::move(folder).value();
            return {};
        }
        case AE_IFLNK:
            // Our packages hold none, and a link could lead a later entry, or
            // the loader, out of the folder.
            return make_error("the update package has a symbolic link: " + name);
        case AE_IFREG: {
            const mode_t mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
            // The entry's full size counts before a byte is written: a sparse
            // entry writes only its data, but takes its whole size on a disk
            // that keeps no holes, and in every copy made of it.
            const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            if (declared < 0) return make_error("the update package is damaged: " + name);
            la_int64_t counted = 0;
            auto count_up_to = [&](la_int64_t end) -> Result<void> {
                if (end <= counted) return {};
                unpacked += static_cast<std::uint64_t>(end - counted);
                counted = end;
                if (unpacked > max_unpacked_bytes) return make_error("the update package unpacks to too much data");
                return {};
            };
            if (auto fits = count_up_to(declared); !fits) return fits;
            Fd file(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!file.ok()) return os_error("cannot make " + name, errno);
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            la_int64_t written = 0;
            for (;;) {
                const int r = archive_read_data_block(a, &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r != ARCHIVE_OK)
                    return make_error("the update package is damaged: " +
                                      std::string(archive_error_string(a) ? archive_error_string(a) : name));
                if (offset < written || size > static_cast<size_t>(INT64_MAX - offset))
                    return make_error("the update package is damaged: " + name);
                // Data beyond the declared size counts as well.
                if (auto fits = count_up_to(offset + static_cast<la_int64_t>(size)); !fits) return fits;
                if (offset != written) {
                    // Sparse entries: the hole reads as zeros.
                    if (::lseek(file.get(), offset, SEEK_SET) < 0) return os_error("cannot write " + name, errno);
                    written = offset;
                }
                if (auto w = write_all(file.get(), block, size); !w) return w;
                written += static_cast<la_int64_t>(size);
            }
            // A hole at the end is part of the entry too.
            if (::ftruncate(file.get(), std::max(written, declared)) != 0)
                return os_error("cannot write " + name, errno);
            if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0)
                return os_error("cannot write " + name, errno);
            return {};
        }
        default:
            return make_error("the update package has a special file: " + name);
    }
}

// A listing of the folder open as `dir`, read through a descriptor of its own.
DIR* open_listing(int dir) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (!listing) ::close(fd);
    return listing;
}

// Removes `name` in the folder `parent` and everything in it, never through
// a link. Only one folder is open at a time and no path is formed, so
// neither PATH_MAX nor the limit on open files bounds the depth.
Result<void> remove_tree_at(int parent, const std::string& name) {
    auto failed = [&](const std::string& what) { return os_error("cannot remove " + what, errno); };
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void>{} : failed(name);
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0 ? Result<void>{} : failed(name);

    std::vector<std::string> down{name};  // the folders from `name` to the one open
    Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok()) return failed(name);
    for (;;) {
        // Files go at once; the first folder found is entered.
        DIR* listing = open_listing(dir.get());
        if (!listing) return failed(down.back());
        std::optional<std::string> inner;
        bool ok = true;
        while (const dirent* e = ::readdir(listing)) {
            const std::string entry = e->d_name;
            if (entry == "." || entry == "..") continue;
            if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                inner = entry;
                break;
            }
            if (::unlinkat(dir.get(), entry.c_str(), 0) != 0 && errno != ENOENT) {
                ok = false;
                break;
            }
        }
        const int error = errno;
        ::closedir(listing);
        if (!ok) {
            errno = error;
            return failed(down.back());
        }
        if (inner) {
            Fd next(::openat(dir.get(), inner->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.ok()) return failed(*inner);
            dir = std::move(next);
            down.push_back(*inner);
            continue;
        }
        // This folder is empty now: up one level, and remove it there.
        const std::string emptied = down.back();
        down.pop_back();
        if (down.empty())
            return ::unlinkat(parent, emptied.c_str(), AT_REMOVEDIR) == 0 ? Result<void>{} : failed(emptied);
        Fd up(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up.ok() || ::unlinkat(up.get(), emptied.c_str(), AT_REMOVEDIR) != 0) return failed(emptied);
        dir = std::move(up);
    }
}

// Syncs the folder `name` in `parent`, and every folder and file in it, to
// disk. One folder is open at a time, as in remove_tree_at; each level keeps
// only the names of its folders still to visit.
Result<void> sync_tree_at(int parent, const std::string& name) {
    auto failed = [&](const std::string& what) { return os_error("cannot sync " + what, errno); };
    Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok()) return failed(name);
    struct Level {
        std::string name;
        std::vector<std::string> folders;
        std::size_t next = 0;
    };
    std::vector<Level> down;
    // Syncs the files of the folder open as `dir` and notes its folders.
    auto enter = [&](const std::string& entered) -> Result<void> {
        DIR* listing = open_listing(dir.get());
        if (!listing) return failed(entered);
        Level level{entered, {}, 0};
        bool ok = true;
        std::string bad;
        while (const dirent* e = ::readdir(listing)) {
            const std::string entry = e->d_name;
            if (entry == "." || entry == "..") continue;
            struct stat st {};
            if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ok = false;
                bad = entry;
                break;
            }
            if (S_ISDIR(st.st_mode)) {
                level.folders.push_back(entry);
                continue;
            }
            Fd file(::openat(dir.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!file.ok() || ::fsync(file.get()) != 0) {
                ok = false;
                bad = entry;
                break;
            }
        }
        const int error = errno;
        ::closedir(listing);
        if (!ok) {
            errno = error;
            return failed(bad);
        }
        down.push_back(std::move(level));
        return {};
    };
    if (auto first = enter(name); !first) return first;
    while (!down.empty()) {
        Level& level = down.back();
        if (level.next < level.folders.size()) {
            const std::string inner = level.folders[level.next++];
            Fd next(::openat(dir.get(), inner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.ok()) return failed(inner);
            dir = std::move(next);
            if (auto entered = enter(inner); !entered) return entered;
            continue;
        }
        // Its files and folders are on disk: now its own entries.
        if (::fsync(dir.get()) != 0) return failed(level.name);
        down.pop_back();
        if (down.empty()) break;
        Fd up(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up.ok()) return failed(level.name);
        dir = std::move(up);
    }
    return {};
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> sync_dir(int dir, const std::string& path) {
    if (::fsync(dir) != 0) return os_error("cannot sync " + path, errno);
    return {};
}

// Version folders are named by semantic versions: digits, letters, ".", "-", "+".
bool safe_folder_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+')) return false;
    return true;
}

// The name "current" points to, or empty.
std::string current_target(const std::string& root) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((root + "/current").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Whether a live process keeps the version folder `name` as an update it
// has installed and not started yet (InstalledVersion::hold).
bool held_by_its_installer(const std::string& root, const std::string& name) {
    Fd folder(::open((root + "/" + name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.ok() && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Why the running version, whose folder is `version_dir`, is not the one
// "current" names; nothing when it is.
std::optional<std::string> not_current_reason(const std::string& root, const std::string& version_dir) {
    const std::string target = current_target(root);
    auto current = real_path(root + "/current");
    if (!current)
        return "the installed layout is damaged: its link " + root + "/current names " +
               (target.empty() ? std::string("nothing") : target) + ", which is not there";
    if (*current != version_dir)
        return "version " + target + " is installed already and runs when the application is started again";
    return std::nullopt;
}

}  // namespace

Result<InstalledLayout> layout_containing(const std::string& exe_path) {
    auto exe = real_path(exe_path);
    if (!exe) return make_error("cannot find the running executable");
    const std::string dir = parent_of(*exe);
    const std::string root = parent_of(dir);
    struct stat st {};
    if (::lstat((root + "/current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return make_error("this copy does not run from an installed layout (make install); it cannot update itself");
    return InstalledLayout{root, dir, name_of(*exe)};
}

Result<InstalledLayout> installed_layout_of(const std::string& exe_path) {
    auto layout = layout_containing(exe_path);
    if (!layout) return layout;
    if (auto why = not_current_reason(layout->root, layout->version_dir)) return make_error(std::move(*why));
    return layout;
}

Result<void> unpack_package(const Bytes& archive, const std::string& dir) {
    Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.ok()) return os_error("cannot open the staging folder", errno);
    struct archive* a = archive_read_new();
    if (!a) return make_error("the archive library cannot start");
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_xz(a);
    archive_read_support_format_tar(a);
    Result<void> result;
    if (archive_read_open_memory(a, archive.data(), archive.size()) != ARCHIVE_OK) {
        result = make_error("the update package is not a tar archive");
    } else {
        std::uint64_t unpacked = 0;
        std::size_t entries = 0;
        ParentCache cache;
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                const char* why = archive_error_string(a);
                result = make_error(std::string("the update package is damaged: ") + (why ? why : "unreadable entry"));
                break;
            }
            if (++entries > max_entries) {
                result = make_error("the update package has too many entries");
                break;
            }
            if (auto one = unpack_entry(a, entry, root.get(), unpacked, cache); !one) {
                result = std::move(one);
                break;
            }
        }
        if (result && entries == 0) result = make_error("the update package is empty");
    }
    archive_read_free(a);
    return result;
}

namespace {

// Points "current" at `version` with one rename: it names either the old or
// the new folder, never nothing. Then the layout's folder is synced.
Result<void> switch_current(int root_fd, const std::string& root, std::string_view version) {
    const std::string next_link = root + "/.current-next";
    ::unlink(next_link.c_str());
    if (::symlink(std::string(version).c_str(), next_link.c_str()) != 0 ||
        ::rename(next_link.c_str(), (root + "/current").c_str()) != 0) {
        const int error = errno;
        ::unlink(next_link.c_str());
        return os_error("cannot switch to version " + std::string(version), error);
    }
    return sync_dir(root_fd, root);
}

// Version folders newer than the running one that nobody holds: updates
// whose window ended before their restart, and versions that failed to
// start whose folder could not be removed then. Nothing runs from them
// ("current" names the running version; a version on trial holds its
// folder, and ends with its window). Older ones stay: the last switch kept
// the one that was current before it, and the next removes them.
void remove_left_over_versions(int root_fd, const std::string& root, const std::string& running) {
    const auto running_version = parse_semver(running);
    if (!running_version) return;
    std::vector<std::string> left;
    if (DIR* d = open_listing(root_fd)) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const auto version = parse_semver(name);
            if (!version || compare_semver(*version, *running_version) <= 0 || name == current_target(root)) continue;
            if (is_directory(root + "/" + name) && !held_by_its_installer(root, name)) left.push_back(name);
        }
        ::closedir(d);
    }
    for (const auto& name : left) (void)remove_tree_at(root_fd, name);
}

// Staging folders that an install cut short (a kill, a power cut) left behind.
void remove_left_over_staging(int root) {
    DIR* d = open_listing(root);
    if (!d) return;
    std::vector<std::string> left;
    while (const dirent* e = ::readdir(d))
        if (std::string_view(e->d_name).starts_with(".staging-")) left.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& name : left) (void)remove_tree_at(root, name);
}

}  // namespace

Result<OwnedFd> lock_layout(const std::string& root, std::chrono::milliseconds wait) {
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return os_error("cannot open " + root, errno);
    // flock has no time limit of its own; the holder is another install or
    // switch, which takes seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return os_error("cannot lock " + root, errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return make_error("another copy of the application is changing the installed versions in " + root);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return dir;
}

Result<void> check_installable(const InstalledLayout& layout, std::string_view version) {
    if (!safe_folder_name(version))
        return make_error("the update's version cannot name a folder: " + std::string(version));
    const std::string name(version);
    if (layout.root + "/" + name == layout.version_dir || current_target(layout.root) == name)
        return make_error("this version is already installed");
    if (auto why = not_current_reason(layout.root, layout.version_dir)) return make_error(std::move(*why));
    if (held_by_its_installer(layout.root, name))
        return make_error("version " + name +
                          " is installed already by another window of the application and starts when that window "
                          "restarts");
    if (::access(layout.root.c_str(), W_OK | X_OK) != 0)
        return os_error("the folder " + layout.root + " cannot be written", errno);
    return {};
}

Result<InstalledVersion> install_package(const InstalledLayout& layout, const Bytes& archive, std::string_view version,
                                         std::chrono::milliseconds lock_wait) {
    // Locked first, then checked: an install that finished while this one
    // waited is seen.
    auto lock = lock_layout(layout.root, lock_wait);
    if (!lock) return std::move(lock).take_error();
    if (auto installable = check_installable(layout, version); !installable) return std::move(installable).take_error();
    const int root = lock->get();
    remove_left_over_staging(root);
    remove_left_over_versions(root, layout.root, name_of(layout.version_dir));
    const std::string name(version);
    const std::string target = layout.root + "/" + name;

    std::string staging = layout.root + "/.staging-XXXXXX";
    if (!::mkdtemp(staging.data())) return os_error("cannot make a staging folder beside " + layout.version_dir, errno);
    const std::string staging_name = name_of(staging);
    auto fail = [&](Error e) -> Result<InstalledVersion> {
        (void)remove_tree_at(root, staging_name);
        return e;
    };
    // mkdtemp makes it 0700; the version folder must open to every user of the prefix.
    if (::chmod(staging.c_str(), 0755) != 0) return fail(os_error("cannot make " + staging, errno));

    if (auto unpacked = unpack_package(archive, staging); !unpacked) return fail(std::move(unpacked).take_error());
    struct stat st {};
    const std::string exe = staging + "/" + layout.executable;
    if (::lstat(exe.c_str(), &st) != 0)
        return fail(make_error("the update package has no executable " + layout.executable));
    if (auto runnable = check_runnable_elf(exe); !runnable) return fail(std::move(runnable).take_error());
    // A version without its extension would start, show its window and
    // never reach the shell: refused here, before anything names it.
    const std::string extension = std::string(web_extension_folder) + "/" + web_extension_library;
    if (::lstat((staging + "/" + extension).c_str(), &st) != 0)
        return fail(make_error("the update package has no web-process extension " + extension +
                               ": its page could not reach the application"));
    if (auto loadable =
            check_loadable_library(staging + "/" + extension, "the update's web-process extension " + extension);
        !loadable)
        return fail(std::move(loadable).take_error());
    // On disk, every folder inside included, before anything can name it.
    if (auto synced = sync_tree_at(root, staging_name); !synced) return fail(std::move(synced).take_error());

    // A folder of this version that an install cut short left, or whose
    // process ended before its restart (check_installable: nobody holds it).
    if (auto removed = remove_tree_at(root, name); !removed) return fail(std::move(removed).take_error());
    if (::rename(staging.c_str(), target.c_str()) != 0)
        return fail(os_error("cannot move the update into place", errno));
    auto hold = std::make_shared<Fd>(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Result<void> kept = sync_dir(root, layout.root);
    if (kept && (!hold->ok() || ::flock(hold->get(), LOCK_SH) != 0)) kept = os_error("cannot keep " + target, errno);
    if (!kept) {
        (void)remove_tree_at(root, name);
        return std::move(kept).take_error();
    }
    return InstalledVersion{name, target, std::move(hold)};
}

Result<void> make_started_version_current(const InstalledLayout& started, std::chrono::milliseconds lock_wait,
                                          const std::function<Result<void>()>& before_switch) {
    auto lock = lock_layout(started.root, lock_wait);
    if (!lock) return std::move(lock).take_error();
    const int root = lock->get();
    if (before_switch)
        if (auto go_on = before_switch(); !go_on) return go_on;
    const std::string own = name_of(started.version_dir);
    const std::string previous = current_target(started.root);
    if (previous == own) return {};
    if (auto switched = switch_current(root, started.root, own); !switched) return switched;

    // The version that was current until now stays (its window may still
    // run, and start web processes); older versions go. Newer ones stay:
    // this start may be a return to an earlier version, and a newer folder
    // is another window's update or a leftover that the next install removes.
    const auto own_version = parse_semver(own);
    if (!own_version) return {};
    std::vector<std::string> stale;
    if (DIR* d = open_listing(root)) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == own || name == previous) continue;
            const auto version = parse_semver(name);
            if (!version || compare_semver(*version, *own_version) >= 0) continue;
            if (is_directory(started.root + "/" + name) && !held_by_its_installer(started.root, name))
                stale.push_back(name);
        }
        ::closedir(d);
    }
    for (const auto& name : stale) (void)remove_tree_at(root, name);
    return {};
}

Result<void> return_to_running_version(const InstalledLayout& running, std::string_view failed,
                                       std::chrono::milliseconds lock_wait) {
    auto lock = lock_layout(running.root, lock_wait);
    if (!lock) return std::move(lock).take_error();
    const int root = lock->get();
    const std::string running_name = name_of(running.version_dir);
    const std::string current = current_target(running.root);
    if (current == failed || current.empty() || !is_directory(running.root + "/" + current))
        if (auto switched = switch_current(root, running.root, running_name); !switched) return switched;
    // The version that could not start goes; a later check offers it again.
    // A folder that cannot be removed now (a file in use, a read error) is
    // a leftover that the next install removes.
    const std::string name(failed);
    if (name != running_name && name != current_target(running.root) && safe_folder_name(name))
        (void)remove_tree_at(root, name);
    return {};
}

}  // namespace vellomar::shell::updater
