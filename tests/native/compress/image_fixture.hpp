#pragma once
// Image streams made in code for the image pass's tests, and a reader of the
// segments of the JPEG files the encoder writes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace vellomar::compress::testing {

using Bytes8 = std::vector<std::uint8_t>;

inline std::shared_ptr<QPDF> empty_document() {
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    pdf->setSuppressWarnings(true);
    return pdf;
}

// An indirect stream holding `data` as stored, with the dictionary `dict`
// (PDF syntax; may refer to objects of `pdf`).
inline QPDFObjectHandle add_stream(QPDF& pdf, const std::string& dict, const Bytes8& data) {
    QPDFObjectHandle stream = pdf.newStream(std::string(data.begin(), data.end()));
    // The parsed dictionary as it stands: copying key by key would drop the
    // keys whose value is null or a reference to a missing object.
    QPDFObjectHandle parsed = QPDFObjectHandle::parse(&pdf, dict);
    parsed.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    stream.replaceDict(parsed);
    return stream;
}

inline std::string ref(QPDFObjectHandle object) {
    return object.getObjGen().unparse(' ') + " R";
}

inline Bytes8 deflate(const Bytes8& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes8 out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
}

inline Bytes8 stored_bytes(QPDFObjectHandle stream) {
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    return Bytes8(raw->getBuffer(), raw->getBuffer() + raw->getSize());
}

// A smooth picture (gradients and a soft disc) that JPEG compresses well.
inline Bytes8 smooth_pixels(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
    Bytes8 out(static_cast<std::size_t>(width) * height * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            const bool disc = dx * dx + dy * dy < (width * width) / 9.0;
            for (std::uint8_t c = 0; c < channels; ++c) {
                const unsigned v = (x * 255 / width + y * 97 / height + c * 60 + (disc ? 80 : 0)) % 256;
                out[(static_cast<std::size_t>(y) * width + x) * channels + c] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return out;
}

struct JpegSegment {
    std::uint8_t marker = 0;
    Bytes8 body;  // after the length field
};

// The marker segments up to and including SOS, then the markers found in the
// entropy-coded data (restart markers, EOI).
struct JpegLayout {
    std::vector<JpegSegment> header;
    std::vector<std::uint8_t> data_markers;
};

inline JpegLayout read_jpeg_layout(const Bytes8& jpeg) {
    JpegLayout layout;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::runtime_error("no SOI");
    layout.header.push_back({0xD8, {}});
    std::size_t p = 2;
    while (true) {
        if (p + 4 > jpeg.size() || jpeg[p] != 0xFF) throw std::runtime_error("bad segment");
        const std::uint8_t marker = jpeg[p + 1];
        const std::size_t len = (static_cast<std::size_t>(jpeg[p + 2]) << 8) | jpeg[p + 3];
        layout.header.push_back({marker, Bytes8(jpeg.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                                jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + len))});
        p += 2 + len;
        if (marker == 0xDA) break;
    }
    for (; p + 1 < jpeg.size(); ++p) {
        if (jpeg[p] == 0xFF && jpeg[p + 1] != 0x00) layout.data_markers.push_back(jpeg[p + 1]);
    }
    return layout;
}

}  // namespace vellomar::compress::testing
