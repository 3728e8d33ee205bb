/*
 * Shrinks image streams by re-encoding them as JPEG. select_image accepts only 8-bit grey or RGB
 * images without masks or Decode arrays, stored raw, as Flate or as JPEG. recompress_samples
 * decodes their samples and reduces them when the longest side exceeds the level's max_side.
 * replace_with_jpeg rewrites the stream only when the result is under nine tenths of the stored
 * bytes. recompress_images visits every object in object-number order and isolates each image's
 * failure. A JPEG that needs reduction is decoded row by row into a ring buffer that feeds the
 * resampler, so its full samples are never held at once.
 */
#include "compress/image_pass.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>

#include "compress/jpeg_codec.hpp"
#include "compress/resampler.hpp"

namespace vellomar::compress {

// Light has no settings and yields nullopt; only Recommended and Strong give values for the image
// pass.
std::optional<LevelSettings> level_settings(CompressLevel level) {
    switch (level) {
        case CompressLevel::Recommended:
            return LevelSettings{72, 1800};
        case CompressLevel::Strong:
            return LevelSettings{50, 1100};
        case CompressLevel::Light:
            break;
    }
    return std::nullopt;
}

// qpdf follows references whenever a value is read, so "followed" is the
// default here and "taken as it stands" means refusing an indirect value.
std::optional<std::int64_t> dict_integer(QPDF&, QPDFObjectHandle dict, const std::string& key) {
    // A missing key, a real number or any non-integer value gives nullopt, so a Width of 100.0 is
    // refused rather than truncated.
    if (!dict.isDictionary()) return std::nullopt;
    QPDFObjectHandle value = dict.getKey(key);
    if (!value.isInteger()) return std::nullopt;
    return static_cast<std::int64_t>(value.getIntValue());
}

// Counts components only for DeviceGray, DeviceRGB, CalGray, CalRGB and ICCBased profiles whose N
// is 1 or 3; every other space gives nullopt, so an ICCBased profile with N 4 is skipped. An
// indirect family name or an indirect N is refused.
std::optional<std::uint8_t> color_components(QPDF&, QPDFObjectHandle color_space) {
    if (color_space.isName()) {
        const std::string name = color_space.getName();
        if (name == "/DeviceGray") return 1;
        if (name == "/DeviceRGB") return 3;
        return std::nullopt;
    }
    if (!color_space.isArray() || color_space.getArrayNItems() < 1) return std::nullopt;
    QPDFObjectHandle family = color_space.getArrayItem(0);
    if (family.isIndirect() || !family.isName()) return std::nullopt;
    const std::string name = family.getName();
    if (name == "/CalGray") return 1;
    if (name == "/CalRGB") return 3;
    if (name != "/ICCBased" || color_space.getArrayNItems() < 2) return std::nullopt;
    QPDFObjectHandle profile = color_space.getArrayItem(1);
    if (!profile.isStream()) return std::nullopt;
    QPDFObjectHandle n = profile.getDict().getKey("/N");
    if (n.isIndirect() || !n.isInteger()) return std::nullopt;
    const long long count = n.getIntValue();
    if (count == 1 || count == 3) return static_cast<std::uint8_t>(count);
    return std::nullopt;
}

// An absent Filter or an empty filter array means raw samples, and a one-element array such as
// [/FlateDecode] counts as that filter. A chain of two or more filters, a non-name item or any
// other filter is refused.
std::optional<ImageSourceKind> image_source_kind(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isNull()) return ImageSourceKind::Raw;
    std::vector<std::string> names;
    if (filter.isName()) {
        names.push_back(filter.getName());
    } else if (filter.isArray()) {
        for (QPDFObjectHandle item : filter.aitems()) {
            if (!item.isName()) return std::nullopt;
            names.push_back(item.getName());
        }
    } else {
        return std::nullopt;
    }
    if (names.empty()) return ImageSourceKind::Raw;
    if (names.size() != 1) return std::nullopt;
    if (names[0] == "/FlateDecode") return ImageSourceKind::Flate;
    if (names[0] == "/DCTDecode") return ImageSourceKind::Jpeg;
    return std::nullopt;
}

