/*
 * Tests filling a buffer from a file and handing memory pages back. fill_from_file reads into a
 * buffer sized by an earlier measurement, in pieces of a given size. It reports filled, changed
 * when the file's size or type no longer fits, or stopped when its flag is set; a missing file
 * gives an error text. whole_pages_inside finds the complete pages within a byte range, and
 * give_back_pages leaves just those pages reading as zeros.
 */
#include "shell/file_fill.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace vellomar::shell;
namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string t = (fs::temp_directory_path() / "file-fill-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder, so it needs the writable
        // buffer from t.data().
        path = ::mkdtemp(t.data());
    }
    // Removes the folder and everything in it when the test ends.
    ~Folder() { fs::remove_all(path); }
};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // 7i alone repeats every 256 bytes; the added i / 251 term shifts it, so bytes 256 apart
    // always differ and a piece copied to the wrong offset shows.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

std::string write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before anything reads the file.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
}

}  // namespace

TEST(FileFill, FillsOnlyAFileOfTheMeasuredSize) {
    Folder dir;
    const auto bytes = pattern(10'000);
    const std::string path = write(dir.path / "a.bin", bytes);
    struct Case {
        std::size_t measured;
        std::size_t piece;
        FillOutcome expected;
    };
    const Case cases[] = {
        {10'000, 4096, FillOutcome::filled},  // pieces that do not divide the size
        {10'000, 1, FillOutcome::filled},     // many small pieces
        {10'000, 1 << 20, FillOutcome::filled}, {9'999, 4096, FillOutcome::changed},  // grew since it was measured
        {10'001, 4096, FillOutcome::changed},                                         // shrank since it was measured
    };
    for (const auto& c : cases) {
        // dst starts as 0xAA, so any byte left unwritten shows in the comparison.
        std::vector<std::uint8_t> dst(c.measured, 0xAA);
        std::atomic<bool> stop{false};
        // The last argument is the piece size; a measured size off by one either way gives
        // changed, not an error.
        auto r = fill_from_file(path, dst.data(), dst.size(), stop, c.piece);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r.value(), c.expected) << c.measured << " / " << c.piece;
        // Only a filled buffer is compared; after changed its contents are not checked.
        if (c.expected == FillOutcome::filled) {
            EXPECT_EQ(dst, bytes);
        }
    }
}

TEST(FileFill, AStopSetBeforehandReadsNothing) {
    Folder dir;
    const std::string path = write(dir.path / "a.bin", pattern(5000));
    std::vector<std::uint8_t> dst(5000, 0xAA);
    std::atomic<bool> stop{true};
    auto r = fill_from_file(path, dst.data(), dst.size(), stop, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), FillOutcome::stopped);
    // A stop set before the first piece leaves every byte as it was.
    EXPECT_EQ(dst, std::vector<std::uint8_t>(5000, 0xAA));
}

TEST(FileFill, WhatIsNoLongerARegularFileIsChangedAndAMissingOneAnError) {
    Folder dir;
    const std::string fifo = (dir.path / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> dst(16);
    std::atomic<bool> stop{false};
    // A FIFO and a directory both count as changed rather than errors; opening the FIFO must not
    // block, or this loop would hang.
    for (const std::string& p : {fifo, dir.path.string()}) {
        auto r = fill_from_file(p, dst.data(), dst.size(), stop);
        ASSERT_TRUE(r) << p << ": " << r.error();
        EXPECT_EQ(r.value(), FillOutcome::changed) << p;
    }
    auto missing = fill_from_file((dir.path / "gone").string(), dst.data(), dst.size(), stop);
    ASSERT_FALSE(missing);
    // The error text gives the system message and errno 2, ENOENT.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(FileFill, OnlyWholePagesStrictlyInsideAreGivenBack) {
    constexpr std::size_t page = 4096;
    struct Case {
        std::uintptr_t start;
        std::size_t size;
        std::uintptr_t from, to;  // from == to: nothing
    };
    // Second case traced: 0x10010 rounds up to 0x11000, and the end 0x10010 + 0x3000 = 0x13010
    // rounds down to 0x13000, so two whole pages. An empty span is from = to = 0, as is a range
    // whose end would pass the top of the address space.
    const Case cases[] = {
        {0x10000, 3 * page, 0x10000, 0x10000 + 3 * page},      // aligned both ends
        {0x10010, 3 * page, 0x11000, 0x10000 + 3 * page},      // the first and last pages are shared
        {0x10000, 3 * page - 1, 0x10000, 0x10000 + 2 * page},  // the last page is shared
        {0x10fff, page + 2, 0x11000, 0x12000},                 // one page between two shared ones
        {0x10010, page, 0, 0},                                 // a page's worth, in no whole page
        {0x10000, page - 1, 0, 0},
        {0x10000, 0, 0, 0},
        {UINTPTR_MAX - page, 2 * page, 0, 0},  // past the end of the address space
    };
    for (const auto& c : cases) {
        const PageSpan span = whole_pages_inside(c.start, c.size, page);
        EXPECT_EQ(span.from, c.from) << std::hex << c.start << " + " << c.size;
        EXPECT_EQ(span.to, c.to) << std::hex << c.start << " + " << c.size;
    }
}

TEST(FileFill, GivenBackPagesReadAsZerosAndTheBytesAroundThemStay) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Eight pages of 0xab leave room on both sides of the five-page range starting 17 bytes in, so
    // bytes outside it can be checked.
    std::vector<std::uint8_t> memory(8 * page, 0xab);
    // Neither end on a page boundary.
    std::uint8_t* storage = memory.data() + 17;
    const std::size_t size = 5 * page;
    give_back_pages(storage, size);
    const PageSpan span = whole_pages_inside(reinterpret_cast<std::uintptr_t>(storage), size, page);
    // At least three whole pages must lie inside, so the check below covers pages that were
    // actually given back.
    ASSERT_GE(span.to - span.from, 3 * page);
    for (std::size_t i = 0; i < memory.size(); ++i) {
        const auto at = reinterpret_cast<std::uintptr_t>(memory.data() + i);
        const bool inside = at >= span.from && at < span.to;
        // Bytes in the span must read as zero; every other byte must keep 0xab, including the
        // shared pages at each end and the 17 bytes before storage.
        ASSERT_EQ(memory[i], inside ? 0 : 0xab) << "byte " << i;
    }
}
