// Builds archives in memory from a small description, for the archive tests, the corrupt-archive
// corpus check and the benchmark.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "media/ZAFTUArchive.h"

struct ArchiveItem {
  std::string name;
  uint32_t encoding = ZAFTUArchive::kRaw;
  std::vector<uint8_t> data;
  bool directory = false;
  std::vector<ArchiveItem> children;
  std::string passPhrase;  // empty: the default
};

inline ArchiveItem FileItem(std::string name, uint32_t encoding, std::vector<uint8_t> data,
                            std::string passPhrase = "") {
  ArchiveItem item;
  item.name = std::move(name);
  item.encoding = encoding;
  item.data = std::move(data);
  item.passPhrase = std::move(passPhrase);
  return item;
}

inline ArchiveItem DirectoryItem(std::string name, std::vector<ArchiveItem> children) {
  ArchiveItem item;
  item.name = std::move(name);
  item.directory = true;
  item.children = std::move(children);
  return item;
}

// Writes the items of one directory in the order given; false on any failure.
inline bool WriteArchiveItems(ZAFTUArchive& archive, const std::vector<ArchiveItem>& items) {
  for (const ArchiveItem& item : items) {
    if (item.directory) {
      ArchiveDirectory sub;
      for (const ArchiveItem& child : item.children) {
        if (sub.AddEntry(child.name.c_str(), child.directory ? ZAFTUArchiveEntry::kDirectory : 0,
                         child.directory ? 0 : child.encoding, nullptr) == nullptr) {
          return false;
        }
      }
      if (archive.OpenDirectory(item.name.c_str(), &sub) != 0) return false;
      if (!WriteArchiveItems(archive, item.children)) return false;
      if (archive.LeaveDirectory() != 0) return false;
      continue;
    }
    const char* pass = item.passPhrase.empty() ? nullptr : item.passPhrase.c_str();
    if (archive.OpenFileEntry(item.name.c_str(), pass, 0) != 0) return false;
    // Written in uneven pieces, as a caller would.
    size_t at = 0, piece = 1;
    while (at < item.data.size()) {
      size_t n = std::min(piece, item.data.size() - at);
      if (archive.Write(item.data.data() + at, uint32_t(n)) != n) return false;
      at += n;
      piece = piece * 3 + 7;
    }
    if (archive.CloseFileEntry() != 0) return false;
  }
  return true;
}

// The archive's bytes, empty when writing failed.
inline std::vector<uint8_t> BuildArchive(const std::vector<ArchiveItem>& root) {
  EMemoryFile file;
  if (file.Create(0) != 0) return {};
  ArchiveDirectory directory;
  for (const ArchiveItem& item : root) {
    directory.AddEntry(item.name.c_str(), item.directory ? ZAFTUArchiveEntry::kDirectory : 0,
                       item.directory ? 0 : item.encoding, nullptr);
  }
  ZAFTUArchive archive;
  if (archive.Open(&file, &directory) != 0) return {};
  bool good = WriteArchiveItems(archive, root);
  archive.Close();
  if (!good) return {};
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Opens every entry it can find below the current directory, at once and streaming, reading each
// whole; used on damaged archives, where only a clean failure matters. Returns the entries read.
inline uint32_t ReadEverything(ZAFTUArchive& archive, const char* passPhrase, uint32_t depth = 0) {
  ArchiveDirectory listing;
  if (archive.GetDirectoryEntries(&listing) != 0 || depth > 8) return 0;
  uint32_t read = 0;
  uint8_t buffer[4096];
  for (uint32_t i = 0; i < listing.GetCount(); ++i) {
    const ZAFTUArchiveEntry* entry = listing.GetEntry(i);
    if (entry->IsDirectory()) {
      if (archive.OpenDirectory(entry->GetName(), nullptr) == 0) {
        read += ReadEverything(archive, passPhrase, depth + 1);
        archive.LeaveDirectory();
      }
      continue;
    }
    for (int32_t streaming = 0; streaming < 2; ++streaming) {
      if (archive.OpenFileEntry(entry->GetName(), passPhrase, streaming) != 0) continue;
      archive.GetLength();
      archive.Seek(3, UVOFileObject::seekBegin);
      archive.Seek(0, UVOFileObject::seekBegin);
      for (uint32_t guard = 0; guard < 1024 && archive.Read(buffer, sizeof buffer) != 0; ++guard) {
      }
      UVOFileObject* copy = archive.Duplicate();
      if (copy != nullptr) {
        copy->Read(buffer, sizeof buffer);
        delete copy;
      }
      archive.CloseFileEntry();
      ++read;
    }
  }
  return read;
}

// Reads an archive held in memory as a damaged one would be read; never fails by itself.
inline uint32_t ExerciseArchive(const uint8_t* data, size_t size) {
  EMemoryFile file;
  if (file.Open(data, uint32_t(size)) != 0) return 0;
  ZAFTUArchive archive;
  if (archive.Open(&file, nullptr) != 0) return 0;
  uint32_t read = ReadEverything(archive, nullptr);
  archive.OpenFileByPath("sub\\deeper/x", nullptr, 0);
  archive.ChangeDirectory("");
  archive.Close();
  return read;
}
