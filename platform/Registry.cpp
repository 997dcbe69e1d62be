// The registry store: an in-memory copy of the store file, reread when the file changes and written
// back whole (temporary file, then rename) on every change. Changes are made on a copy that replaces
// the cached store only once the file holds it.
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/CodePage.h"
#include "platform/PathInternal.h"
#include "platform/SystemAllocator.h"

namespace platform {
namespace {

// The cache outlives every call, so its strings and tables, and the temporaries that fill them, use
// the platform's own memory.
using String = SystemString;

// Serves keys and typed values through handles, backed by one text file. Apart from closing, each
// call on a key takes the single mutex, lets Refresh bring the cache up to date and turns its
// handle into a folded path with Resolve. Reads then look that path up in the cached store, while
// writes hand a lambda to Change. Handles hold paths and not pointers into the store, so they stay
// usable when the store is reread. The helpers that take the state do no locking and rely on the
// caller holding the mutex.
constexpr char kHeader[] = "halvet registry 1";
constexpr uint64_t kLargestStoreFile = 64u << 20;
// Handles and roots share one number space and Resolve tests the root range first, so the counter
// has to start above 0x80000006.
constexpr uint64_t kFirstHandle = 0x100000000ull;  // above every predefined root

// Resolve indexes this table with key - HKEY_CLASSES_ROOT, so the order must match the constants
// in the header. IsRootPath compares folded paths with these names, so they must stay in upper
// case.
const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS", "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                  "HKEY_DYN_DATA"};
constexpr char kShellFoldersKey[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kAppDataName[] = "AppData";

// The name keeps the case it was set with; lookups go through the folded name that is the map key.
// The data is raw bytes and may contain zeros.
struct Value {
  String name;
  uint32_t type = REG_NONE;
  String data;
};
struct Key {
  String path;                     // as first written: root name, then "\name" per level
  SystemMap<String, Value> values;  // by folded name
};
using Store = SystemMap<String, Key>;  // by folded path

// An open key is remembered by its path. Each use looks the path up again, so a handle whose key
// was deleted starts working again if a key with the same path is created.
struct OpenKey {
  String folded;
  String path;
};

// Two equal signatures are taken to mean an unchanged file. A file replaced by rename normally
// shows up as another inode, one edited in place by its size or modification time.
struct FileSignature {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileSignature&) const = default;
};

// The mutex guards all the other fields. The path, signature and corrupt flag describe the file
// that the cached store was read from, so they have to change together with it.
struct State : SystemAllocated {
  std::mutex lock;
  bool loaded = false;
  String path;
  FileSignature signature;
  bool corrupt = false;
  String reportedPath;  // the corrupt file last reported, as it was then
  FileSignature reportedSignature;
  Store store;
  SystemMap<uint64_t, OpenKey> open;
  uint64_t nextHandle = kFirstHandle;
};

// Never destroyed: open keys and the cache live as long as the process.
State& TheState() {
  static State* state = new State;
  return *state;
}

// ASCII letters folded to upper case; the trail byte of a double-byte character is kept as it is.
String Fold(const String& text) {
  String out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<uint8_t>(out[i]);
    // The second byte of a double-byte character can have the value of a lower-case letter. In
    // 0x83 0x61 the 0x61 is not an "a", and folding it would turn the name into a different one.
    if (IsDBCSLeadByte(c) && i + 1 < out.size()) {
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      out[i] = char(c - 'a' + 'A');
    }
  }
  return out;
}

