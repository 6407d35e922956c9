// Returns a fixed 42 under an unmangled, exported name that dlsym can find.
extern "C" __attribute__((visibility("default"))) int OsTestLibraryAnswer() {
  return 42;
}
