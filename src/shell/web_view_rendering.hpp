#pragma once
// How the web view draws, decided once at start from the machine's OpenGL.
//
// WebKitGTK composites the page and paints its layers through OpenGL. With a
// GPU driver that work leaves the CPU; with a software rasteriser (Mesa's
// llvmpipe, as under Xvfb or on a machine without a usable GPU driver) the
// same work runs on the CPU, on a pool of threads of its own, beside the
// page's script: it took most of the web process's CPU while pages render and
// held animation frames for seconds. Such a machine gets the web view without
// accelerated compositing, which paints the page directly on the CPU.
//
// WebKit's own variables still decide when a user sets them:
// WEBKIT_DISABLE_COMPOSITING_MODE=1 turns compositing off (WebKit applies it
// whatever we choose), and WEBKIT_FORCE_COMPOSITING_MODE=1 keeps it on even on
// a software rasteriser (we then leave WebKit's default alone).

#include <optional>
#include <string>
#include <string_view>

namespace vellomar::shell {

struct WebViewRendering {
    bool accelerated_compositing = true;  // false: hardware acceleration policy "never", no 2D canvas acceleration
    std::string reason;                   // for the log line at start
};

// Mesa's and other software rasterisers by the GL_RENDERER text they report.
bool is_software_renderer(std::string_view gl_renderer);

// `gl_renderer`: the renderer of the display's OpenGL, absent when none could
// be made (then WebKit cannot accelerate either). `force_compositing`: the
// value of WEBKIT_FORCE_COMPOSITING_MODE, absent when unset.
WebViewRendering choose_web_view_rendering(const std::optional<std::string>& gl_renderer,
                                           const std::optional<std::string>& force_compositing);

}  // namespace vellomar::shell
