// A loadable library that needs its companion at load time.
extern "C" int InstallCompanionAnswer();

extern "C" __attribute__((visibility("default"))) int InstallCompanionUserAnswer() {
  return InstallCompanionAnswer();
}
