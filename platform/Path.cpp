// Names: from the system's notation (code page 932, "\" or "/", drive letters) to the names on a
// case-sensitive disk, and back.
//
// Look-up of an existing component: the exact spelling first; else the entries of that folder whose
// names are equal once ASCII letters and full-width Latin letters are folded to upper case. When
// several entries differ only in case, the one first in byte order (strcmp) is taken, so the choice does
// not depend on the order in which the disk lists them. From the first component that does not exist
// on, the name keeps the given spelling.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/PathInternal.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits a UTF-8 name at "\" and "/" into components, dropping empty ones and "."; ".." removes the
// component before it (never past the root). UTF-8 holds no separator byte inside a character.
void AppendComponents(const std::string& name, size_t from, std::vector<std::string>* parts, size_t* exact) {
  size_t i = from;
  while (i < name.size()) {
    while (i < name.size() && IsSeparator(name[i])) ++i;
    size_t end = i;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (end > i) {
      std::string_view part(name.data() + i, end - i);
      if (part == "..") {
        if (!parts->empty()) parts->pop_back();
        if (*exact > parts->size()) *exact = parts->size();
      } else if (part != ".") {
        parts->emplace_back(part);
      }
    }
    i = end;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Whether two UTF-8 names of the same length are equal once ASCII and full-width Latin letters are
// folded to upper case.
bool EqualFolded(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x == y) continue;
    if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 'a' + 'A');
    if (x == y) continue;
    // Full-width letters: EF BC A1-BA (A-Z) and EF BD 81-9A (a-z) differ in their last two bytes.
    if (i < 1 || i + 1 >= length || static_cast<uint8_t>(a[i - 1]) != 0xEF || static_cast<uint8_t>(b[i - 1]) != 0xEF)
      return false;
    const uint8_t x2 = static_cast<uint8_t>(a[i + 1]), y2 = static_cast<uint8_t>(b[i + 1]);
    auto letter = [](uint8_t second, uint8_t third) -> int {
      if (second == 0xBC && third >= 0xA1 && third <= 0xBA) return third - 0xA1;
      if (second == 0xBD && third >= 0x81 && third <= 0x9A) return third - 0x81;
      return -1;
    };
    const int l = letter(x, x2);
    if (l < 0 || l != letter(y, y2)) return false;
    ++i;
  }
  return true;
}

// The entry of folder that matches name without regard to case (see above), or empty.
std::string FindFolded(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string best;
  while (dirent* entry = readdir(dir)) {
    const char* candidate = entry->d_name;
    if (std::strlen(candidate) != name.size()) continue;  // folding keeps the length
    if (!EqualFolded(candidate, name.data(), name.size())) continue;
    if (best.empty() || std::strcmp(candidate, best.c_str()) < 0) best = candidate;
  }
  closedir(dir);
  return best;
}

std::string CurrentFolderUtf8() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ResolveUtf8Path(const std::string& name) {
  if (name.empty()) return std::string();
  std::vector<std::string> parts;
  size_t exact = 0;  // leading parts known to be spelled as on disk
  size_t from = 0;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') {
    from = 2;  // a drive stands for the root
  } else if (!IsSeparator(name[0])) {
    AppendComponents(CurrentFolderUtf8(), 0, &parts, &exact);
    exact = parts.size();
  }
  AppendComponents(name, from, &parts, &exact);

  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  if (path.empty()) return "/";
  if (exact == parts.size() || Exists(path)) return path;

  path.clear();
  bool resolving = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string folder = path.empty() ? "/" : path;
    std::string part = parts[i];
    if (resolving && i >= exact && !Exists(path + "/" + part)) {
      std::string found = FindFolded(folder, part);
      if (found.empty()) {
        resolving = false;
      } else {
        part = found;
      }
    }
    path += "/" + part;
  }
  return path;
}

std::string ResolvePath(const char* name) {
  if (name == nullptr || *name == 0) return std::string();
  return ResolveUtf8Path(AnsiToUtf8(name));
}

std::string DiskPathToAnsi(const std::string& utf8, bool* unrepresentable) {
  std::string ansi = Utf8ToAnsi(utf8, unrepresentable);
  // '/' is never a trail byte of code page 932, so a plain byte replacement is safe.
  for (char& c : ansi)
    if (c == '/') c = '\\';
  return ansi;
}

size_t LastSeparator(const std::string& ansi) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < ansi.size(); ++i) {
    if (IsDBCSLeadByte(static_cast<uint8_t>(ansi[i])) && i + 1 < ansi.size()) {
      ++i;
    } else if (IsSeparator(ansi[i])) {
      last = i;
    }
  }
  return last;
}

std::string GetCurrentDirectory() { return DiskPathToAnsi(CurrentFolderUtf8(), nullptr); }

bool SetCurrentDirectory(const char* name) {
  const std::string path = ResolvePath(name);
  return !path.empty() && chdir(path.c_str()) == 0;
}

std::string GetFullPathName(const char* name, size_t* fileNameOffset) {
  if (fileNameOffset != nullptr) *fileNameOffset = 0;
  if (name == nullptr || *name == 0) return std::string();
  const std::string given(name);
  std::string prefix;  // "" for the root, "X:" for a drive
  std::vector<std::string> parts;
  size_t from = 0;
  if (given.size() >= 2 && IsAsciiLetter(given[0]) && given[1] == ':') {
    prefix = given.substr(0, 2);
    from = 2;
  } else if (!IsSeparator(given[0])) {
    const std::string current = GetCurrentDirectory();
    // The current folder is absolute in "\" notation; split it the same way.
    for (size_t i = 0; i < current.size();) {
      while (i < current.size() && current[i] == '\\') ++i;
      size_t end = i;
      while (end < current.size() && current[end] != '\\')
        end += IsDBCSLeadByte(static_cast<uint8_t>(current[end])) && end + 1 < current.size() ? 2 : 1;
      if (end > i) parts.push_back(current.substr(i, end - i));
      i = end;
    }
  }
  // The given components, a double-byte character never taken for a separator.
  bool trailingSeparator = false;
  for (size_t i = from; i < given.size();) {
    while (i < given.size() && IsSeparator(given[i])) ++i;
    size_t end = i;
    while (end < given.size() && !IsSeparator(given[end]))
      end += IsDBCSLeadByte(static_cast<uint8_t>(given[end])) && end + 1 < given.size() ? 2 : 1;
    if (end > i) {
      const std::string part = given.substr(i, end - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.push_back(part);
      }
      trailingSeparator = false;
    }
    if (end < given.size()) trailingSeparator = true;
    i = end;
  }
  std::string full = prefix;
  for (const std::string& part : parts) full += "\\" + part;
  if (parts.empty() || trailingSeparator) full += "\\";
  if (fileNameOffset != nullptr) *fileNameOffset = LastSeparator(full) + 1;
  return full;
}

std::string ExecutablePathUtf8() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetExecutablePath() { return DiskPathToAnsi(ExecutablePathUtf8(), nullptr); }

std::string GetExecutableDirectory() {
  std::string path = GetExecutablePath();
  const size_t last = LastSeparator(path);
  if (last == std::string::npos) return std::string();
  return last == 0 ? std::string("\\") : path.substr(0, last);
}

}  // namespace platform
