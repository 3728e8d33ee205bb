/*
 * Checks that renderer strings are sorted into software rasterisers and GPU drivers, and that
 * choose_web_view_rendering turns accelerated compositing on only for a GPU renderer unless its
 * second argument, a forcing variable, holds a value other than "0".
 */
#include "shell/web_view_rendering.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellomar::shell {
namespace {

struct RendererCase {
    const char* renderer;
    bool software;
};

TEST(WebViewRendering, TellsSoftwareRasterisersFromGpuDrivers) {
    // Matching ignores case, as "LLVMPIPE" shows, while a GPU driver string that merely mentions
    // LLVM, or a virgl string naming a GPU, stays false, and an empty string is not software.
    const RendererCase cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Google SwiftShader", true},
        {"LLVMPIPE", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
        {"", false},
    };
    // Streaming the renderer string names the failing case.
    for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(WebViewRendering, CompositesOnlyWhereTheGpuDoesTheWork) {
    EXPECT_FALSE(choose_web_view_rendering(std::string("llvmpipe (LLVM 15.0.6, 256 bits)"), std::nullopt)
                     .accelerated_compositing);
    // With no renderer known and nothing forced, compositing stays off.
    EXPECT_FALSE(choose_web_view_rendering(std::nullopt, std::nullopt).accelerated_compositing);
    EXPECT_TRUE(
        choose_web_view_rendering(std::string("Mesa Intel(R) UHD Graphics 620"), std::nullopt).accelerated_compositing);
}

TEST(WebViewRendering, WebKitsForceVariableKeepsCompositingOn) {
    EXPECT_TRUE(choose_web_view_rendering(std::string("llvmpipe"), std::string("1")).accelerated_compositing);
    EXPECT_TRUE(choose_web_view_rendering(std::nullopt, std::string("yes")).accelerated_compositing);
    // WebKit reads "0" as unset.
    EXPECT_FALSE(choose_web_view_rendering(std::string("llvmpipe"), std::string("0")).accelerated_compositing);
}

}  // namespace
}  // namespace vellomar::shell