std::optional<ImageSelection> select_image(QPDF& pdf, QPDFObjectHandle object) {
    if (!object.isStream()) return std::nullopt;
    QPDFObjectHandle dict = object.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (subtype.isIndirect() || !subtype.isNameAndEquals("/Image")) return std::nullopt;
    QPDFObjectHandle image_mask = dict.getKey("/ImageMask");
    // Stencil masks (ImageMask true) are one-bit shapes, not colour samples, and are left alone.
    if (!image_mask.isIndirect() && image_mask.isBool() && image_mask.getBoolValue()) return std::nullopt;
    // Present whatever the value: qpdf's hasKey hides a null value and a
    // reference to a missing object, the full map shows every key.
    const std::map<std::string, QPDFObjectHandle> entries = dict.getDictAsMap();
    for (const char* key : {"/Mask", "/Decode", "/SMaskInData"}) {
        if (entries.count(key) != 0) return std::nullopt;
    }
    const auto width = dict_integer(pdf, dict, "/Width");
    const auto height = dict_integer(pdf, dict, "/Height");
    auto in_range = [](const std::optional<std::int64_t>& v) { return v && *v >= 1 && *v <= 4294967295LL; };
    if (!in_range(width) || !in_range(height)) return std::nullopt;
    // The product is taken in 64 bits: two sides of up to 4294967295 each still fit without
    // overflow.
    if (static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) > kMaxImagePixels) return std::nullopt;
    if (!dict.hasKey("/ColorSpace")) return std::nullopt;
    const auto components = color_components(pdf, dict.getKey("/ColorSpace"));
    if (!components) return std::nullopt;
    const auto source = image_source_kind(dict);
    if (!source) return std::nullopt;
    // An absent BitsPerComponent gives nullopt, which is not 8, so the image is refused; only JPEG
    // sources skip the check.
    if (*source != ImageSourceKind::Jpeg && dict_integer(pdf, dict, "/BitsPerComponent") != 8) return std::nullopt;
    return ImageSelection{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height), *components,
                          *source};
}

namespace {

struct LimitExceeded : std::runtime_error {
    LimitExceeded() : std::runtime_error("decoded image data exceeds its limit") {}
};

// Collects decoded bytes and stops the decoder as soon as it goes past the
// limit, so a stream that inflates enormously is never decoded in full.
class LimitedSink : public Pipeline {
public:
    // `out` is filled in place and belongs to the caller; `limit` is the most bytes it may hold.
    LimitedSink(std::vector<std::uint8_t>& out, std::size_t limit)
        : Pipeline("image samples", nullptr), out_(out), limit_(limit) {}

    void write(unsigned char const* data, size_t len) override {
        // The test is written as a subtraction so it cannot overflow, and it holds because out_
        // never grows past limit_. With a limit of 1024, 1000 bytes held and 30 arriving, 30 > 24
        // and the decode stops.
        if (len > limit_ - out_.size()) {
            exceeded_ = true;
            throw LimitExceeded();
        }
        out_.insert(out_.end(), data, data + len);
    }
    // Nothing is buffered, so nothing remains to flush.
    void finish() override {}
    bool exceeded() const { return exceeded_; }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t limit_;
    bool exceeded_ = false;
};

// Counts the bytes as they are stored, without decoding (qpdf_dl_none). This length is the
// baseline the new JPEG must beat.
std::uint64_t raw_length(QPDFObjectHandle stream) {
    Pl_Discard discard;
    Pl_Count count("stored length", &discard);
    stream.pipeStreamData(&count, 0, qpdf_dl_none, true);
    return static_cast<std::uint64_t>(count.getCount());
}

// A one-element DecodeParms array is unwrapped to its dictionary. A missing or non-integer
// ColorTransform gives nullopt, leaving the choice to the decoder.
std::optional<bool> jpeg_color_transform(QPDFObjectHandle dict) {
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
    if (!parms.isDictionary()) return std::nullopt;
    QPDFObjectHandle transform = parms.getKey("/ColorTransform");
    if (!transform.isInteger()) return std::nullopt;
    return transform.getIntValue() != 0;
}

}  // namespace

