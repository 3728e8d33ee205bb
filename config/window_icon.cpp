/*
 * Decodes the icon linked into the executable through a gdk-pixbuf loader into tightly packed
 * 8-bit RGBA rows; any failure gives no icon, never an error.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "build_app_context.hpp"
#include "config/embedded_icon.hpp"

namespace vellomar::config {

std::optional<shell::RgbaImage> decode_icon(std::span<const std::uint8_t> encoded) {
    if (encoded.empty()) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool fed = gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // The pixbuf is taken only when both writing and closing succeeded; the loader owns it, so
    // only the loader is released at the end.
    GdkPixbuf* decoded = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<shell::RgbaImage> out;
    // Any pixbuf other than 8-bit RGB yields no icon.
    if (decoded && gdk_pixbuf_get_bits_per_sample(decoded) == 8 &&
        gdk_pixbuf_get_colorspace(decoded) == GDK_COLORSPACE_RGB) {
        // Normalise to 4 channels, so a PNG without alpha comes out opaque.
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
        if (rgba) {
            shell::RgbaImage img;
            img.width = gdk_pixbuf_get_width(rgba);
            img.height = gdk_pixbuf_get_height(rgba);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guint8* px = gdk_pixbuf_read_pixels(rgba);
            img.pixels.reserve(static_cast<std::size_t>(img.width) * img.height * 4);
            // Rows are copied without the stride's padding: width 3 gives 12 bytes per row even
            // when the stride is 16.
            for (int y = 0; y < img.height; ++y)
                img.pixels.insert(img.pixels.end(), px + y * stride, px + y * stride + img.width * 4);
            out = std::move(img);
            g_object_unref(rgba);
        }
    }
    g_object_unref(loader);
    return out;
}

std::optional<shell::RgbaImage> load_default_window_icon() {
    return decode_icon(embedded_window_icon());
}

}  // namespace vellomar::config