// The names of a path split at "\" (never a trail byte); empty names are dropped.
SystemVector<String> SplitPath(const char* text) {
  SystemVector<String> parts;
  if (text == nullptr) return parts;
  String current;
  for (size_t i = 0; text[i] != 0; ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    // Takes both bytes of a character at once, because the second may be 0x5C, the code of "\".
    // The test for zero keeps a lead byte at the very end from carrying the loop past the
    // terminator.
    if (IsDBCSLeadByte(c) && text[i + 1] != 0) {
      current += text[i];
      current += text[++i];
    } else if (c == '\\') {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it must be cleared before it collects the
      // next name.
      current.clear();
    } else {
      current += text[i];
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Takes the variable only when it holds an absolute path; otherwise the folder is built below the
// home directory, from HOME or else from the user database. The variable's value is returned as it
// stands, so callers strip trailing slashes themselves.
String EnvironmentFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  String home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != 0) {
    home = h;
  } else {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
      home = found->pw_dir;
    }
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + fallbackBelowHome;
}

String AppDataFolder() {
  String folder = EnvironmentFolder("XDG_DATA_HOME", "/.local/share");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The conversion works on std::string, while the cache uses strings with another allocator, so
  // the bytes are copied across in both directions.
  const std::string ansi = DiskPathToAnsi(std::string(folder.data(), folder.size()), nullptr);
  return String(ansi.data(), ansi.size());
}

bool IsShellFoldersKey(const String& folded) { return folded == Fold(kShellFoldersKey); }
bool IsAppDataValue(const String& keyFolded, const char* name) {
  return IsShellFoldersKey(keyFolded) && name != nullptr && Fold(name) == Fold(kAppDataName);
}

// Expects a folded path: the comparison is exact, and only an upper-case name can match.
bool IsRootPath(const String& folded) {
  for (const char* root : kRootNames)
    if (folded == root) return true;
  return false;
}

// True only for a path strictly below the prefix. The separator test keeps "A\BC" from counting as
// below "A\B", and an equal path gives false, so callers may cut the text at prefix.size() + 1.
bool HasPrefix(const String& text, const String& prefix) {
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
         text[prefix.size()] == '\\';
}

// A key can exist without an entry in the store: the roots do, and so do the Shell Folders key and
// the keys above it. With an empty store HKEY_CURRENT_USER\Software is therefore still found.
bool KeyExists(const State& s, const String& folded) {
  if (IsRootPath(folded) || s.store.count(folded) != 0) return true;
  String virtualKey = Fold(kShellFoldersKey);
  return folded == virtualKey || HasPrefix(virtualKey, folded);
}

// The names of the direct sub-keys of a key, folded.
SystemVector<String> ChildNames(const State& s, const String& folded) {
  SystemVector<String> names;
  // Cuts a path down to the one name just below the key. Seen from "A", both "A\B" and "A\B\C"
  // give "B", so names already collected are skipped.
  auto add = [&](const String& path) {
    if (!HasPrefix(path, folded)) return;
    String rest = path.substr(folded.size() + 1);
    String first = rest.substr(0, rest.find('\\'));
    for (const String& n : names)
      if (n == first) return;
    names.push_back(first);
  };
  // The map is sorted, so all paths that start with the key and a separator stand next to each
  // other, and the walk can stop at the first one that does not.
  for (auto it = s.store.lower_bound(folded + "\\"); it != s.store.end() && HasPrefix(it->first, folded); ++it)
    add(it->first);
  // The Shell Folders key may have no entry in the store, yet it must count as a child of the keys
  // above it. RegDeleteKey relies on this to refuse deleting them.
  add(Fold(kShellFoldersKey));
  return names;
}

// ---- the file ----

String Decimal(uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  return String(digits, end.ptr);
}

// Escapes the characters that give a line its structure, so a name can hold any byte: "a=b"
// becomes "a%3Db". A colon needs no escape, since Parse looks for it only after the first "=". "\"
// stays as it is, and SplitPath tells separators from second bytes once the lead bytes are
// restored.
String Escape(const String& text) {
  static const char kHex[] = "0123456789ABCDEF";
  String out;
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c >= 0x7F || c == '%' || c == '=' || c == '[' || c == ']') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const String& text, String* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end is refused, while "%41" gives "A".
      if (i + 2 >= text.size()) return false;
      int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      *out += char(high * 16 + low);
      i += 2;
    } else if (c < 0x20 || c >= 0x7F || c == '=' || c == '[' || c == ']') {
      // Escape never writes these bytes bare, so finding one means the line does not follow the
      // format.
      return false;
    } else {
      *out += char(c);
    }
  }
  return true;
}