// Raw samples are used where they lie: the view points into `stored`, which ImagePixels keeps
// alive, and any bytes past the expected count are ignored. Flate data is decoded into `decoded`
// and JPEG is decoded in full.
std::optional<ImagePixels> read_image_pixels(QPDFObjectHandle stream, const ImageSelection& selection) {
    const std::size_t expected = pixel_bytes(selection.width, selection.height, selection.components);
    ImagePixels pixels;
    switch (selection.source) {
        case ImageSourceKind::Raw: {
            pixels.stored = stream.getRawStreamData();
            pixels.stored_length = pixels.stored->getSize();
            if (pixels.stored_length < expected) return std::nullopt;
            pixels.view =
                ImageView{pixels.stored->getBuffer(), selection.width, selection.height, selection.components};
            return pixels;
        }
        case ImageSourceKind::Flate: {
            pixels.stored_length = raw_length(stream);
            std::vector<std::uint8_t>& out = pixels.decoded.pixels;
            // The limit leaves 1024 bytes of slack over the exact sample count: for 100 by 100
            // RGB, 30000 bytes are expected and decoding stops past 31024.
            const std::size_t limit = expected + 1024;
            out.reserve(limit);
            LimitedSink sink(out, limit);
            bool attempted = false;
            bool ok = false;
            try {
                ok = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true, false);
            } catch (const LimitExceeded&) {
                return std::nullopt;
            }
            // `attempted` false or `ok` false means qpdf could not apply the filter; too few bytes
            // means the image is truncated. Either way the image is refused.
            if (!ok || !attempted || sink.exceeded() || out.size() < expected) return std::nullopt;
            out.resize(expected);
            pixels.decoded.width = selection.width;
            pixels.decoded.height = selection.height;
            pixels.decoded.channels = selection.components;
            pixels.view = pixels.decoded.view();
            return pixels;
        }
        case ImageSourceKind::Jpeg: {
            std::shared_ptr<Buffer> stored = stream.getRawStreamData();
            pixels.stored_length = stored->getSize();
            auto decoded = decode_jpeg(stored->getBuffer(), stored->getSize(), selection.components,
                                       jpeg_color_transform(stream.getDict()));
            if (!decoded) return std::nullopt;
            pixels.decoded = std::move(decoded).value();
            pixels.view = pixels.decoded.view();
            return pixels;
        }
    }
    return std::nullopt;
}

// Gives nullopt when the longest side already fits in max_side; otherwise fit_in_box supplies the
// reduced size.
std::optional<ImageSize> scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    if (std::max(width, height) <= max_side) return std::nullopt;
    return fit_in_box(width, height, max_side);
}

// Requires the new data to be under 90 percent of the old: with 1000 stored bytes, 899 passes
// (8990 < 9000) and 900 does not.
bool worth_replacing(std::uint64_t new_length, std::uint64_t stored_length) {
    return new_length * 10 < stored_length * 9;
}

