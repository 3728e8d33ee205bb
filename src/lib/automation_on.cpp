#include "shell/app.hpp"

// The test build: WebDriver may drive the window (tests/e2e).
bool vellomar::shell::automation_allowed() {
    return true;
}
