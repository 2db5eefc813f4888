// A shared object without the archive library's exports, for loading tests.
extern "C" __attribute__((visibility("default"))) int PlainLibraryAnswer() {
    return 42;
}