namespace {

// Copies the encoded bytes into a qpdf buffer and marks the stream as an 8-bit DCT image of the
// new size; ColorSpace and the other keys stay as they were.
void replace_with_jpeg(QPDFObjectHandle stream, const std::vector<std::uint8_t>& jpeg, ImageSize size) {
    auto data = std::make_shared<Buffer>(jpeg.size());
    std::memcpy(data->getBuffer(), jpeg.data(), jpeg.size());
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    dict.removeKey("/DecodeParms");
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(size.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(size.height));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // Empty handles keep the Filter and DecodeParms just set.
    stream.replaceStreamData(data, QPDFObjectHandle(), QPDFObjectHandle());
}

// A reduction of an image of extreme shape (a single row of tens of millions
// of pixels) would need hundreds of megabytes of weights and row buffers;
// such an image is left as it was.
constexpr std::uint64_t kMaxResizeWorkingBytes = 256ull * 1024 * 1024;

// Rows of a JPEG decoded as the resampler asks for them, in a ring just deep
// enough for one window: a large JPEG is reduced without ever holding all
// of its samples.
class JpegRows : public RowSource {
public:
    // Each slot is rounded up to a multiple of 64 bytes: a 300-byte row takes a 320-byte slot. The
    // 64 spare bytes leave room for the offset of base_.
    JpegRows(JpegReader& reader, std::uint8_t channels, std::uint32_t window)
        : reader_(reader),
          stride_(static_cast<std::size_t>(reader.width()) * channels),
          slot_stride_((stride_ + 63) / 64 * 64),
          window_(window),
          ring_(slot_stride_ * window + 64) {
        // libjpeg-turbo writes rows that start on a 32-byte boundary with
        // non-temporal stores, which bypass the cache the resampler is about
        // to read them from; slots that start just off the boundary stay hot.
        const auto address = reinterpret_cast<std::uintptr_t>(ring_.data());
        // Moves to the next 32-byte boundary, then one byte past it. If the address ends 5 past a
        // boundary, the offset is 27 + 1 = 28. Because slots are multiples of 64, every slot then
        // starts 1 past a boundary.
        base_ = ring_.data() + ((32 - address % 32) % 32) + 1;
    }

    // Decodes forward until row y is in the ring. Only the last `window_` rows decoded survive, so
    // a request older than that returns a slot already overwritten.
    const std::uint8_t* row(std::uint32_t y) override {
        for (; next_ <= y; ++next_) {
            std::uint8_t* slot = slot_of(next_);
            // A failed read leaves the reader not ok; reduce_jpeg checks that afterwards and
            // discards the whole result.
            if (!reader_.next_row(slot)) std::memset(slot, 0, stride_);  // the result is dropped
        }
        return slot_of(y);
    }

private:
    std::uint8_t* slot_of(std::uint32_t y) { return base_ + (y % window_) * slot_stride_; }

