#include "common/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace vellomar;

namespace {

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vellomar-io-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir);
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
    fs::path dir;
};

TEST(IoErrorText, SystemMessageThenCode) {
    EXPECT_EQ(io_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(io_error_text(13), "Permission denied (os error 13)");
}

TEST_F(FileIo, ReadsWholeFileAndReportsMissing) {
    put(dir / "a.bin", std::string("\0\x01\xff", 3));
    auto bytes = read_whole_file((dir / "a.bin").string());
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, (Bytes{0, 1, 0xff}));

    put(dir / "empty", "");
    auto empty = read_whole_file((dir / "empty").string());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    auto missing = read_whole_file((dir / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    auto folder = read_whole_file(dir.string());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(FileIo, AtomicWriteReplacesKeepsModeAndLeavesNoTemporary) {
    const fs::path target = dir / "out.pdf";
    put(target, "old contents that are longer");
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(write_file_atomically(target.string(), Bytes{'n', 'e', 'w'}).ok());
    EXPECT_EQ(slurp(target), "new");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(FileIo, AtomicWriteThroughSymlinkChangesTheTarget) {
    put(dir / "real.pdf", "old");
    fs::create_symlink(dir / "real.pdf", dir / "link.pdf");
    ASSERT_TRUE(write_file_atomically((dir / "link.pdf").string(), Bytes{'x'}).ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(slurp(dir / "real.pdf"), "x");
}

TEST_F(FileIo, FailedWriteLeavesTheOriginalIntact) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    const fs::path target = dir / "keep.pdf";
    put(target, "original");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = write_file_atomically(target.string(), Bytes{'x'});
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    EXPECT_EQ(slurp(target), "original");
}

TEST_F(FileIo, WriteIntoMissingFolderFailsWithOsError) {
    auto r = write_file_atomically((dir / "no" / "such.pdf").string(), Bytes{'x'});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(FileIo, WriteOverFolderIsRefused) {
    fs::create_directories(dir / "sub");
    auto r = write_file_atomically((dir / "sub").string(), Bytes{'x'});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

TEST_F(FileIo, WriteOverDeviceOrPipeIsRefusedAndLeavesItAlone) {
    auto dev = write_file_atomically("/dev/null", Bytes{'x'});
    ASSERT_FALSE(dev.ok());
    EXPECT_EQ(dev.error(), "not a regular file: /dev/null");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(write_file_atomically(fifo.string(), Bytes{'x'}).ok());
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
