#include "gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstring>

namespace vellomar::shell {

namespace {

bool has_extension(const char* list, const char* name) {
    // Extension lists are names separated by spaces; a name may be the start of a longer one.
    const std::size_t length = std::strlen(name);
    for (const char* at = list; at && (at = std::strstr(at, name)); at += length)
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

// The EGL display of the GDK display's window system. eglGetPlatformDisplayEXT
// when EGL offers it (epoxy would abort on an entry point EGL lacks), else
// eglGetDisplay, which guesses the platform from the native display.
EGLDisplay egl_display_for(GdkDisplay* display) {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const bool platforms = has_extension(client, "EGL_EXT_platform_base");
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        if (platforms && has_extension(client, "EGL_EXT_platform_x11"))
            return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, x, nullptr);
        return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
    }
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        wl_display* wayland = gdk_wayland_display_get_wl_display(display);
        if (platforms && has_extension(client, "EGL_EXT_platform_wayland"))
            return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_EXT, wayland, nullptr);
        return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(wayland));
    }
#endif
    return EGL_NO_DISPLAY;
}

}  // namespace

std::optional<std::string> display_gl_renderer(GdkDisplay* display) {
    if (!display || !epoxy_has_egl()) return std::nullopt;
    EGLDisplay egl = egl_display_for(display);
    EGLint major = 0, minor = 0;
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor)) return std::nullopt;
    // The display is not terminated: EGL keeps one per native display, and
    // GTK and WebKit go on using the same one.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(egl, config_attributes, &config, 1, &configs) || configs < 1) return std::nullopt;
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) return std::nullopt;
    EGLSurface surface = EGL_NO_SURFACE;
    if (!has_extension(eglQueryString(egl, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(egl, config, size);
    }
    std::optional<std::string> renderer;
    if (eglMakeCurrent(egl, surface, surface, context)) {
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
        eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
    eglDestroyContext(egl, context);
    return renderer;
}

}  // namespace vellomar::shell
