#pragma once
// The renderer text (GL_RENDERER) of the OpenGL ES that EGL gives on a GDK
// display: what WebKit's compositor would draw with.

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace vellomar::shell {

// Absent when the display has no EGL or no context can be made on it.
std::optional<std::string> display_gl_renderer(GdkDisplay* display);

}  // namespace vellomar::shell
