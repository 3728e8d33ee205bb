#include "compress/jpeg_codec.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace vellomar::compress {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// we jump back to the call that started the work. Only libjpeg's own C frames
// are skipped by the jump.
struct ErrorTrap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool damaged = false;
};

[[noreturn]] void trap_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Warnings mean the data was corrupt and libjpeg made something up; such
// pixels must not replace the stored image. Stray bytes between segments are
// harmless and common, so they alone do not count.
void trap_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    if (cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) trap->damaged = true;
    cinfo->err->num_warnings++;
}

void silent(j_common_ptr) {}

void install_trap(ErrorTrap& trap) {
    jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = trap_error;
    trap.mgr.emit_message = trap_message;
    trap.mgr.output_message = silent;
}

// What decoding this image will hold at once: the output samples, the whole
// coefficient buffer when the file has several scans (progressive or
// multi-scan files are decoded in buffered mode), and some row buffers.
std::uint64_t decode_memory_need(j_decompress_ptr cinfo) {
    std::uint64_t need = static_cast<std::uint64_t>(cinfo->output_width) * cinfo->output_height *
                         static_cast<std::uint64_t>(cinfo->out_color_components);
    if (jpeg_has_multiple_scans(cinfo)) {
        for (int i = 0; i < cinfo->num_components; ++i) {
            const jpeg_component_info& c = cinfo->comp_info[i];
            need += static_cast<std::uint64_t>(c.width_in_blocks) * c.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    need += static_cast<std::uint64_t>(cinfo->image_width) * static_cast<std::uint64_t>(cinfo->num_components) *
            DCTSIZE * static_cast<std::uint64_t>(cinfo->max_v_samp_factor) * 4;
    return need + 1024 * 1024;
}

struct CompressGuard {
    jpeg_compress_struct* cinfo;
    volatile bool live = false;
    ~CompressGuard() {
        if (live) jpeg_destroy_compress(cinfo);
    }
};

// A destination that grows a vector, so the encoded bytes are written once.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
    std::size_t first_size;
};

void dest_init(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->resize(d->first_size);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

boolean dest_grow(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const std::size_t used = d->out->size();
    try {
        d->out->resize(used * 2);
    } catch (...) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// libjpeg writes the quantisation tables before the frame header; our files
// carry SOF0 first. Rewrites the header segments in place (same length).
bool put_frame_before_tables(std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> app0, frame, tables, huffman;
    std::size_t p = 2;
    while (true) {
        if (p + 4 > jpeg.size() || jpeg[p] != 0xFF) return false;
        const std::uint8_t marker = jpeg[p + 1];
        if (marker == 0xDA) break;
        const std::size_t len = 2 + ((static_cast<std::size_t>(jpeg[p + 2]) << 8) | jpeg[p + 3]);
        if (p + len > jpeg.size()) return false;
        std::vector<std::uint8_t>* into = marker == 0xE0   ? &app0
                                          : marker == 0xC0 ? &frame
                                          : marker == 0xDB ? &tables
                                          : marker == 0xC4 ? &huffman
                                                           : nullptr;
        if (into == nullptr) return false;
        into->insert(into->end(), jpeg.begin() + static_cast<std::ptrdiff_t>(p),
                     jpeg.begin() + static_cast<std::ptrdiff_t>(p + len));
        p += len;
    }
    if (app0.empty() || frame.empty() || tables.empty() || huffman.empty()) return false;
    auto at = jpeg.begin() + 2;
    for (const auto* part : {&app0, &frame, &tables, &huffman}) at = std::copy(part->begin(), part->end(), at);
    return true;
}

}  // namespace

struct JpegReader::State {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    bool created = false;
    bool failed = false;
    std::string error;
};

namespace {

// Both steps keep only plain data in their frames, since a libjpeg error
// jumps back into them.
bool start_reading(JpegReader::State& s, const std::uint8_t* data, std::size_t size, std::uint8_t channels,
                   int color_transform, const char*& failure) {
    j_decompress_ptr cinfo = &s.cinfo;
    if (setjmp(s.trap.jump)) {
        failure = "damaged JPEG";
        return false;
    }
    jpeg_create_decompress(cinfo);
    s.created = true;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        failure = "damaged JPEG";
        return false;
    }
    if (cinfo->num_components != 1 && cinfo->num_components != 3) {
        failure = "unsupported JPEG colour layout";
        return false;
    }
    if (color_transform >= 0 && cinfo->num_components == 3)
        cinfo->jpeg_color_space = color_transform ? JCS_YCbCr : JCS_RGB;
    cinfo->out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Every decoded image is encoded again at a lower quality, mostly after
    // a reduction that averages neighbouring samples: the fast inverse DCT's
    // small rounding differences do not survive that, and it decodes about
    // an eighth faster.
    cinfo->dct_method = JDCT_IFAST;
    jpeg_calc_output_dimensions(cinfo);
    if (decode_memory_need(cinfo) > kJpegDecodeMemoryLimit) {
        failure = "JPEG too large to decode";
        return false;
    }
    cinfo->mem->max_memory_to_use = static_cast<long>(kJpegDecodeMemoryLimit);
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != channels) {
        failure = "unexpected JPEG output layout";
        return false;
    }
    return true;
}

bool read_one_row(JpegReader::State& s, std::uint8_t* row) {
    if (setjmp(s.trap.jump)) return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&s.cinfo, rows, 1) == 1 && !s.trap.damaged;
}

}  // namespace

