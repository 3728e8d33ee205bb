#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vellomar {

std::string io_error_text(int os_error) {
    return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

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

// Writing through a symbolic link must change the file it points to, not
// replace the link by a regular file.
std::string resolve_target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) return resolved;
    }
    return path;
}

std::string temporary_name(const std::string& target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string folder = folder_of(target);
    const auto slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    char suffix[17];
    static const char* hex = "0123456789abcdef";
    auto r = rng();
    for (int i = 0; i < 16; ++i) suffix[i] = hex[(r >> (i * 4)) & 15];
    suffix[16] = 0;
    return folder + "/." + base + "." + suffix + ".tmp";
}

}  // namespace

Result<Bytes> read_whole_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return make_error(io_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_error(io_error_text(errno));
    if (S_ISDIR(st.st_mode)) return make_error(io_error_text(EISDIR));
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

Result<void> write_file_atomically(const std::string& path, const std::uint8_t* data,
                                   std::size_t size) {
    const std::string target = resolve_target(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return make_error(io_error_text(EISDIR));
    // Renaming over a device or a pipe would replace it by a regular file.
    if (exists && !S_ISREG(existing.st_mode))
        return make_error("not a regular file: " + target);

    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
        temp = temporary_name(target);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) return make_error(io_error_text(errno));
    }
    if (raw < 0) return make_error(io_error_text(EEXIST));
    Fd fd(raw);

    auto fail = [&](int err) -> Result<void> {
        ::unlink(temp.c_str());
        return make_error(io_error_text(err));
    };
    // A replaced file keeps its permissions; a new one gets the umask's.
    if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail(errno);
    if (!write_all(fd.get(), data, size)) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace vellomar
