// A library that a test plug-in finds beside itself through RUNPATH $ORIGIN.
extern "C" __attribute__((visibility("default"))) int InstallCompanionAnswer() { return 42; }