// Writes keys in the order of their folded paths, which puts a key ahead of those below it. A
// value "Mode" of type 4 with the bytes 01 00 00 00 becomes "Mode=4:01000000".
String Serialize(const Store& store) {
  static const char kHex[] = "0123456789abcdef";
  String out = String(kHeader) + "\n";
  for (const auto& [folded, key] : store) {
    out += "[" + Escape(key.path) + "]\n";
    for (const auto& [name, value] : key.values) {
      out += Escape(value.name) + "=" + Decimal(value.type) + ":";
      for (char ch : value.data) {
        auto c = static_cast<uint8_t>(ch);
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      out += "\n";
    }
  }
  return out;
}

// Adds a key and every key above it below its root; the path's first name must be a root's.
bool AddKeyPath(Store* store, const String& path, Key** added) {
  SystemVector<String> parts = SplitPath(path.c_str());
  if (parts.empty()) return false;
  String rootFolded = Fold(parts[0]);
  if (!IsRootPath(rootFolded)) return false;
  // The root is written in its upper-case form however the caller spelled it; the names below it
  // keep their spelling.
  String display = rootFolded, folded = rootFolded;
  Key* key = nullptr;
  for (size_t i = 1; i < parts.size(); ++i) {
    display += "\\" + parts[i];
    folded += "\\" + Fold(parts[i]);
    Key& k = (*store)[folded];
    // An empty path marks an entry that the lookup has just created. An existing key keeps the
    // spelling it was first written with.
    if (k.path.empty()) k.path = display;
    key = &k;
  }
  // The path was a root alone, so the loop did not run. The root gets an entry of its own, which
  // lets it hold values.
  if (key == nullptr) {
    Key& k = (*store)[folded];
    if (k.path.empty()) k.path = display;
    key = &k;
  }
  *added = key;
  return true;
}

// Accepts the whole text or nothing: it fills a local store and moves it to the caller only at the
// end, so a failure leaves the output untouched.
bool Parse(const String& text, Store* out) {
  Store store;
  // The store cannot tell whether a key was listed before, because AddKeyPath also creates the
  // keys above. "[ROOT\A\B]" followed by "[ROOT\A]" is valid, while "[ROOT\A]" followed by
  // "[ROOT\a]" is a duplicate.
  SystemSet<String> seenKeys;
  Key* current = nullptr;
  size_t position = 0;
  bool first = true;
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    if (end == String::npos) end = text.size();
    String line = text.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') return false;
      String path;
      if (!Unescape(line.substr(1, line.size() - 2), &path)) return false;
      String normal;
      // Splitting and folding bring different spellings of a path, including doubled separators,
      // to one form before the comparison.
      for (const String& part : SplitPath(path.c_str())) normal += "\\" + Fold(part);
      if (!seenKeys.insert(normal).second) return false;  // a key given twice
      if (!AddKeyPath(&store, path, &current)) return false;
      continue;
    }
    if (current == nullptr) return false;  // a value before any key
    size_t equals = line.find('=');
    if (equals == String::npos) return false;
    size_t colon = line.find(':', equals + 1);
    if (colon == String::npos) return false;
    Value value;
    if (!Unescape(line.substr(0, equals), &value.name)) return false;
    String type = line.substr(equals + 1, colon - equals - 1);
    // The largest 32-bit value, 4294967295, has ten digits. Ten digits also fit 64 bits, so the
    // sum below cannot wrap before the range is checked.
    if (type.empty() || type.size() > 10) return false;
    uint64_t typeValue = 0;
    for (char c : type) {
      if (c < '0' || c > '9') return false;
      typeValue = typeValue * 10 + uint64_t(c - '0');
    }
    if (typeValue > 0xFFFFFFFFu) return false;
    value.type = uint32_t(typeValue);
    String hex = line.substr(colon + 1);
    // Each byte takes two digits. An empty text passes and gives a value without data.
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
      if (high < 0 || low < 0) return false;
      value.data += char(high * 16 + low);
    }
    String folded = Fold(value.name);
    if (current->values.count(folded) != 0) return false;  // a value given twice
    current->values[folded] = std::move(value);
  }
  // An empty file ends up here, so it counts as corrupt, unlike a file that does not exist.
  if (first) return false;  // no header
  *out = std::move(store);
  return true;
}

FileSignature SignatureOf(const String& path) {
  FileSignature signature;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return signature;
  signature.exists = true;
  signature.device = st.st_dev;
  signature.inode = st.st_ino;
  signature.size = st.st_size;
  signature.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return signature;
}

bool ReadWholeFile(const String& path, String* out, bool* tooLarge) {
  *tooLarge = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  String data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before it has delivered anything; that is no error, and the
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // The limit is checked on the bytes really read and before they are appended, so it also holds
    // for a file that grows after its size was taken.
    if (data.size() + size_t(n) > kLargestStoreFile) {
      *tooLarge = true;
      ::close(fd);
      return false;
    }
    data.append(buffer, size_t(n));
  }
  ::close(fd);
  *out = std::move(data);
  return true;
}

