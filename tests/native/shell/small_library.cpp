// A small shared library of this machine, for the updater's tests: what an
// update's web-process extension must at least be.
extern "C" int vellomar_small_library() {
    return 1;
}
