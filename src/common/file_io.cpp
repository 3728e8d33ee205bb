#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include "paths.hpp"

namespace vellomar {

std::string io_error_text(int os_error) {
    return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
}

std::string not_regular_file_text(const std::string& path) {
    return "not a regular file: " + path;
}

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Opens without waiting: a pipe with no writer (or reader) would block the
// open itself, and a terminal must not become the process's own.
constexpr int no_wait = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Back to blocking reads and writes once the file is known to be regular.
void clear_no_wait(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Short and independent of the target's name, so any name the folder takes
// can be written; hidden, so a file manager does not show it meanwhile.
std::string temporary_name(const std::string& folder) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string name = folder + "/.vellomar-";
    auto r = rng();
    for (int i = 0; i < 12; ++i) name += hex[(r >> (i * 4)) & 15];
    return name;
}

// A temporary file in `folder`; `name` stays empty for an unnamed one.
struct Temporary {
    Fd fd;
    std::string name;
};

// errno on failure.
std::optional<Temporary> open_named_temporary(const std::string& folder) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        Temporary t;
        t.name = temporary_name(folder);
        t.fd = Fd(::open(t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (t.fd.get() >= 0) return t;
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

std::optional<Temporary> open_temporary(const std::string& folder, TemporaryFile kind) {
    if (kind == TemporaryFile::unnamed_where_supported) {
        Temporary t;
        t.fd = Fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (t.fd.get() >= 0) return t;
        // The file system (or the kernel) has no unnamed files; anything
        // else is the folder's own answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    }
    return open_named_temporary(folder);
}

// Gives an unnamed file the name `name`; fails with EEXIST when it is taken.
bool link_unnamed(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;  // ENOENT: no /proc here
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// The written temporary takes the target's place. errno on failure, with
// nothing of the temporary left behind.
bool publish(Temporary& t, const std::string& target, bool target_existed) {
    if (!t.name.empty()) {
        if (::rename(t.name.c_str(), target.c_str()) == 0) return true;
        const int err = errno;
        ::unlink(t.name.c_str());
        errno = err;
        return false;
    }
    // A new file can take its name directly; a link never replaces, so an
    // existing one is replaced through a short-lived name.
    if (!target_existed) {
        if (link_unnamed(t.fd.get(), target)) return true;
        if (errno != EEXIST) return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        t.name = temporary_name(folder_of(target));
        if (link_unnamed(t.fd.get(), t.name)) return publish(t, target, true);
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// For a file whose folder takes no new file: the file itself is overwritten
// and cut to the new length. A failure part-way leaves it incomplete, which
// the folder allows no way around.
Result<void> write_in_place(const std::string& target, const std::string& shown, const std::uint8_t* data,
                            std::size_t size) {
    Fd fd(::open(target.c_str(), O_WRONLY | no_wait));
    if (fd.get() < 0) return make_error(io_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_error(io_error_text(errno));
    if (!S_ISREG(st.st_mode)) return make_error(not_regular_file_text(shown));
    clear_no_wait(fd.get());
    if (!write_all(fd.get(), data, size)) return make_error(io_error_text(errno));
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return make_error(io_error_text(errno));
    if (::fsync(fd.get()) != 0) return make_error(io_error_text(errno));
    if (::close(fd.release()) != 0) return make_error(io_error_text(errno));
    return {};
}

bool folder_refuses_new_files(int err) {
    return err == EACCES || err == EPERM;
}

}  // namespace

Result<Bytes> read_whole_file(const std::string& path) {
    // A device is not even opened: opening some has effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return make_error(not_regular_file_text(path));
    Fd fd(::open(path.c_str(), O_RDONLY | no_wait));
    if (fd.get() < 0) return make_error(io_error_text(errno));
    // What was opened decides; the path may have changed since the look above.
    if (::fstat(fd.get(), &st) != 0) return make_error(io_error_text(errno));
    if (S_ISDIR(st.st_mode)) return make_error(io_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return make_error(not_regular_file_text(path));
    clear_no_wait(fd.get());
    Bytes bytes;
    std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    bytes.resize(hint + 1);  // one spare byte tells the end apart from a full buffer
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
        ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(io_error_text(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

Result<void> write_file_atomically(const std::string& path, const std::uint8_t* data, std::size_t size,
                                   TemporaryFile temporary) {
    // Where the file system would write through `path`: a link, dangling or
    // not, leads to its target and stays a link.
    auto resolved = canonical_path(path);
    if (!resolved) return std::move(resolved).take_error();
    const std::string target = std::move(resolved).value();

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return make_error(io_error_text(errno));
    if (exists && S_ISDIR(existing.st_mode)) return make_error(io_error_text(EISDIR));
    // Renaming over a device or a pipe would replace it by a regular file.
    if (exists && !S_ISREG(existing.st_mode)) return make_error(not_regular_file_text(path));
    // Replacing needs only the folder's consent, but a file the user may not
    // write is not the user's to replace.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return make_error(io_error_text(errno));

    auto temp = open_temporary(folder_of(target), temporary);
    if (!temp) {
        const int err = errno;
        if (exists && folder_refuses_new_files(err)) return write_in_place(target, path, data, size);
        return make_error(io_error_text(err));
    }
    auto fail = [&](int err) -> Result<void> {
        if (!temp->name.empty()) ::unlink(temp->name.c_str());
        return make_error(io_error_text(err));
    };
    // A replaced file keeps its permissions; a new one gets the umask's.
    if (exists && ::fchmod(temp->fd.get(), existing.st_mode & 07777) != 0) return fail(errno);
    if (!write_all(temp->fd.get(), data, size)) return fail(errno);
    if (::fsync(temp->fd.get()) != 0) return fail(errno);
    if (!publish(*temp, target, exists)) {
        const int err = errno;
        // A folder that takes new files may still keep others' files from
        // being replaced (the sticky bit): the file itself is writable.
        if (exists && folder_refuses_new_files(err)) return write_in_place(target, path, data, size);
        return make_error(io_error_text(err));
    }
    // The bytes are on disk (fsync above) and in place: closing can lose nothing.
    temp->fd.reset();
    return {};
}

}  // namespace vellomar
