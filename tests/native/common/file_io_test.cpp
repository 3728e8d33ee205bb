/*
 * Tests the reading and writing helpers of common/file_io.hpp: io_error_text, read_whole_file and
 * write_file_atomically. Each FileIo test works in a folder named after the process id under the
 * temporary directory, made in SetUp and removed in TearDown. The writer cases form one table;
 * each is laid out in its own numbered subfolder and run once per TemporaryFile kind. The write
 * runs in a forked child, which drops to an ordinary user when the test runs as root, and its
 * error text comes back through a pipe. The folder's full listing from `entries` is then compared
 * with the expected one, so a leftover temporary fails the case.
 */
#include "common/file_io.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace vellomar;

namespace {

// Permission cases mean nothing to root, who may write anything: as root,
// every write runs in a child that has become this user.
constexpr uid_t unprivileged = 65534;

// A file that cannot be opened reads as "", since the stream fails without throwing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Binary mode keeps bytes such as the NUL of a.bin as they are; any previous contents are
// replaced.
void put(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// lstat reports a link's own mode rather than its target's; 07777 keeps the permission bits and
// drops the file type.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The umask can only be read by setting it, so it is set to 0 and put back at once.
mode_t current_umask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// Every entry below `dir` and what it is: a file's contents, "-> target"
// for a link, "<folder>", "<pipe>". A leftover temporary shows up here.
std::map<std::string, std::string> entries(const fs::path& dir, const fs::path& under = {}) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir / under)) {
        const fs::path name = under / e.path().filename();
        // symlink_status does not follow the link, so dangling links and loops are listed as links
        // instead of failing or being read through.
        const auto type = fs::symlink_status(e.path()).type();
        if (type == fs::file_type::symlink)
            out[name.string()] = "-> " + fs::read_symlink(e.path()).string();
        else if (type == fs::file_type::fifo)
            out[name.string()] = "<pipe>";
        else if (type != fs::file_type::directory)
            out[name.string()] = slurp(e.path());
        else {
            // A subfolder is listed and then entered with `under` extended, so nested names come
            // out relative to `dir`, such as "sub/f.pdf".
            out[name.string()] = "<folder>";
            out.merge(entries(dir, name));
        }
    }
    return out;
}

// Gives `dir` and everything below it to `uid`, except the names in `except`, which stay with root
// (a case's foreign entries); lchown changes a link itself, not its target.
void own_all(const fs::path& dir, uid_t uid, const std::vector<std::string>& except) {
    auto owned = [&](const fs::path& p) {
        for (const auto& e : except)
            if (p == dir / e) return;
        ::lchown(p.c_str(), uid, uid);
    };
    owned(dir);
    for (const auto& [name, what] : entries(dir)) owned(dir / name);
}

// Outcome of one write, made as an ordinary user: "" or the error text.
struct Outcome {
    bool ran = false;
    std::string error;
};

// Gives ran == false when no pipe can be made or the child could not drop privileges; that child's
// report starts with "!".
Outcome write_as_user(const std::string& path, const std::string& bytes, TemporaryFile kind, rlim_t size_limit) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // setgroups and setgid come before setuid because after setuid drops root the other two
        // would be refused; a child that is not root skips all three.
        bool dropped = ::geteuid() != 0 ||
                       (::setgroups(0, nullptr) == 0 && ::setgid(unprivileged) == 0 && ::setuid(unprivileged) == 0);
        std::string report = "!cannot become an ordinary user";
        if (dropped) {
            // RLIMIT_FSIZE makes writes past the limit fail with EFBIG; SIGXFSZ is ignored so that
            // the child is not killed and the writer sees the error as "File too large (os error
            // 27)".
            if (size_limit) {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit rl {
                    size_limit, size_limit
                };
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            auto r =
                write_file_atomically(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kind);
            report = r ? "" : r.error();
        }
        // _exit skips the exit handlers and destructors inherited from the parent test process.
        [[maybe_unused]] auto n = ::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buf[512];
    // Reads until end of file, which comes once the child exits; the parent closed its own write
    // end first, otherwise this read would never return 0.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (report.starts_with("!")) return {};
    return {true, report};
}

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("vellomar-io-" + std::to_string(::getpid()));
        // Clears a folder left by an earlier run under the same process id.
        remove_dir();
        fs::create_directories(dir);
    }
    void TearDown() override { remove_dir(); }
    void remove_dir() {
        std::error_code ec;
        if (!fs::exists(dir, ec)) return;
        // Cases leave folders at mode 0555, whose entries could not be removed, so the owner's
        // rights are added to the root folder and every subfolder first.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& [name, what] : entries(dir))
            if (what == "<folder>") fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

}  // namespace

