/*
 * Program entry point; all work is handed to vellomar::host::run.
 */
#include "host.hpp"

int main() {
    vellomar::host::run();
}
