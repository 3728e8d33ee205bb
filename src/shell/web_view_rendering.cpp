/*
 * Decides whether the web view composites with the GPU. A forcing variable wins; otherwise, no
 * OpenGL or a software rasteriser turns compositing off. Each answer carries its reason as text.
 */
#include "web_view_rendering.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vellomar::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Taking each char as unsigned char keeps std::tolower defined for bytes above 127; only ASCII
    // letters change.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// WebKit's reading of its variables: set and not "0".
bool variable_on(const std::optional<std::string>& value) {
    return value && *value != "0";
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
    // These are matched as lowercase substrings anywhere in the renderer text, so "LLVMpipe" or
    // "SwiftShader Device" both count as software.
    static constexpr std::array<std::string_view, 5> software = {"llvmpipe", "softpipe", "swrast",
                                                                 "software rasterizer", "swiftshader"};
    const std::string renderer = lower(gl_renderer);
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view name) { return renderer.find(name) != std::string::npos; });
}

WebViewRendering choose_web_view_rendering(const std::optional<std::string>& gl_renderer,
                                           const std::optional<std::string>& force_compositing) {
    if (variable_on(force_compositing)) return {true, "WEBKIT_FORCE_COMPOSITING_MODE is set"};
    if (!gl_renderer) return {false, "no OpenGL on this display"};
    if (is_software_renderer(*gl_renderer)) return {false, "OpenGL is a software rasteriser (" + *gl_renderer + ")"};
    return {true, "OpenGL renderer " + *gl_renderer};
}

}  // namespace vellomar::shell