// Each text is the system message followed by the errno value; 2 and 13 are ENOENT and EACCES on
// Linux.
TEST(IoErrorText, SystemMessageThenCode) {
    EXPECT_EQ(io_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(io_error_text(13), "Permission denied (os error 13)");
}

// Whole-file reads take regular files only: a device or a pipe may never end
// (or never begin), and must neither fill the memory nor hold the caller.
TEST_F(FileIo, ReadsRegularFilesWholeAndRefusesEverythingElse) {
    // A NUL byte and 0xff check that the bytes come back whole, not cut off as text.
    put(dir / "a.bin", std::string("\0\x01\xff", 3));
    put(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A link to /dev/zero checks that the type test follows links, while the error still names the
    // path as given.
    fs::create_symlink("/dev/zero", dir / "zero-link");
    struct Case {
        std::string path;
        std::string expected;  // the bytes read, or the error text
        bool ok;
    };
    const Case cases[] = {
        {(dir / "a.bin").string(), std::string("\0\x01\xff", 3), true},
        {(dir / "empty").string(), "", true},
        {(dir / "missing").string(), "No such file or directory (os error 2)", false},
        {dir.string(), "Is a directory (os error 21)", false},
        {"/dev/zero", "not a regular file: /dev/zero", false},
        {"/dev/null", "not a regular file: /dev/null", false},
        {(dir / "pipe").string(), "not a regular file: " + (dir / "pipe").string(), false},
        {(dir / "zero-link").string(), "not a regular file: " + (dir / "zero-link").string(), false},
    };
    for (const auto& c : cases) {
        auto r = read_whole_file(c.path);
        // ASSERT stops the loop before dereferencing a result whose state is not the expected one.
        ASSERT_EQ(r.ok(), c.ok) << c.path << ": " << (r ? "read" : r.error());
        EXPECT_EQ(r ? std::string(r->begin(), r->end()) : r.error(), c.expected) << c.path;
    }
    // Reaching this line shows that reading the pipe returned rather than waiting for a writer;
    // the pipe is still in place.
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
}

// A regular file whose metadata says 0 bytes is still read to its end.
TEST_F(FileIo, ReadGoesPastTheSizeHint) {
    // Files under /proc report a size of 0, so a read that trusted the size would return nothing;
    // finding "Name:" shows it read on to the end.
    auto status = read_whole_file("/proc/self/status");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_NE(std::string(status->begin(), status->end()).find("Name:"), std::string::npos);
}

namespace {

struct WriteCase {
    std::string name;
    // Lays out the case in its own folder; gives the path to write.
    std::function<std::string(const fs::path&)> arrange;
    std::string error;                         // empty: the write succeeds
    std::map<std::string, std::string> after;  // every entry of the folder afterwards (see `entries`)
    // Only the names listed here have their permission bits checked.
    std::map<std::string, mode_t> modes = {};
    std::string bytes = "new bytes";
    rlim_t size_limit = 0;                  // a file-size limit that stops the write part-way
    // Such a case runs only as root; own_all leaves these entries with root.
    std::vector<std::string> foreign = {};  // entries that belong to another user
};

std::string long_name() {
    // 250 + 4 = 254 bytes, one short of the usual 255-byte name limit, so any longer name built
    // from it would not fit in the folder.
    return std::string(250, 'n') + ".pdf";
}

std::vector<WriteCase> write_cases() {
    // The mode a new file gets, e.g. 0666 with umask 022 gives 0644.
    const mode_t fresh = 0666 & ~current_umask();
    return {
        {"a new file",
         [](const fs::path& d) { return (d / "new.pdf").string(); },
         "",
         {{"new.pdf", "new bytes"}},
         {{"new.pdf", fresh}}},
        {"replaces a file, keeping its mode",
         [](const fs::path& d) {
             // The old contents are longer than the new, so a tail left behind would show in the
             // listing.
             put(d / "old.pdf", "old contents that are longer");
             fs::permissions(d / "old.pdf", fs::perms(0640));
             return (d / "old.pdf").string();
         },
         "",
         {{"old.pdf", "new bytes"}},
         {{"old.pdf", 0640}}},
        {"a name as long as the folder takes",
         [](const fs::path& d) {
             put(d / long_name(), "old");
             return (d / long_name()).string();
         },
         "",
         {{long_name(), "new bytes"}}},
        {"a new name as long as the folder takes",
         [](const fs::path& d) { return (d / long_name()).string(); },
         "",
         {{long_name(), "new bytes"}}},
        {"through a link, the link stays",
         [](const fs::path& d) {
             put(d / "real.pdf", "old");
             // A relative link; afterwards link.pdf must still be a link, with the new bytes in
             // real.pdf.
             fs::create_symlink("real.pdf", d / "link.pdf");
             return (d / "link.pdf").string();
         },
         "",
         {{"real.pdf", "new bytes"}, {"link.pdf", "-> real.pdf"}}},
        {"through a dangling link, its target is made",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             // The target does not exist yet; the write creates sub/target.pdf through the link.
             fs::create_symlink("sub/target.pdf", d / "link.pdf");
             return (d / "link.pdf").string();
         },
         "",
         {{"link.pdf", "-> sub/target.pdf"}, {"sub", "<folder>"}, {"sub/target.pdf", "new bytes"}}},
        {"through a chain of links to nothing",
         [](const fs::path& d) {
             fs::create_symlink("b", d / "a");
             fs::create_symlink("c.pdf", d / "b");
             return (d / "a").string();
         },
         "",
         {{"a", "-> b"}, {"b", "-> c.pdf"}, {"c.pdf", "new bytes"}}},
        {"a dangling link into a missing folder",
         [](const fs::path& d) {
             // The target's folder is missing, so the write fails with ENOENT and leaves the link
             // as it was.
             fs::create_symlink("nowhere/x.pdf", d / "link.pdf");
             return (d / "link.pdf").string();
         },
         "No such file or directory (os error 2)",
         {{"link.pdf", "-> nowhere/x.pdf"}}},
        {"a loop of links",
         [](const fs::path& d) {
             // Two links pointing at each other give ELOOP (40).
             fs::create_symlink("b", d / "a");
             fs::create_symlink("a", d / "b");
             return (d / "a").string();
         },
         "Too many levels of symbolic links (os error 40)",
         {{"a", "-> b"}, {"b", "-> a"}}},
        {"a file the user may not write",
         [](const fs::path& d) {
             put(d / "ro.pdf", "original");
             // Mode 0444 refuses the write to the ordinary user, and the file keeps its contents
             // and mode.
             fs::permissions(d / "ro.pdf", fs::perms(0444));
             return (d / "ro.pdf").string();
         },
         "Permission denied (os error 13)",
         {{"ro.pdf", "original"}},
         {{"ro.pdf", 0444}}},
        {"a writable file in a folder that takes no new file, grown in place",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             put(d / "sub" / "f.pdf", "old");
             // A 0555 folder takes no temporary, yet the file itself is writable, so the case
             // expects it rewritten in place with the new bytes.
             fs::permissions(d / "sub", fs::perms(0555));
             return (d / "sub" / "f.pdf").string();
         },
         "",
         {{"sub", "<folder>"}, {"sub/f.pdf", "new bytes"}}},
        {"a writable file in a folder that takes no new file, cut in place",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             // Contents longer than "new bytes" check that writing in place also cuts the file to
             // the new length.
             put(d / "sub" / "f.pdf", "much longer original contents");
             fs::permissions(d / "sub", fs::perms(0555));
             return (d / "sub" / "f.pdf").string();
         },
         "",
         {{"sub", "<folder>"}, {"sub/f.pdf", "new bytes"}}},
        {"a new file in a folder that takes none",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             fs::permissions(d / "sub", fs::perms(0555));
             // With no file to write in place and no new entry allowed, the write fails with
             // EACCES.
             return (d / "sub" / "f.pdf").string();
         },
         "Permission denied (os error 13)",
         {{"sub", "<folder>"}}},
        {"another user's writable file in a sticky folder, written in place",
         [](const fs::path& d) {
             fs::create_directory(d / "shared");
             put(d / "shared" / "theirs.pdf", "theirs");
             fs::permissions(d / "shared" / "theirs.pdf", fs::perms(0666));
             // In a sticky folder a user may not replace another user's file by renaming over it,
             // so only writing in place can succeed; the folder and the file stay root's.
             fs::permissions(d / "shared", fs::perms(01777));
             return (d / "shared" / "theirs.pdf").string();
         },
         "",
         {{"shared", "<folder>"}, {"shared/theirs.pdf", "new bytes"}},
         {},
         "new bytes",
         0,
         {"shared", "shared/theirs.pdf"}},
        {"a missing folder",
         [](const fs::path& d) { return (d / "no" / "such.pdf").string(); },
         "No such file or directory (os error 2)",
         {}},
        {"a folder",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             return (d / "sub").string();
         },
         "Is a directory (os error 21)",
         {{"sub", "<folder>"}}},
        {"a pipe",
         [](const fs::path& d) {
             ::mkfifo((d / "pipe").c_str(), 0600);
             // The error names the path; "{dir}" is replaced with the case's folder before
             // comparing.
             return (d / "pipe").string();
         },
         "not a regular file: {dir}/pipe",
         {{"pipe", "<pipe>"}}},
        {"a device", [](const fs::path&) { return std::string("/dev/null"); }, "not a regular file: /dev/null", {}},
        {"a write that fails part-way leaves the original and nothing else",
         [](const fs::path& d) {
             // 64 KiB against a 4096-byte limit fails part-way; the original must be intact and no
             // temporary left.
             put(d / "old.pdf", "original");
             return (d / "old.pdf").string();
         },
         "File too large (os error 27)",
         {{"old.pdf", "original"}},
         {},
         std::string(64 << 10, 'x'),
         4096},
    };
}

}  // namespace

