// resample-bench [WIDTH HEIGHT [PPM]]: times the triangle resampler on a
// synthetic RGB photo-like image reduced into the two levels' boxes and
// prints megapixels of input per second. With PPM, also writes the source
// image there so other tools can be timed on the very same pixels.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "compress/resampler.hpp"

namespace {

std::vector<std::uint8_t> photo_like(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 random(42);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int v =
                    static_cast<int>((x * (c + 1) + y * (3 - c)) * 255 / (w + h)) + static_cast<int>(random() % 32);
                out[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(v, 255));
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vellomar::compress;
    const std::uint32_t w = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 6000;
    const std::uint32_t h = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 4000;
    const std::vector<std::uint8_t> pixels = photo_like(w, h);
    if (argc > 3) {
        std::FILE* f = std::fopen(argv[3], "wb");
        if (f == nullptr) return 1;
        std::fprintf(f, "P6\n%u %u\n255\n", w, h);
        std::fwrite(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
    }
    const ImageView view{pixels.data(), w, h, 3};
    for (std::uint32_t box : {1800u, 1100u}) {
        const ImageSize target = fit_in_box(w, h, box);
        double best = 1e30;
        std::uint64_t checksum = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const Image out = resize_triangle(view, target);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, seconds);
            checksum += out.pixels[out.pixels.size() / 2];
        }
        const double mp = static_cast<double>(w) * h / 1e6;
        std::printf("%ux%u -> %ux%u\t%.3f s\t%.1f MP/s\t(check %llu)\n", w, h, target.width, target.height, best,
                    mp / best, static_cast<unsigned long long>(checksum));
    }
    return 0;
}
