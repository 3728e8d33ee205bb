#pragma once
// The message that carries one page call from the web process to the UI
// process, and its answer back: shared by both sides so they agree.
//
//   call:   "vellomar.page-call" (text, main frame?, frame URI)
//   answer: (ok, payload)  payload: compact JSON of the result, or the error text

#include <glib.h>

#include <string>

#include "bridge.hpp"

namespace vellomar::shell {

inline constexpr const char* page_call_message_name = "vellomar.page-call";

struct PageCallMessage {
    std::string text;
    CallingFrame frame;
};

struct PageCallAnswer {
    bool ok = false;
    std::string payload;
};

// Floating GVariants, for webkit_user_message_new.
GVariant* page_call_parameters(const std::string& text, const CallingFrame& frame);
GVariant* page_call_answer(bool ok, const std::string& payload);

// Null or malformed parameters read as a call from no frame with no text, and
// as an error answer.
PageCallMessage read_page_call(GVariant* parameters);
PageCallAnswer read_page_call_answer(GVariant* parameters);

}  // namespace vellomar::shell
