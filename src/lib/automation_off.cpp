#include "shell/app.hpp"

// The shipped application: no WebDriver session can take it over.
bool vellomar::shell::automation_allowed() {
    return false;
}
