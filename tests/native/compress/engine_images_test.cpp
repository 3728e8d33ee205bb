// compress_pdf_file at the image levels on a document with images of every
// kind the pass takes, JPEGs made by libjpeg itself (progressive, with
// restart markers) among them, and at "light" on the same document.

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "compress/compress.hpp"
#include "image_fixture.hpp"
#include "pdf_fixture.hpp"

namespace vellomar::compress {
namespace {

using fixture::classic_pdf;
using fixture::parse_bytes;
using fixture::Parsed;
using fixture::RawObject;
using fixture::stream_body;
using fixture::TempDir;
using testing::Bytes8;
using testing::deflate;
using testing::read_jpeg_layout;
using testing::smooth_pixels;

struct JpegForm {
    bool progressive = false;
    unsigned restart_rows = 0;  // a restart marker every so many MCU rows
};

// A JPEG written by libjpeg at quality 95, not by the engine's encoder.
std::string libjpeg_file(std::uint32_t width, std::uint32_t height, int channels, JpegForm form) {
    // The 95 passed with force_baseline TRUE keeps every quantisation entry within 8 bits, so only
    // progression and restart markers set these files apart from a baseline one.
    const Bytes8 pixels = smooth_pixels(width, height, static_cast<std::uint8_t>(channels));
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // jpeg_std_error fills jerr with libjpeg's default handlers, and cinfo keeps a pointer to it,
    // so jerr must outlive every call on cinfo below.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the buffer itself; out and size hold the finished file only
    // after jpeg_finish_compress, and the buffer is released with free further down.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = channels;
    // in_color_space has to be set before jpeg_set_defaults, which picks the JPEG colour space and
    // component settings from it.
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // Called after jpeg_set_defaults, which would otherwise reset the scan script this sets up.
    if (form.progressive) jpeg_simple_progression(&cinfo);
    // Also set after the defaults, which put the restart interval back to zero; 0 here writes no
    // restart markers, 2 writes one after every two MCU rows.
    cinfo.restart_in_rows = static_cast<int>(form.restart_rows);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the row, but JSAMPROW is a non-const pointer, hence the cast; each
        // row starts width × channels bytes after the last, so 400 grey pixels give a stride of
        // 400.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied out before the free below, which ends libjpeg's buffer.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// A smooth picture with grain, which deflate packs far worse than JPEG.
Bytes8 grainy_pixels(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
    // Each sample is moved by a noise value in −8..8 and clamped, so a sample of 3 drawn −8
    // becomes 0; the fixed seed gives the same pixels on every run.
    Bytes8 pixels = smooth_pixels(width, height, channels);
    std::uint32_t state = 12345;
    for (std::uint8_t& value : pixels) {
        // A linear congruential step; the bits from 16 up are taken, modulo 17, as the noise.
        state = state * 1103515245u + 12345u;
        value = static_cast<std::uint8_t>(std::clamp(value + static_cast<int>((state >> 16) % 17) - 8, 0, 255));
    }
    return pixels;
}

std::string text_of(const Bytes8& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Always 8 bits per component; extra is added after them as it stands, for /Filter or /Mask
// entries.
std::string image_dict(std::uint32_t w, std::uint32_t h, const char* space, const char* extra) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace " + space + " /BitsPerComponent 8 " + extra;
}

// Object numbers of the images in the fixture.
enum : int { kWideRaw = 5, kFlateGrey = 6, kProgressive = 7, kRestarts = 8, kUnused = 9, kMasked = 10 };

// One page drawing five images; a sixth image that nothing refers to.
std::string images_document() {
    // 2000 × 100 is wider than both image boxes in the test below, so this progressive file is
    // also scaled down.
    const std::string progressive = libjpeg_file(2000, 100, 3, {true, 0});
    // A grey 400 × 300 file with a restart marker after every two MCU rows.
    const std::string restarts = libjpeg_file(400, 300, 1, {false, 2});
    // The page names objects 5, 6, 7, 8 and 10 in its resources and draws each of them; object 9
    // appears in no resources and in no content, so nothing refers to it.
    std::vector<RawObject> objects = {
        {1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, 0, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>"},
        {3, 0,
         "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents 4 0 R /Resources << "
         "/XObject << /A 5 0 R /B 6 0 R /C 7 0 R /D 8 0 R /M 10 0 R >> >> >>"},
        {4, 0,
         stream_body("q 600 18 0 0 0 0 cm /A Do Q q 200 150 0 0 0 200 cm /B Do Q "
                     "q 600 30 0 0 0 400 cm /C Do Q q 200 150 0 0 300 200 cm /D Do Q "
                     "q 64 64 0 0 500 600 cm /M Do Q")},
        {kWideRaw, 0, stream_body(text_of(smooth_pixels(1300, 40, 3)), image_dict(1300, 40, "/DeviceRGB", ""))},
        {kFlateGrey, 0,
         stream_body(text_of(deflate(grainy_pixels(200, 150, 1))),
                     image_dict(200, 150, "/DeviceGray", "/Filter /FlateDecode"))},
        {kProgressive, 0, stream_body(progressive, image_dict(2000, 100, "/DeviceRGB", "/Filter /DCTDecode"))},
        {kRestarts, 0, stream_body(restarts, image_dict(400, 300, "/DeviceGray", "/Filter /DCTDecode"))},
        {kUnused, 0, stream_body(text_of(smooth_pixels(64, 64, 3)), image_dict(64, 64, "/DeviceRGB", ""))},
        {kMasked, 0, stream_body(text_of(smooth_pixels(64, 64, 3)), image_dict(64, 64, "/DeviceRGB", "/Mask null"))},
    };
    return classic_pdf(objects, "/Root 1 0 R");
}

// One compress_pdf_file run on the fixture: the result it reported, the bytes given to it and the
// bytes it wrote.
struct ImagesRun {
    CompressResult result;
    std::string input;
    std::string output;
};

// Writes the fixture to a temporary folder and compresses it to out.pdf there; an error becomes an
// exception, which fails the calling test.
ImagesRun compress_images_document(CompressLevel level) {
    TempDir dir;
    // The input is kept so that a test can parse it and compare the images before and after.
    ImagesRun run{{}, images_document(), ""};
    const std::string in = dir.write("in.pdf", run.input);
    Result<CompressResult> result = compress_pdf_file(in, dir.file("out.pdf"), level);
    if (!result) throw std::runtime_error(result.error());
    run.result = *result;
    run.output = dir.read("out.pdf");
    return run;
}

// The bytes as kept in the file, with no filter undone; for a JPEG, the JPEG file itself.
Bytes8 stored(QPDFObjectHandle stream) {
    return testing::stored_bytes(stream);
}

std::pair<long long, long long> size_of(QPDFObjectHandle stream) {
    return {stream.getDict().getKey("/Width").getIntValue(), stream.getDict().getKey("/Height").getIntValue()};
}

// True only for a /Filter that is the single name /DCTDecode; an array such as [/DCTDecode] does
// not count.
bool is_jpeg(QPDFObjectHandle stream) {
    return stream.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode");
}

TEST(EngineImages, ImageLevelsReplaceEveryEligibleImageAndPruneTheUnusedOne) {
    struct Case {
        CompressLevel level;
        // The expected width and height after the run of the two images that can exceed a box: the
        // RGB raw one and the progressive JPEG.
        std::pair<long long, long long> wide, progressive;
    };
    // "recommended" fits 1800 pixels, "strong" 1100.
    for (const Case& c : {Case{CompressLevel::Recommended, {1300, 40}, {1800, 90}},
                          Case{CompressLevel::Strong, {1100, 34}, {1100, 55}}}) {
        const ImagesRun run = compress_images_document(c.level);
        // Five replaced: the four drawn and the one nothing refers to, which
        // is counted and then pruned.
        EXPECT_EQ(run.result.images, 5u);
        EXPECT_FALSE(run.result.kept_original);
        // The reported size after must be the size of the file written.
        EXPECT_EQ(run.result.after, run.output.size());
        Parsed out = parse_bytes(run.output);
        QPDF& pdf = *out.pdf;
        // The unused image no longer has an entry in the cross-reference table.
        EXPECT_EQ(pdf.getXRefTable().count(QPDFObjGen(kUnused, 0)), 0u);
        for (int number : {kWideRaw, kFlateGrey, kProgressive, kRestarts}) {
            QPDFObjectHandle image = pdf.getObjectByID(number, 0);
            ASSERT_TRUE(is_jpeg(image)) << number;
            const testing::JpegLayout layout = read_jpeg_layout(stored(image));
            // The engine's own baseline form: SOF0, no restart markers.
            EXPECT_EQ(layout.header[2].marker, 0xC0) << number;
            for (std::uint8_t marker : layout.data_markers) {
                // 0xD0 to 0xD7 are RST0 to RST7; the EOI at the end, 0xD9, is the one marker
                // allowed in the data.
                EXPECT_FALSE(marker >= 0xD0 && marker <= 0xD7) << number;
            }
        }
        EXPECT_EQ(size_of(pdf.getObjectByID(kWideRaw, 0)), c.wide);
        EXPECT_EQ(size_of(pdf.getObjectByID(kProgressive, 0)), c.progressive);
        // Both of these are smaller than either box, so only their encoding changes, not their
        // size.
        EXPECT_EQ(size_of(pdf.getObjectByID(kRestarts, 0)), (std::pair<long long, long long>{400, 300}));
        EXPECT_EQ(size_of(pdf.getObjectByID(kFlateGrey, 0)), (std::pair<long long, long long>{200, 150}));
        // A Mask entry, even a null one, leaves its image as it was.
        QPDFObjectHandle masked = pdf.getObjectByID(kMasked, 0);
        EXPECT_FALSE(is_jpeg(masked));
        // getStreamData undoes any filter the output put on the samples, so the check holds
        // however the stream is packed.
        std::shared_ptr<Buffer> samples = masked.getStreamData();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(samples->getBuffer()), samples->getSize()),
                  text_of(smooth_pixels(64, 64, 3)));
    }
}

TEST(EngineImages, LightLeavesEveryImageAsItWas) {
    const ImagesRun run = compress_images_document(CompressLevel::Light);
    // Light re-encodes no image.
    EXPECT_EQ(run.result.images, 0u);
    Parsed in = parse_bytes(run.input);
    Parsed out = parse_bytes(run.output);
    // Object 9 is left out because it is pruned, so it has nothing to compare.
    for (int number : {kWideRaw, kFlateGrey, kProgressive, kRestarts, kMasked}) {
        QPDFObjectHandle before = in.pdf->getObjectByID(number, 0);
        QPDFObjectHandle after = out.pdf->getObjectByID(number, 0);
        ASSERT_TRUE(after.isStream()) << number;
        EXPECT_EQ(size_of(after), size_of(before)) << number;
        // The same samples: JPEGs byte for byte, the rest once decoded (an
        // unfiltered image is deflated like any unfiltered stream).
        if (is_jpeg(before)) {
            // JPEGs keep their stored bytes exactly.
            EXPECT_EQ(stored(after), stored(before)) << number;
        } else {
            std::shared_ptr<Buffer> a = before.getStreamData();
            std::shared_ptr<Buffer> b = after.getStreamData();
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()),
                      std::string(reinterpret_cast<const char*>(a->getBuffer()), a->getSize()))
                << number;
            // An image that was not a JPEG must not have become one.
            EXPECT_FALSE(is_jpeg(after)) << number;
        }
    }
    // Pruned at every level.
    EXPECT_EQ(out.pdf->getXRefTable().count(QPDFObjGen(kUnused, 0)), 0u);
}

}  // namespace
}  // namespace vellomar::compress
