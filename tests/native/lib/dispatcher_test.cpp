/*
 * Tests the program's command dispatcher, which returns whether it took a command name and answers
 * through the call's resolver. Recorder::now collects only answers already given by the time
 * dispatch returns; compress_pdf answers later, so its test waits instead. Store-install detection
 * is tested directly on Windows-style and Linux paths. File-size tests work on real files in a
 * per-process temporary folder.
 */
#include "dispatcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_resolver.hpp"

using namespace vellomar;
using shell::Json;
namespace fs = std::filesystem;

namespace {

// answer is empty when nothing was resolved by the time dispatch returned.
struct Outcome {
    bool handled;
    std::optional<test_support::Answer> answer;
};

// The empty path check ({}) is fine here because none of these commands' answers depend on it.
Outcome dispatch(const std::string& name, Json args = Json::object()) {
    test_support::Recorder rec;
    bool handled = host::dispatch_command(shell::CommandCall{name, std::move(args), rec.resolver(), {}});
    return {handled, rec.now()};
}

// The process id in the folder name keeps parallel test processes apart. remove_all before
// creating clears anything an earlier run left behind.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vellomar-dispatch-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

// A name the dispatcher does not take gets no answer from it; another layer answers "not found".
TEST(Dispatcher, NamesAreMatchedExactly) {
    for (const char* name : {"FILE_SIZE", "File_Size", "file_size ", " file_size", "file-size", "IS_STORE_INSTALL",
                             "compress", "", "fs.read_file", "is_store_instal", "is_store_installs"}) {
        auto out = dispatch(name, {{"path", "/"}});
        EXPECT_FALSE(out.handled) << name;
        EXPECT_FALSE(out.answer) << name;  // the shell answers "not found", not the dispatcher
    }
}

// A missing key and a key of the wrong type give different texts under the same prefix.
TEST(Dispatcher, FileSizeArgumentErrors) {
    auto missing = dispatch("file_size");
    EXPECT_TRUE(missing.handled);
    ASSERT_TRUE(missing.answer);
    EXPECT_FALSE(missing.answer->ok);
    EXPECT_EQ(missing.answer->payload,
              "invalid args `path` for command `file_size`: command file_size missing required key path");
    auto number = dispatch("file_size", {{"path", 7}});
    ASSERT_TRUE(number.answer);
    EXPECT_FALSE(number.answer->ok);
    EXPECT_TRUE(number.answer->payload.starts_with("invalid args `path` for command `file_size`: invalid type"))
        << number.answer->payload;
}

// The sparse file is 5,000,000,000 bytes, more than 4,294,967,295, so the size must not be cut to
// 32 bits. The link is followed to its target's size. Errors read "message (os error N)", and a
// path below a regular file fails with ENOTDIR.
TEST_F(TempDir, FileSizeEmptySparseLinkedAndMissing) {
    std::ofstream(dir / "empty").close();
    const fs::path big = dir / "big.bin";
    {
        int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 5'000'000'000LL), 0);  // sparse: no disk space taken
        ::close(fd);
    }
    fs::create_symlink(big, dir / "link");
    struct Case {
        fs::path path;
        bool ok;
        std::string payload;
    };
    const Case cases[] = {
        {dir / "empty", true, "0"},
        {big, true, "5000000000"},
        {dir / "link", true, "5000000000"},
        {dir / "missing.pdf", false, "No such file or directory (os error 2)"},
        {dir / "empty" / "below", false, "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto out = dispatch("file_size", {{"path", c.path.string()}});
        EXPECT_TRUE(out.handled);
        ASSERT_TRUE(out.answer) << c.path;
        EXPECT_EQ(out.answer->ok, c.ok) << c.path;
        EXPECT_EQ(out.answer->payload, c.payload) << c.path;
    }
}

// Any arguments are ignored. The expected value is computed with is_store_install_path on a path
// in the build folder, so the test does not depend on where it is built.
TEST(Dispatcher, IsStoreInstallAnswersABooleanAndIgnoresArguments) {
    for (Json args : {Json::object(), Json{{"path", 1}, {"x", "y"}}}) {
        auto out = dispatch("is_store_install", args);
        EXPECT_TRUE(out.handled);
        ASSERT_TRUE(out.answer);
        EXPECT_TRUE(out.answer->ok);
        EXPECT_EQ(out.answer->payload, host::is_store_install_path(VELLOMAR_BINARY_DIR "/x") ? "true" : "false");
    }
}

// True only when a backslash-separated folder, not the final file name, is named WindowsApps in
// any letter case. A longer name containing it does not count, forward slashes do not count, an
// invalid byte does not stop the match, and an empty path is false.
TEST(StoreInstall, FolderNamedWindowsAppsInAnyCase) {
    struct Case {
        std::string path;
        bool store;
    };
    const Case cases[] = {
        {"C:\\Program Files\\WindowsApps\\Vellomar_0.2.2_x64\\vellomar.exe", true},
        {"D:\\WINDOWSAPPS\\x\\vellomar.exe", true},
        {"e:\\windowsapps\\vellomar.exe", true},
        {"C:\\Program Files\\MyWindowsAppsTool\\vellomar.exe", false},
        {"C:\\Tools\\windowsapps", false},
        {"C:\\Tools\\WindowsApps.exe", false},
        {"/opt/WindowsApps/vellomar", false},
        {std::string("C:\\\xff\\WindowsApps\\v.exe"), true},  // invalid UTF-8 is replaced, not fatal
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host::is_store_install_path(c.path), c.store) << c.path;
}

// True under system install folders, a snap root or a flatpak app folder. A match needs a whole
// leading folder, so "/usr" alone, "/snapshots" and "/application" are false, and copies in a home
// or /opt folder are false.
TEST(StoreInstall, LinuxCopiesOwnedByThePackageManagerOrASandbox) {
    struct Case {
        std::string path;
        bool store;
    };
    const Case cases[] = {
        {"/usr/bin/vellomar", true},
        {"/usr/lib/vellomar/0.2.2/vellomar", true},
        {"/usr/local/lib/vellomar/current/vellomar", true},
        {"/snap/vellomar/12/usr/bin/vellomar", true},
        {"/var/lib/snapd/snap/vellomar/12/bin/vellomar", true},
        {"/app/bin/vellomar", true},
        {"/var/lib/flatpak/app/com.vellomar.desktop/x86_64/stable/abc/files/bin/vellomar", true},
        {"/home/ada/.local/share/flatpak/app/com.vellomar.desktop/current/active/files/bin/vellomar", true},
        {"/home/ada/.local/lib/vellomar/0.2.2/vellomar", false},
        {"/home/ada/usr/bin/vellomar", false},
        {"/opt/vellomar/vellomar", false},
        {"/usr", false},
        {"/snapshots/vellomar", false},
        {"/application/vellomar", false},
        {"/home/ada/build/vellomar", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host::is_store_install_path(c.path), c.store) << c.path;
}

// Empty arguments are still taken, so the task itself reports the first missing key later through
// the resolver.
TEST(Dispatcher, CompressPdfIsTakenEvenWithBadArgumentsAndItsTaskAnswers) {
    test_support::Recorder rec;
    EXPECT_TRUE(host::dispatch_command(shell::CommandCall{"compress_pdf", Json::object(), rec.resolver(), {}}));
    auto answer = rec.wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload,
              "invalid args `input` for command `compress_pdf`: command compress_pdf missing required key input");
}
