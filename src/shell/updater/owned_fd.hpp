#pragma once
// A file descriptor closed when its owner goes: the updater keeps folders,
// locks and its report socket open through these.

#include <unistd.h>

#include <utility>

namespace vellomar::shell::updater {

class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Hands the descriptor over; this one owns nothing after.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace vellomar::shell::updater