// One table for the writer the file-system service, the web process and the
// engine share, run with each kind of temporary file: the outcome and every
// entry left in the folder (so a stray temporary fails the case) must agree.
TEST_F(FileIo, AtomicWriterCases) {
    const bool root = ::geteuid() == 0;
    // As root, a first write checks that the child can become an ordinary user; if it cannot,
    // every case is skipped.
    if (root && !write_as_user((dir / "probe").string(), "", TemporaryFile::named, 0).ran)
        GTEST_SKIP() << "cannot run the writes as an ordinary user";
    int n = 0;
    for (const auto& c : write_cases()) {
        if (!c.foreign.empty() && !root) continue;  // only root can give a file to another user
        for (auto kind : {TemporaryFile::unnamed_where_supported, TemporaryFile::named}) {
            const std::string label = c.name + (kind == TemporaryFile::named ? " (named temporary)" : "");
            // n grows with each case and kind, so every run gets a fresh folder.
            const fs::path d = dir / std::to_string(n++);
            fs::create_directory(d);
            const std::string path = c.arrange(d);
            // Gives the case's files to the ordinary user so the child's write is judged on the
            // modes set up, not on ownership by root.
            if (root) own_all(d, unprivileged, c.foreign);
            const Outcome o = write_as_user(path, c.bytes, kind, c.size_limit);
            ASSERT_TRUE(o.ran) << label;
            std::string expected = c.error;
            // 5 is the length of "{dir}".
            if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, d.string());
            EXPECT_EQ(o.error, expected) << label;
            EXPECT_EQ(entries(d), c.after) << label;
            for (const auto& [name, mode] : c.modes) EXPECT_EQ(mode_of(d / name), mode) << label << ": " << name;
        }
    }
}

// The link's own folder is not the one written: the target's is.
TEST_F(FileIo, LinkedFileIsReplacedInItsOwnFolder) {
    // An absolute link in folder a to a file in folder b.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    put(dir / "b" / "real.pdf", "old");
    fs::create_symlink(dir / "b" / "real.pdf", dir / "a" / "link.pdf");
    // Uses the overload that takes Bytes and the default kind of temporary file.
    ASSERT_TRUE(write_file_atomically((dir / "a" / "link.pdf").string(), Bytes{'x'}).ok());
    // Folder a keeps only the link and b only the rewritten file, so no temporary was made or left
    // in either.
    EXPECT_EQ(entries(dir / "a"),
              (std::map<std::string, std::string>{{"link.pdf", "-> " + (dir / "b" / "real.pdf").string()}}));
    EXPECT_EQ(entries(dir / "b"), (std::map<std::string, std::string>{{"real.pdf", "x"}}));
}
