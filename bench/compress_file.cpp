// compress-file INPUT OUTPUT LEVEL: runs the engine once and prints what the
// compress_pdf command would answer (the result JSON), or the error text with
// exit status 1. A developer's tool for benchmarks and corpus checks.

#include <cstdio>
#include <string>

#include "compress/compress.hpp"
#include "lib/compress_task.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: compress-file INPUT OUTPUT LEVEL\n");
        return 2;
    }
    using namespace vellomar;
    Result<compress::CompressLevel> level = host::parse_compress_level(argv[3]);
    if (!level) {
        std::printf("%s\n", level.error().c_str());
        return 1;
    }
    Result<compress::CompressResult> result = compress::compress_pdf_file(argv[1], argv[2], *level);
    if (!result) {
        std::printf("%s\n", result.error().c_str());
        return 1;
    }
    std::printf("%s\n", host::compress_result_json(*result).c_str());
    return 0;
}
