// page-digest FILE: what a reader sees of a PDF, as qpdf reads it (with its
// usual recovery): the page count, then one line per page with the length
// and a digest of the page's content streams decoded and joined, or
// "unreadable" for a page whose content cannot be decoded. A developer's tool
// for the damaged-file campaign: the engine's output must show the same lines
// as its input.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

// FNV-1a over the bytes, with their count.
class Digest : public Pipeline {
public:
    Digest() : Pipeline("digest", nullptr) {}
    void write(unsigned char const* data, size_t len) override {
        for (size_t i = 0; i < len; ++i) hash_ = (hash_ ^ data[i]) * 1099511628211ull;
        length_ += len;
    }
    void finish() override {}
    std::uint64_t hash() const { return hash_; }
    std::uint64_t length() const { return length_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
    std::uint64_t length_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: page-digest FILE\n");
        return 2;
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(argv[1]);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        std::printf("pages %zu\n", pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            Digest digest;
            try {
                pages[i].pipeContents(&digest);
                std::printf("%zu %llu %016llx\n", i + 1, static_cast<unsigned long long>(digest.length()),
                            static_cast<unsigned long long>(digest.hash()));
            } catch (const std::exception&) {
                std::printf("%zu unreadable\n", i + 1);
            }
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    return 0;
}
