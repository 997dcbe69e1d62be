// Test support for everything that draws text: fontconfig reads a configuration of its own that lists
// only the IPA faces, so which face a name finds and what it measures do not depend on the machine.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

// Call before the first font is made; later calls do nothing.
inline void UseTestFontConfig() {
  static const bool done = [] {
    std::string folder = "/tmp/halvet-fonts-" + std::to_string(getuid());
    std::filesystem::create_directories(folder + "/cache");
    // Written beside its place and renamed over it: test processes running at once read it whole.
    std::string path = folder + "/fonts.conf";
    std::string written = path + "." + std::to_string(getpid());
    FILE* f = std::fopen(written.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f,
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                 "  <dir>/usr/share/fonts/opentype/ipafont-gothic</dir>\n"
                 "  <dir>/usr/share/fonts/opentype/ipafont-mincho</dir>\n"
                 "  <cachedir>%s/cache</cachedir>\n</fontconfig>\n",
                 folder.c_str());
    std::fclose(f);
    std::error_code ignored;
    std::filesystem::rename(written, path, ignored);
    setenv("FONTCONFIG_FILE", path.c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace testsupport
