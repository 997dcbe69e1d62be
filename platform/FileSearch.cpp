// Folder search with Windows wildcards.
//
// Matching works on characters (a double-byte character is one) without regard to the case of ASCII
// and full-width Latin letters. Before matching, the pattern is read the way the Windows directory
// search reads it:
// - "?" matches one character other than "."; at a "." or at the end of the name a run of "?" also
//   matches nothing, so "???" matches names of one to three characters;
// - "*" followed by "." matches any characters up to, but not past, the last "." of the name;
//   any other "*" matches any characters;
// - "." followed by "*", "?" or the end of the pattern matches a "." or the end of the name, so "*.*"
//   matches every name (with or without a dot) and "*." matches the names without an extension;
// - every other character matches itself.
// Results are sorted by name (folded case, then bytes) so that every run lists them in one order.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/PathInternal.h"

namespace platform {

namespace {

enum : uint32_t { kAny = 0x10000, kAnyBeforeLastDot, kOneOrNone, kDotOrEnd };

// The characters of a code page 932 text: a byte, or lead * 256 + trail.
std::vector<uint32_t> Characters(const char* text) {
  std::vector<uint32_t> out;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; s[i] != 0; ++i) {
    if (IsDBCSLeadByte(s[i]) && s[i + 1] != 0) {
      out.push_back(static_cast<uint32_t>(s[i] << 8 | s[i + 1]));
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

uint32_t Fold(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 0x8281 && c <= 0x829A) return c - 0x8281 + 0x8260;  // full-width a-z
  return c;
}

std::vector<uint32_t> CompilePattern(const char* pattern) {
  std::vector<uint32_t> chars = Characters(pattern);
  std::vector<uint32_t> out(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const uint32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
    switch (chars[i]) {
      case '?': out[i] = kOneOrNone; break;
      case '*': out[i] = next == '.' ? kAnyBeforeLastDot : kAny; break;
      case '.': out[i] = (next == '*' || next == '?' || next == 0) ? uint32_t{kDotOrEnd} : uint32_t{'.'}; break;
      default: out[i] = Fold(chars[i]);
    }
  }
  return out;
}

// Runs the pattern as a set of states over the name, one character at a time.
bool Match(const std::vector<uint32_t>& p, const std::vector<uint32_t>& name) {
  const size_t m = p.size(), n = name.size();
  size_t lastDot = n;
  for (size_t j = 0; j < n; ++j)
    if (name[j] == '.') lastDot = j;
  std::vector<char> states(m + 1, 0), next(m + 1, 0);
  states[0] = 1;
  for (size_t j = 0;; ++j) {
    const bool atEnd = j == n;
    const uint32_t c = atEnd ? 0 : Fold(name[j]);
    // Steps that consume nothing; they only lead forward, so one pass in order suffices.
    for (size_t i = 0; i < m; ++i) {
      if (!states[i]) continue;
      if (p[i] == kAny || p[i] == kAnyBeforeLastDot) {
        states[i + 1] = 1;
      } else if (p[i] == kOneOrNone && (atEnd || c == '.')) {
        size_t k = i;
        while (k < m && p[k] == kOneOrNone) ++k;
        states[k] = 1;
      } else if (p[i] == kDotOrEnd && atEnd) {
        states[i + 1] = 1;
      }
    }
    if (atEnd) return states[m] != 0;
    std::fill(next.begin(), next.end(), 0);
    bool alive = false;
    for (size_t i = 0; i < m; ++i) {
      if (!states[i]) continue;
      size_t to = m + 1;
      switch (p[i]) {
        case kAny: to = i; break;
        case kAnyBeforeLastDot: if (j != lastDot) to = i; break;
        case kOneOrNone: if (c != '.') to = i + 1; break;
        case kDotOrEnd: if (c == '.') to = i + 1; break;
        default: if (p[i] == c) to = i + 1;
      }
      if (to <= m) next[to] = alive = true;
    }
    if (!alive) return false;
    states.swap(next);
  }
}

bool NameLess(const FindData& a, const FindData& b) {
  const std::vector<uint32_t> x = Characters(a.name.c_str()), y = Characters(b.name.c_str());
  const bool folded = std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                                   [](uint32_t l, uint32_t r) { return Fold(l) < Fold(r); });
  if (folded) return true;
  if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(),
                                   [](uint32_t l, uint32_t r) { return Fold(l) < Fold(r); }))
    return false;
  return a.name < b.name;
}

}  // namespace

bool MatchWildcard(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  return Match(CompilePattern(pattern), Characters(name));
}

FileSearch::~FileSearch() { Close(); }

void FileSearch::Close() {
  found_.clear();
  next_ = 0;
}

bool FileSearch::First(const char* pattern, FindData* out) {
  Close();
  if (pattern == nullptr || *pattern == 0) return false;
  const std::string given(pattern);
  // Folder part and name pattern; a drive without a separator ("C:*.txt") is a folder part too.
  std::string folder(1, '.'), leaf(given);
  const size_t separator = LastSeparator(given);
  if (separator != std::string::npos) {
    folder = given.substr(0, separator + 1);
    leaf = given.substr(separator + 1);
  } else if (given.size() >= 2 && given[1] == ':' && ((given[0] | 0x20) >= 'a' && (given[0] | 0x20) <= 'z')) {
    folder = given.substr(0, 2);
    leaf = given.substr(2);
  }
  if (leaf.empty()) return false;
  const std::string path = ResolvePath(folder.c_str());
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  const std::vector<uint32_t> compiled = CompilePattern(leaf.c_str());
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool unrepresentable = false;
    FindData data;
    data.name = Utf8ToAnsi(entry->d_name, &unrepresentable);
    if (unrepresentable || !Match(compiled, Characters(data.name.c_str()))) continue;
    const std::string full = (path == "/" ? path : path + "/") + entry->d_name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
    data.attributes = AttributesOf(st, entry->d_name);
    data.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    data.lastWrite = ToFileTime(st.st_mtim);
    found_.push_back(std::move(data));
  }
  closedir(dir);
  std::sort(found_.begin(), found_.end(), NameLess);
  return Next(out);
}

bool FileSearch::Next(FindData* out) {
  if (next_ >= found_.size()) return false;
  if (out != nullptr) *out = found_[next_];
  ++next_;
  return true;
}

}  // namespace platform
