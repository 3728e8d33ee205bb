#include "package_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "shell/semver.hpp"

namespace vellomar::shell::updater {

namespace {

// Unpacked packages are the application's own files: tens of megabytes.
constexpr std::uint64_t max_unpacked_bytes = std::uint64_t{2} << 30;
constexpr std::size_t max_entries = 10000;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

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

// A link's target stays inside the folder when, read from the link's own
// folder, it never climbs above the top.
bool link_stays_inside(const std::vector<std::string>& link, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    long depth = static_cast<long>(link.size()) - 1;
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

Error os_error(const std::string& what, int error) {
    return make_error(what + ": " + io_error_text(error));
}

// Opens the folder that holds the last component, making missing folders,
// never through a link.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts) {
    Fd dir(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return os_error("cannot open the staging folder", errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return os_error("cannot make " + parts[i], errno);
        Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) return make_error("the update package's entry " + parts[i] + " is not a folder");
        dir = std::move(next);
    }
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

Result<void> unpack_entry(struct archive* a, struct archive_entry* entry, int root, std::uint64_t& unpacked) {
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
    auto parent = open_parent(root, *parts);
    if (!parent) return std::move(parent).take_error();
    const std::string& leaf = parts->back();
    const int dir = parent->get();

    switch (type) {
        case AE_IFDIR:
            if (::mkdirat(dir, leaf.c_str(), 0755) != 0) {
                struct stat st {};
                if (errno != EEXIST || ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISDIR(st.st_mode))
                    return os_error("cannot make " + name, errno == 0 ? EEXIST : errno);
            }
            return {};
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*parts, target))
                return make_error("the update package has a link pointing out of its folder: " + name);
            if (::symlinkat(target, dir, leaf.c_str()) != 0) return os_error("cannot make the link " + name, errno);
            return {};
        }
        case AE_IFREG: {
            const mode_t mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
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
                if (offset != written) {
                    // Sparse entries: the hole reads as zeros.
                    if (offset < written) return make_error("the update package is damaged: " + name);
                    if (::lseek(file.get(), offset, SEEK_SET) < 0) return os_error("cannot write " + name, errno);
                    written = offset;
                }
                unpacked += size;
                if (unpacked > max_unpacked_bytes) return make_error("the update package unpacks to too much data");
                if (auto w = write_all(file.get(), block, size); !w) return w;
                written += static_cast<la_int64_t>(size);
            }
            if (::ftruncate(file.get(), written) != 0) return os_error("cannot write " + name, errno);
            if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0)
                return os_error("cannot write " + name, errno);
            return {};
        }
        default:
            return make_error("the update package has a special file: " + name);
    }
}

int remove_one(const char* path, const struct stat*, int type, struct FTW*) {
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// Removes a folder and everything in it, never following links.
void remove_tree(const std::string& path) {
    ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> sync_dir(const std::string& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok() || ::fsync(dir.get()) != 0) return os_error("cannot sync " + path, errno);
    return {};
}

// Version folders are named by semantic versions: digits, letters, ".", "-", "+".
bool safe_folder_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+')) return false;
    return true;
}

}  // namespace

Result<InstalledLayout> installed_layout_of(const std::string& exe_path) {
    auto exe = real_path(exe_path);
    if (!exe) return make_error("cannot find the running executable");
    const std::string dir = parent_of(*exe);
    const std::string root = parent_of(dir);
    auto current = real_path(root + "/current");
    struct stat st {};
    if (::lstat((root + "/current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !current || *current != dir)
        return make_error("this copy does not run from an installed layout (make install); it cannot update itself");
    return InstalledLayout{root, dir, name_of(*exe)};
}

std::string relaunch_executable(const std::string& exe_path) {
    // After an update "current" no longer names the running version's folder.
    auto exe = real_path(exe_path);
    if (!exe) return exe_path;
    const std::string root = parent_of(parent_of(*exe));
    struct stat st {};
    if (::lstat((root + "/current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return exe_path;
    const std::string next = root + "/current/" + name_of(*exe);
    return installed_layout_of(next).ok() && ::access(next.c_str(), X_OK) == 0 ? next : exe_path;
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
            if (auto one = unpack_entry(a, entry, root.get(), unpacked); !one) {
                result = std::move(one);
                break;
            }
        }
        if (result && entries == 0) result = make_error("the update package is empty");
    }
    archive_read_free(a);
    return result;
}

Result<std::string> install_package(const InstalledLayout& layout, const Bytes& archive, std::string_view version) {
    if (!safe_folder_name(version))
        return make_error("the update's version cannot name a folder: " + std::string(version));
    const std::string target = layout.root + "/" + std::string(version);
    if (target == layout.version_dir) return make_error("this version is already installed");

    std::string staging = layout.root + "/.staging-XXXXXX";
    if (!::mkdtemp(staging.data())) return os_error("cannot make a staging folder beside " + layout.version_dir, errno);
    auto fail = [&](Error e) -> Result<std::string> {
        remove_tree(staging);
        return e;
    };

    if (auto unpacked = unpack_package(archive, staging); !unpacked) return fail(std::move(unpacked).take_error());
    struct stat st {};
    const std::string exe = staging + "/" + layout.executable;
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return fail(make_error("the update package has no executable " + layout.executable));
    if (auto s = sync_dir(staging); !s) return fail(std::move(s).take_error());

    // A folder of this version left by an install that was cut short.
    if (is_directory(target)) remove_tree(target);
    if (::rename(staging.c_str(), target.c_str()) != 0)
        return fail(os_error("cannot move the update into place", errno));

    const std::string next_link = layout.root + "/.current-next";
    ::unlink(next_link.c_str());
    if (::symlink(std::string(version).c_str(), next_link.c_str()) != 0 ||
        ::rename(next_link.c_str(), (layout.root + "/current").c_str()) != 0) {
        const int error = errno;
        ::unlink(next_link.c_str());
        remove_tree(target);
        return os_error("cannot switch to the update", error);
    }
    (void)sync_dir(layout.root);

    // Keep the version that is running now (it may still start web processes)
    // and the new one; older versions and left-over staging folders go.
    if (DIR* d = ::opendir(layout.root.c_str())) {
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "current") continue;
            const std::string path = layout.root + "/" + name;
            if (path == target || path == layout.version_dir || !is_directory(path)) continue;
            if (name.starts_with(".staging-") || parse_semver(name).ok()) stale.push_back(path);
        }
        ::closedir(d);
        for (const auto& path : stale) remove_tree(path);
    }
    return target;
}

}  // namespace vellomar::shell::updater
