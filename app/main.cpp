// halvet [file]: runs a scripted multimedia game. Without a file the configuration is the executable's
// title + ".xml" beside it; a name ending in "xml" is a configuration document; any other file is a
// compiled image or Quorvel source.
#include <cstdlib>

#include "app/HalvetApp.h"

int main(int argc, char** argv) {
  char* commandLine = MakeCommandLine(argc, argv);
  if (commandLine == nullptr) return 1;
  int32_t status = HalvetMain(platform::GetExecutableModule(), commandLine);
  std::free(commandLine);
  return status;
}
