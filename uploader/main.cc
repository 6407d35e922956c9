// Dravik, the crash and log uploader.
#include <string>
#include <vector>

#include "uploader/app/main_application.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return app::RunDravik(arguments);
}
