#pragma once
// Files dragged onto the web view from other applications. WebKit's own drop
// handling gives the page no file paths, so the shell takes over external
// drags and tells the page through events with the full local paths.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace vellomar::shell {

using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

// Event names sent through `emit`. Payloads: enter {paths, position},
// over {position}, drop {paths, position}, leave {}. `position` is {x, y} in
// the web view's coordinates (logical pixels); `paths` are full local paths.
inline constexpr std::string_view drag_enter_event = "drag-enter";
inline constexpr std::string_view drag_over_event = "drag-over";
inline constexpr std::string_view drag_drop_event = "drag-drop";
inline constexpr std::string_view drag_leave_event = "drag-leave";

// Connects the view's drag signals; call once per view, on the main thread.
// Drags that start inside the application are left to WebKit.
void attach_drag_drop(WebKitWebView* view, EventEmitter emit);

// The local paths named by a text/uri-list, in order: comments, non-file
// URIs, remote hosts and names that are not valid UTF-8 are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace vellomar::shell
