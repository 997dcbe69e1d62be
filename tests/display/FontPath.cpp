// Gives the X server a font path for the test run: SDL's message box draws with core X fonts, which a
// bare virtual server lacks. The path lists the TrueType files named on the command line (in a
// folder made for it, with its fonts.dir), then the server's built-in fonts. A server forgets its font
// path when its last client leaves, so this client stays connected until its standard input closes.
//   font_path <folder> <font.ttf>...
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string folder = argv[1];
  std::vector<std::string> lines;
  for (int i = 2; i < argc; ++i) {
    const std::string source = argv[i];
    const std::string name = "font" + std::to_string(i) + ".ttf";
    unlink((folder + "/" + name).c_str());
    if (symlink(source.c_str(), (folder + "/" + name).c_str()) != 0) return 3;
    // Scalable in both encodings that the message box asks for.
    lines.push_back(name + " -misc-test" + std::to_string(i) + "-medium-r-normal--0-0-0-0-p-0-iso10646-1");
    lines.push_back(name + " -misc-test" + std::to_string(i) + "-medium-r-normal--0-0-0-0-p-0-iso8859-1");
  }
  FILE* dir = std::fopen((folder + "/fonts.dir").c_str(), "w");
  if (dir == nullptr) return 3;
  std::fprintf(dir, "%zu\n", lines.size());
  for (const std::string& line : lines) std::fprintf(dir, "%s\n", line.c_str());
  std::fclose(dir);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 4;
  char* path[2] = {const_cast<char*>(folder.c_str()), const_cast<char*>("built-ins")};
  XSetFontPath(display, path, 2);
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}