// Remembers the last file reported by path and signature, so the same file is not reported again
// when the store path moves away and comes back. A bad file that changes and is still bad is
// reported anew.
void ReportCorrupt(State& s, const char* why) {
  if (s.reportedPath == s.path && s.reportedSignature == s.signature) return;
  s.reportedPath = s.path;
  s.reportedSignature = s.signature;
  std::fprintf(stderr, "halvet: the registry store %s %s; it is read as empty and left as it is\n",
               s.path.c_str(), why);
}

// Rereads the store when its file (or the file's name) has changed since it was read.
void Refresh(State& s) {
  const std::string storePath = GetRegistryStorePath();
  String path(storePath.data(), storePath.size());
  // The signature is taken before the file is read. If the file changes in between, the next call
  // sees a different signature and reads it again; taken afterwards, it could hide old contents
  // behind a new signature.
  FileSignature signature = SignatureOf(path);
  if (s.loaded && path == s.path && signature == s.signature) return;
  s.loaded = true;
  s.path = path;
  s.signature = signature;
  s.store.clear();
  s.corrupt = false;
  // A missing file is an empty store and not a corrupt one, so the first change can create it.
  if (!signature.exists) return;
  String text;
  bool tooLarge = false;
  if (!ReadWholeFile(path, &text, &tooLarge)) {
    // A store that exists but cannot be read must not be replaced by a write either.
    s.corrupt = true;
    ReportCorrupt(s, tooLarge ? "is too large" : "cannot be read");
    return;
  }
  Store parsed;
  if (!Parse(text, &parsed)) {
    s.corrupt = true;
    ReportCorrupt(s, "is corrupt");
    return;
  }
  s.store = std::move(parsed);
}

