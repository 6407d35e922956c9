// An installer plug-in is its static library linked whole; this file gives the shared object a
// source of its own.
