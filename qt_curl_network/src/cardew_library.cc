// libCardew.so is cardew_core linked whole; this file only gives the shared object a source of
// its own.
