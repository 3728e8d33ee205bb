// A job that runs out of memory answers with a plain text and leaves the
// process running. The allocator of this test program can be told to refuse
// every allocation from a size on, as a system out of memory would.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>

#include "compress/compress.hpp"
#include "pdf_fixture.hpp"

namespace {

std::atomic<std::size_t> refuse_from{std::numeric_limits<std::size_t>::max()};

void* allocate(std::size_t size) {
    if (size >= refuse_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Refuses large allocations while it lives.
class ScarceMemory {
public:
    explicit ScarceMemory(std::size_t from) { refuse_from = from; }
    ~ScarceMemory() { refuse_from = std::numeric_limits<std::size_t>::max(); }
};

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vellomar::compress {
namespace {

TEST(EngineMemory, RunningOutOfMemoryAnswersAPlainTextAndWritesNothing) {
    fixture::TempDir dir;
    const std::string text = fixture::compressible_text(60'000);  // about 2 MiB
    const std::string input =
        fixture::classic_pdf({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, 0, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"},
                              {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents 4 0 R >>"},
                              {4, 0, fixture::stream_body(text)}},
                             "/Root 1 0 R");
    const std::string in = dir.write("in.pdf", input);
    const std::string out = dir.file("out.pdf");
    for (CompressLevel level : {CompressLevel::Light, CompressLevel::Strong}) {
        std::optional<Result<CompressResult>> result;
        {
            ScarceMemory scarce(1 << 20);
            result.emplace(compress_pdf_file(in, out, level));
        }
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error(), "not enough memory to compress this file");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The next job, with memory to spare, runs as ever.
    Result<CompressResult> again = compress_pdf_file(in, out, CompressLevel::Light);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_LT(again->after, again->before);
}

}  // namespace
}  // namespace vellomar::compress