bool WriteAll(int fd, const String& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the data, so the loop goes on from where it stopped. A result
    // of zero counts as failure, since repeating it might never end.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Creates every folder along the path, as mkdir makes one level at a time. For "/a/b" it tries
// "/a" and then "/a/b"; starting at index 1 skips the leading slash, and folders already there are
// accepted.
bool MakeFolders(const String& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      String part = folder.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool Save(State& s, const Store& store) {
  size_t slash = s.path.rfind('/');
  if (slash == String::npos || !MakeFolders(s.path.substr(0, slash))) return false;
  // The temporary file lies in the same folder because rename replaces a file in one step only
  // within a file system. The process id keeps two running processes from writing to the same
  // temporary file.
  String temporary = s.path + ".tmp." + Decimal(uint64_t(::getpid()));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The data is forced to disk before the rename, so that the store's name does not come to stand
  // for contents that are not yet written.
  bool ok = WriteAll(fd, Serialize(store)) && ::fsync(fd) == 0;
  // The close stands first so that it runs even after a failed write; its own error counts as a
  // failure too.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), s.path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Records the signature of the file just written, so the next Refresh does not read back what
  // this process already has in memory.
  s.signature = SignatureOf(s.path);
  return true;
}

// Applies a change to a copy of the store and keeps it once the file holds it.
template <class F>
int32_t Change(State& s, F&& change) {
  // With a corrupt file the cached store is empty, and saving it would wipe out whatever the file
  // still holds.
  if (s.corrupt) return ERROR_BADDB;
  Store copy = s.store;
  int32_t result = change(copy);
  // An error from the change itself ends here: nothing is written, and the cached store stays as
  // it was.
  if (result != ERROR_SUCCESS) return result;
  if (!Save(s, copy)) return ERROR_CANTWRITE;
  s.store = std::move(copy);
  return ERROR_SUCCESS;
}

// Turns a handle into paths. A root is found by its distance from the first one: 0x80000002 gives
// index 2, HKEY_LOCAL_MACHINE. Other handles must be open, and their key must still exist, which
// is checked anew each time because a refresh or another handle may have removed it.
int32_t Resolve(const State& s, HKEY key, OpenKey* out) {
  if (key >= HKEY_CLASSES_ROOT && key <= HKEY_DYN_DATA) {
    out->path = kRootNames[key - HKEY_CLASSES_ROOT];
    out->folded = out->path;
    return ERROR_SUCCESS;
  }
  auto it = s.open.find(key);
  if (it == s.open.end()) return ERROR_INVALID_HANDLE;
  if (!KeyExists(s, it->second.folded)) return ERROR_KEY_DELETED;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Builds both spellings of the path side by side without checking that the key exists. A null or
// empty sub-key has no names and gives the parent itself.
OpenKey Below(const OpenKey& parent, const char* subKey) {
  OpenKey key = parent;
  for (const String& part : SplitPath(subKey)) {
    key.path += "\\" + part;
    key.folded += "\\" + Fold(part);
  }
  return key;
}

// Numbers only count upwards, so a closed handle is not given out again and a stale one is
// refused. Opening the same key twice gives two handles, each to be closed on its own.
HKEY NewHandle(State& s, const OpenKey& key) {
  HKEY handle = s.nextHandle++;
  s.open[handle] = key;
  return handle;
}

}  // namespace

// Takes no lock, and must not take the registry's: Refresh calls it with that mutex held, and
// std::mutex cannot be locked twice by one thread.
std::string GetRegistryStorePath() {
  String folder = EnvironmentFolder("XDG_CONFIG_HOME", "/.config");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return std::string(folder.data(), folder.size()) + "/halvet/registry.txt";
}

int32_t RegOpenKeyEx(HKEY parent, const char* subKey, uint32_t options, uint32_t access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Refresh(s);
  OpenKey base;
  if (int32_t r = Resolve(s, parent, &base); r != ERROR_SUCCESS) return r;
  OpenKey key = Below(base, subKey);
  if (!KeyExists(s, key.folded)) return ERROR_FILE_NOT_FOUND;
  // Takes over the stored spelling in place of the caller's. Keys that exist without an entry in
  // the store keep the path as built.
  if (auto it = s.store.find(key.folded); it != s.store.end()) key.path = it->second.path;
  *result = NewHandle(s, key);
  return ERROR_SUCCESS;
}

int32_t RegCreateKeyEx(HKEY parent, const char* subKey, uint32_t access, HKEY* result, uint32_t* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Refresh(s);
  OpenKey base;
  if (int32_t r = Resolve(s, parent, &base); r != ERROR_SUCCESS) return r;
  OpenKey key = Below(base, subKey);
  // Decided before the change, since afterwards the key exists either way. For a key that already
  // exists nothing is written, so this call then succeeds even with a corrupt store file.
  bool existed = KeyExists(s, key.folded);
  if (!existed) {
    int32_t r = Change(s, [&](Store& store) {
      Key* added;
      return AddKeyPath(&store, key.path, &added) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    });
    if (r != ERROR_SUCCESS) return r;
  }
  if (auto it = s.store.find(key.folded); it != s.store.end()) key.path = it->second.path;
  if (disposition != nullptr) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewHandle(s, key);
  return ERROR_SUCCESS;
}

// Needs no refresh, because only the handle table is touched; a handle to a deleted key can still
// be closed. Closing a root succeeds and does nothing.
int32_t RegCloseKey(HKEY key) {
  if (key >= HKEY_CLASSES_ROOT && key <= HKEY_DYN_DATA) return ERROR_SUCCESS;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.open.erase(key) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int32_t RegDeleteKey(HKEY parent, const char* subKey) {
  // A path without names, such as "\", would mean the parent itself, which this call does not
  // delete.
  if (subKey == nullptr || SplitPath(subKey).empty()) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Refresh(s);
  OpenKey base;
  if (int32_t r = Resolve(s, parent, &base); r != ERROR_SUCCESS) return r;
  OpenKey key = Below(base, subKey);
  if (!KeyExists(s, key.folded)) return ERROR_FILE_NOT_FOUND;
  // The store is a flat map, so erasing a key would leave the keys below it without their parent;
  // they have to be deleted first.
  if (!ChildNames(s, key.folded).empty() || IsShellFoldersKey(key.folded)) return ERROR_ACCESS_DENIED;
  return Change(s, [&](Store& store) {
    store.erase(key.folded);
    return ERROR_SUCCESS;
  });
}

int32_t RegDeleteValue(HKEY key, const char* name) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Refresh(s);
  OpenKey k;
  if (int32_t r = Resolve(s, key, &k); r != ERROR_SUCCESS) return r;
  if (IsAppDataValue(k.folded, name)) return ERROR_ACCESS_DENIED;
  String folded = Fold(name != nullptr ? name : "");
  auto it = s.store.find(k.folded);
  // Checked before Change, so that a missing value does not cause the file to be rewritten and the
  // lookup in the lambda finds an existing entry.
  if (it == s.store.end() || it->second.values.count(folded) == 0) return ERROR_FILE_NOT_FOUND;
  return Change(s, [&](Store& store) {
    store[k.folded].values.erase(folded);
    return ERROR_SUCCESS;
  });
}

int32_t RegSetValueEx(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Refresh(s);
  OpenKey k;
  if (int32_t r = Resolve(s, key, &k); r != ERROR_SUCCESS) return r;
  if (IsAppDataValue(k.folded, name)) return ERROR_ACCESS_DENIED;
  Value value;
  value.name = name != nullptr ? name : "";
  value.type = type;
  if (size != 0) value.data.assign(static_cast<const char*>(data), size);
  return Change(s, [&](Store& store) {
    // The lookup may create the entry, as a root or the Shell Folders key can be open without
    // having one. A new entry needs its path, because Serialize writes the key's line from it.
    Key& target = store[k.folded];
    if (target.path.empty()) target.path = k.path;
    // Replaces the whole value, so setting "mode" over "Mode" also changes the spelling kept in
    // the file.
    target.values[Fold(value.name)] = value;
    return ERROR_SUCCESS;
  });
}

int32_t RegQueryValueEx(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Refresh(s);
  OpenKey k;
  if (int32_t r = Resolve(s, key, &k); r != ERROR_SUCCESS) return r;
  Value found;
  // Worked out from the environment on each call and not taken from the store, so an entry of that
  // name in the file has no effect.
  if (IsAppDataValue(k.folded, name)) {
    found.type = REG_SZ;
    found.data = AppDataFolder();
    // The terminator is part of the data, so it counts in the size given back.
    found.data += '\0';
  } else {
    auto it = s.store.find(k.folded);
    if (it == s.store.end()) return ERROR_FILE_NOT_FOUND;
    auto v = it->second.values.find(Fold(name != nullptr ? name : ""));
    if (v == it->second.values.end()) return ERROR_FILE_NOT_FOUND;
    found = v->second;
  }
  if (found.data.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
  uint32_t needed = uint32_t(found.data.size());
  if (type != nullptr) *type = found.type;
  if (data != nullptr) {
    // For a 5-byte value and a 4-byte buffer, *size becomes 5 and the buffer is left alone. The
    // type has already been given back by then.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed != 0) std::memcpy(data, found.data.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

int32_t RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* values, uint32_t* maxValueNameLength,
                        uint32_t* maxValueDataLength) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Refresh(s);
  OpenKey k;
  if (int32_t r = Resolve(s, key, &k); r != ERROR_SUCCESS) return r;
  uint64_t count = 0, longestName = 0, longestData = 0;
  auto it = s.store.find(k.folded);
  if (it != s.store.end()) {
    for (const auto& [folded, value] : it->second.values) {
      // A hand-edited file may hold such an entry although RegSetValueEx refuses to write one. It
      // is skipped because the system's own value is counted below.
      if (IsAppDataValue(k.folded, value.name.c_str())) continue;
      ++count;
      longestName = std::max<uint64_t>(longestName, value.name.size());
      longestData = std::max<uint64_t>(longestData, value.data.size());
    }
  }
  if (IsShellFoldersKey(k.folded)) {
    ++count;
    longestName = std::max<uint64_t>(longestName, sizeof kAppDataName - 1);
    // One byte more for the terminator, to match what RegQueryValueEx returns.
    longestData = std::max<uint64_t>(longestData, AppDataFolder().size() + 1);
  }
  // The counts are kept in 64 bits, and one too large for the caller's field is given as the
  // largest 32-bit number instead of wrapping.
  auto clamp = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); };
  if (subKeys != nullptr) *subKeys = clamp(ChildNames(s, k.folded).size());
  if (values != nullptr) *values = clamp(count);
  if (maxValueNameLength != nullptr) *maxValueNameLength = clamp(longestName);
  if (maxValueDataLength != nullptr) *maxValueDataLength = clamp(longestData);
  return ERROR_SUCCESS;
}

}  // namespace platform