JpegReader::JpegReader(const std::uint8_t* data, std::size_t size, std::uint8_t channels,
                       std::optional<bool> color_transform)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    install_trap(s.trap);
    s.cinfo.err = &s.trap.mgr;
    const char* failure = nullptr;
    if (channels != 1 && channels != 3) {
        failure = "unsupported channel count";
    } else if (data == nullptr || size == 0) {
        failure = "empty JPEG";
    } else {
        start_reading(s, data, size, channels, color_transform ? (*color_transform ? 1 : 0) : -1, failure);
    }
    if (failure != nullptr) {
        s.failed = true;
        s.error = failure;
    }
}

JpegReader::~JpegReader() {
    if (state_->created) jpeg_destroy_decompress(&state_->cinfo);
}

bool JpegReader::ok() const {
    return !state_->failed;
}
const std::string& JpegReader::error() const {
    return state_->error;
}
std::uint32_t JpegReader::width() const {
    return state_->cinfo.output_width;
}
std::uint32_t JpegReader::height() const {
    return state_->cinfo.output_height;
}

bool JpegReader::next_row(std::uint8_t* row) {
    State& s = *state_;
    if (s.failed) return false;
    if (s.cinfo.output_scanline >= s.cinfo.output_height || !read_one_row(s, row)) {
        s.failed = true;
        s.error = "damaged JPEG";
        return false;
    }
    // A missing end marker after complete image data is harmless, so the
    // trailer is never read: damage only counts within the rows.
    return true;
}

Result<Image> decode_jpeg(const std::uint8_t* data, std::size_t size, std::uint8_t channels,
                          std::optional<bool> color_transform) {
    JpegReader reader(data, size, channels, color_transform);
    if (!reader.ok()) return make_error(reader.error());
    Image image;
    image.width = reader.width();
    image.height = reader.height();
    image.channels = channels;
    image.pixels.resize(pixel_bytes(image.width, image.height, channels));
    const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (!reader.next_row(image.pixels.data() + y * stride)) return make_error(reader.error());
    }
    return image;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const ImageView& image, std::uint8_t quality) {
    if (image.channels != 1 && image.channels != 3) return make_error("unsupported channel count");
    if (image.width < 1 || image.width > 65535 || image.height < 1 || image.height > 65535)
        return make_error("image size out of JPEG range");
    if (quality < 1 || quality > 100) return make_error("JPEG quality out of range");
    std::vector<std::uint8_t> out;
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    install_trap(trap);
    cinfo.err = &trap.mgr;
    CompressGuard guard{&cinfo};
    VectorDestination dest{};
    if (setjmp(trap.jump)) return make_error("JPEG encoding failed");
    jpeg_create_compress(&cinfo);
    guard.live = true;
    dest.pub.init_destination = dest_init;
    dest.pub.empty_output_buffer = dest_grow;
    dest.pub.term_destination = dest_term;
    dest.out = &out;
    dest.first_size = pixel_bytes(image.width, image.height, image.channels) / 8 + 4096;
    cinfo.dest = &dest.pub;

    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // The standard tables scaled by 200 - 2 × quality over the whole range
    // (libjpeg's own quality curve differs below 50).
    jpeg_set_linear_quality(&cinfo, 200 - 2 * static_cast<int>(quality), TRUE);
    cinfo.optimize_coding = FALSE;
    cinfo.arith_code = FALSE;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.image_height - first);
        // libjpeg only reads through these rows.
        for (JDIMENSION r = 0; r < count; ++r) rows[r] = const_cast<JSAMPROW>(image.data + (first + r) * stride);
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    if (!put_frame_before_tables(out)) return make_error("unexpected JPEG header layout");
    return out;
}

}  // namespace vellomar::compress