    JpegReader& reader_;
    std::size_t stride_;
    std::size_t slot_stride_;
    std::uint32_t window_;
    std::vector<std::uint8_t> ring_;
    std::uint8_t* base_ = nullptr;
    std::uint32_t next_ = 0;
};

// `stored_length` travels with the JPEG so the size test can compare against the stream's original
// bytes.
struct Recompressed {
    std::vector<std::uint8_t> jpeg;
    ImageSize size;
    std::uint64_t stored_length = 0;
};

std::optional<Recompressed> encode_at(const ImageView& view, const LevelSettings& settings,
                                      std::uint64_t stored_length) {
    auto encoded = encode_jpeg(view, settings.quality);
    if (!encoded) return std::nullopt;
    return Recompressed{std::move(encoded).value(), ImageSize{view.width, view.height}, stored_length};
}

// A JPEG that must be scaled is reduced while it is decoded.
std::optional<Recompressed> reduce_jpeg(QPDFObjectHandle stream, const ImageSelection& selection,
                                        const LevelSettings& settings) {
    std::shared_ptr<Buffer> stored = stream.getRawStreamData();
    JpegReader reader(stored->getBuffer(), stored->getSize(), selection.components,
                      jpeg_color_transform(stream.getDict()));
    if (!reader.ok()) return std::nullopt;
    // The target comes from the size the JPEG itself declares, which can differ from the
    // dictionary's Width and Height.
    const ImageSize target = fit_in_box(reader.width(), reader.height(), settings.max_side);
    if (resize_working_bytes(reader.width(), reader.height(), selection.components, target) > kMaxResizeWorkingBytes)
        return std::nullopt;
    Image image;
    // The dictionary asked for scaling, but the decoded size already fits, so rows are copied
    // straight without resampling.
    if (target == ImageSize{reader.width(), reader.height()}) {
        image.width = target.width;
        image.height = target.height;
        image.channels = selection.components;
        image.pixels.resize(pixel_bytes(target.width, target.height, selection.components));
        const std::size_t stride = static_cast<std::size_t>(target.width) * selection.components;
        for (std::uint32_t y = 0; y < target.height; ++y) reader.next_row(image.pixels.data() + y * stride);
    } else {
        // The ring holds as many rows as resize_window_rows says one output row needs.
        JpegRows rows(reader, selection.components, resize_window_rows(reader.height(), target.height));
        image = resize_triangle(rows, reader.width(), reader.height(), selection.components, target);
    }
    if (!reader.ok()) return std::nullopt;
    return encode_at(image.view(), settings, stored->getSize());
}

std::optional<Recompressed> recompress_samples(QPDFObjectHandle stream, const ImageSelection& selection,
                                               const LevelSettings& settings) {
    // Whether to scale is the dictionary's size's decision; the new size
    // comes from the pixels' own size, which only a JPEG can make differ.
    const bool scale = scaled_size(selection.width, selection.height, settings.max_side).has_value();
    if (scale && selection.source == ImageSourceKind::Jpeg) return reduce_jpeg(stream, selection, settings);
    // The working-memory limit is checked before any decoding, so an image of extreme shape costs
    // nothing.
    const ImageSize target = fit_in_box(selection.width, selection.height, settings.max_side);
    if (scale &&
        resize_working_bytes(selection.width, selection.height, selection.components, target) > kMaxResizeWorkingBytes)
        return std::nullopt;
    auto pixels = read_image_pixels(stream, selection);
    if (!pixels) return std::nullopt;
    if (!scale) return encode_at(pixels->view, settings, pixels->stored_length);
    const Image resized = resize_triangle(pixels->view, target);
    const std::uint64_t stored_length = pixels->stored_length;
    // Frees the source samples before encoding, so they and the encoder's output are not held
    // together.
    pixels.reset();
    return encode_at(resized.view(), settings, stored_length);
}

// The handle used for selection lives only in the inner block. The stream is fetched again and
// checked to still be a stream before it is replaced.
bool recompress_image(QPDF& pdf, QPDFObjGen id, const LevelSettings& settings) {
    std::optional<Recompressed> fresh;
    {
        QPDFObjectHandle object = pdf.getObjectByObjGen(id);
        const auto selection = select_image(pdf, object);
        if (!selection) return false;
        fresh = recompress_samples(object, *selection, settings);
    }
    if (!fresh || !worth_replacing(fresh->jpeg.size(), fresh->stored_length)) return false;
    QPDFObjectHandle stream = pdf.getObjectByObjGen(id);
    if (!stream.isStream()) return false;
    replace_with_jpeg(stream, fresh->jpeg, fresh->size);
    return true;
}

}  // namespace

// Ids are collected first and sorted, so images are processed in object-number order. If listing
// the objects throws, nothing is replaced and 0 is returned.
std::uint32_t recompress_images(QPDF& pdf, const LevelSettings& settings) {
    std::vector<QPDFObjGen> ids;
    try {
        for (QPDFObjectHandle& object : pdf.getAllObjects()) ids.push_back(object.getObjGen());
    } catch (...) {
        return 0;
    }
    std::sort(ids.begin(), ids.end());
    std::uint32_t replaced = 0;
    for (const QPDFObjGen& id : ids) {
        try {
            if (recompress_image(pdf, id, settings)) ++replaced;
        } catch (...) {
            // One image's failure never touches the others or the job.
        }
    }
    return replaced;
}

}  // namespace vellomar::compress
