// halvet [file]: runs a scripted multimedia game. Without a file the configuration is the executable's
// title + ".xml" beside it; a name ending in "xml" is a configuration document; any other file is a
// compiled image or Quorvel source. "halvet --compile SOURCE [IMAGE]" writes the compiled image of a
// source; "halvet --help" prints the usage.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/HalvetApp.h"
#include "platform/CodePage.h"
#include "platform/File.h"

namespace {

void Print(platform::FileHandle to, const char* text) { platform::WriteFile(to, text, std::strlen(text)); }

// An argument in code page 932 on the C library's heap (freed with free): nothing on the program's
// heaps may outlive the leak reports at the end of the run.
char* AnsiArgument(const char* utf8) {
  const std::string ansi = platform::Utf8ToAnsi(utf8);
  char* copy = static_cast<char*>(std::malloc(ansi.size() + 1));
  if (copy != nullptr) std::memcpy(copy, ansi.c_str(), ansi.size() + 1);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Print(platform::GetStandardOutput(), HalvetUsage());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--compile") == 0) {
    if (argc < 3 || argc > 4 || argv[2][0] == '\0') {
      Print(platform::GetStandardError(), HalvetUsage());
      return 1;
    }
    char* source = AnsiArgument(argv[2]);
    char* image = argc == 4 ? AnsiArgument(argv[3]) : nullptr;
    int32_t status = source != nullptr && (argc == 3 || image != nullptr) ? HalvetCompileMain(source, image) : 1;
    std::free(source);
    std::free(image);
    return status;
  }
  char* commandLine = MakeCommandLine(argc, argv);
  if (commandLine == nullptr) return 1;
  int32_t status = HalvetMain(platform::GetExecutableModule(), commandLine);
  std::free(commandLine);
  return status;
}
