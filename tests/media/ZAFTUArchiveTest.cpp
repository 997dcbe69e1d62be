/*
 * Tests a nested archive reader from the outside: the tests build archive images in memory, open
 * them through a memory file, and compare what comes back with what was put in. BuildArchive makes
 * the image, Opened keeps the image, file and archive together, and ReadAll drains the open entry.
 * Several tests find an entry's position in the listing and then read or alter the raw bytes
 * there, so they depend on the stored layout of 16-byte heads, 40-byte directory records and
 * closing check sums. The later tests pass damaged images to ExerciseArchive, where surviving the
 * input is the main demand.
 */
#include "media/ZAFTUArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ArchiveTestSupport.h"
#include "MediaTestSupport.h"

namespace {

// Member order matters: destruction runs in reverse, so the archive goes before the file it was
// opened on, and the file before the bytes it was opened over.
struct Opened {
  Bytes bytes;
  EMemoryFile file;
  ZAFTUArchive archive;
  // The file is opened on the member and not on the parameter, which is already moved from at this
  // point.
  explicit Opened(Bytes data) : bytes(std::move(data)) { file.Open(bytes.data(), uint32_t(bytes.size())); }
  // Kept apart from the constructor so that a test can check the result code, since damaged images
  // are expected to return 1 here.
  int32_t Open() { return archive.Open(&file, nullptr); }
};

// Reads the open entry whole.
Bytes ReadAll(UVOFileObject& file) {
  Bytes out;
  uint8_t buffer[5000];
  for (;;) {
    uint32_t n = file.Read(buffer, sizeof buffer);
    // Only a read of zero bytes ends the loop, so a short read in the middle of an entry loses
    // nothing. Entries longer than the 5000-byte buffer take several rounds.
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Compressible text-like bytes.
Bytes TextBytes(size_t n) {
  // The unit is 45 bytes and the digit after it makes 46, so the text repeats fully only after ten
  // rounds, or 460 bytes.
  std::string unit = "The quick brown fox jumps over the lazy dog. ";
  Bytes out;
  for (size_t i = 0; out.size() < n; ++i) {
    out.insert(out.end(), unit.begin(), unit.end());
    out.push_back(uint8_t('0' + i % 10));
  }
  // Whole units overshoot the wanted size: for n = 100 three rounds give 138 bytes, and the last
  // 38 are cut here.
  out.resize(n);
  return out;
}

// An encoding added here goes through the round trip test, which expects everything but kRaw to
// end in a 4-byte check sum.
const uint32_t kEncodings[] = {ZAFTUArchive::kRaw, ZAFTUArchive::kZaftuCode, ZAFTUArchive::kBshfCrypt,
                               ZAFTUArchive::kZaftuCrypt};

// Where the "filedata" body of a root entry starts, from the archive's bytes.
uint64_t RootBodyStart() { return PWBFile::kHeaderSize; }

TEST(ZAFTUArchive, EveryEncodingRoundTripsAtOnceAndStreaming) {
  // The lengths cover an empty entry, a single byte, one byte more than a 32-byte block, and two
  // sizes that are no multiple of 32.
  const size_t lengths[] = {0, 1, 33, 4099, 70000};
  for (uint32_t encoding : kEncodings) {
    std::vector<ArchiveItem> items;
    for (size_t length : lengths) {
      // Short entries get patterned bytes seeded by their length, while 4099 and 70000 get
      // repetitive text that a coder can shrink.
      Bytes data = length > 4000 ? TextBytes(length) : PatternBytes(length, uint32_t(length));
      items.push_back(FileItem("file" + std::to_string(length), encoding, data, "pass phrase"));
    }
    Opened o(BuildArchive(items));
    ASSERT_FALSE(o.bytes.empty());
    ASSERT_EQ(o.Open(), 0);
    EXPECT_EQ(o.archive.GetFileHeader().typeId, PWBFile::kTypeArchive);
    EXPECT_STREQ(o.archive.GetFileHeader().typeText, "ZAFTU-Archive file");
    ArchiveDirectory listing;
    ASSERT_EQ(o.archive.GetDirectoryEntries(&listing), 0);
    ASSERT_EQ(listing.GetCount(), items.size());
    for (const ArchiveItem& item : items) {
      // Looked up by name, because the listing stands in name order and not in the order the items
      // were built.
      const ZAFTUArchiveEntry* entry = listing.FindEntry(item.name.c_str());
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->plainLength, item.data.size());
      EXPECT_EQ(entry->encoding, encoding);
      // The position names the entry's "filedata" head in the root body.
      EXPECT_EQ(std::memcmp(&o.bytes[RootBodyStart() + entry->position], "filedata", 8), 0);
      // An entry head is 16 bytes: the 8-byte tag, then the body length as a little-endian 64-bit
      // number. The body follows at position + 16.
      uint64_t body = LoadLE64(&o.bytes[RootBodyStart() + entry->position + 8]);
      if (encoding == ZAFTUArchive::kRaw) {
        EXPECT_EQ(body, item.data.size());
      }
      if (encoding == ZAFTUArchive::kBshfCrypt) {
        // Plain data is padded to whole 32-byte blocks and the check sum follows. For 33 bytes
        // that is 64 / 32 * 32 + 4 = 68, and for an empty entry just 4.
        EXPECT_EQ(body, (item.data.size() + 31) / 32 * 32 + 4);
      }
      if (encoding != ZAFTUArchive::kRaw) {
        // The check sum closes the body.
        uint8_t sum[4] = {};
        // The sum is the XOR of the plain bytes in four interleaved lanes: bytes 0, 4, 8 and so on
        // go to sum[0], bytes 1, 5, 9 to sum[1]. It covers the data before encoding, so it is the
        // same for each encoding.
        for (size_t i = 0; i < item.data.size(); ++i) sum[i % 4] ^= item.data[i];
        const uint8_t* stored = &o.bytes[RootBodyStart() + entry->position + 16 + body - 4];
        EXPECT_EQ(Bytes(stored, stored + 4), Bytes(sum, sum + 4)) << item.name;
      }
      // Pass 0 decodes the entry while opening it, pass 1 decodes as it is read. Both must give
      // the same bytes, length and end position.
      for (int32_t streaming = 0; streaming < 2; ++streaming) {
        ASSERT_EQ(o.archive.OpenFileEntry(item.name.c_str(), "pass phrase", streaming), 0)
            << std::hex << encoding << " " << item.name;
        EXPECT_EQ(o.archive.GetLargeLength(), item.data.size());
        EXPECT_EQ(ReadAll(o.archive), item.data) << std::hex << encoding << " " << item.name;
        EXPECT_EQ(o.archive.GetLargePointer(), item.data.size());
        // For a streamed entry this result matters: a check sum that does not match is reported on
        // closing, not on opening or reading.
        EXPECT_EQ(o.archive.CloseFileEntry(), 0);
      }
    }
  }
}

TEST(ZAFTUArchive, CodedEntriesShrinkAndAnEmptyCodedEntryHasAZeroCheckSum) {
  Bytes text = TextBytes(65536);
  Opened o(BuildArchive({FileItem("text", ZAFTUArchive::kZaftuCode, text), FileItem("empty", ZAFTUArchive::kZaftuCode, {})}));
  ASSERT_EQ(o.Open(), 0);
  // The whole archive, heads and directory included, must stay under 65536 / 4 = 16384 bytes.
  EXPECT_LT(o.bytes.size(), text.size() / 4);
  ASSERT_EQ(o.archive.OpenFileEntry("empty", nullptr, 0), 0);
  uint8_t byte;
  EXPECT_EQ(o.archive.Read(&byte, 1), 0u);
  o.archive.CloseFileEntry();
  ArchiveDirectory listing;
  o.archive.GetDirectoryEntries(&listing);
  uint64_t at = RootBodyStart() + listing.FindEntry("empty")->position;
  uint64_t body = LoadLE64(&o.bytes[at + 8]);
  // Guards the subtraction below: a body shorter than the check sum would make the range start
  // before the body.
  ASSERT_GE(body, 4u);
  // No bytes were XORed into the sum, so its four lanes keep their starting value of zero.
  EXPECT_EQ(Bytes(o.bytes.begin() + at + 16 + body - 4, o.bytes.begin() + at + 16 + body), Bytes(4, 0));
}

TEST(ZAFTUArchive, NamesSortAndMatchWithoutCase) {
  // "画像" is a prefix of "画像一覧", whose next byte is a lead byte above 0x7F.
  std::vector<ArchiveItem> items = {FileItem("b", 0, {1}), FileItem("A", 0, {2}), FileItem("c", 0, {3}),
                                    FileItem("B.TXT", 0, {4}), FileItem("a.txt", 0, {5}),
                                    FileItem("画像", 0, {6}), FileItem("画像一覧", 0, {7})};
  Opened o(BuildArchive(items));
  ASSERT_EQ(o.Open(), 0);
  ArchiveDirectory listing;
  o.archive.GetDirectoryEntries(&listing);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < listing.GetCount(); ++i) names.push_back(listing.GetEntry(i)->GetName());
  // A name that is a prefix of another comes first, and letter case plays no part: "b" stands
  // between "a.txt" and "B.TXT".
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a.txt", "b", "B.TXT", "c", "画像", "画像一覧"}));
  struct Lookup {
    const char* name;
    uint8_t content;
  } lookups[] = {{"a", 2}, {"A.TXT", 5}, {"A.txt", 5}, {"b.txt", 4}, {"C", 3}, {"画像", 6}, {"画像一覧", 7}};
  for (const Lookup& l : lookups) {
    // The entry opened in the round before is not closed first, so opening must itself put the old
    // entry aside.
    ASSERT_EQ(o.archive.OpenFileEntry(l.name, nullptr, 0), 0) << l.name;
    uint8_t byte = 0;
    EXPECT_EQ(o.archive.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, l.content) << l.name;
  }
  // The last lookup left its entry open. A failed lookup must close it too, so that no stale entry
  // can be read afterwards.
  EXPECT_EQ(o.archive.OpenFileEntry("d", nullptr, 0), 1);
  EXPECT_FALSE(o.archive.IsEntryOpen());

  // Merging replaces an entry of an equal name and inserts the others in order.
  ArchiveDirectory other;
  // "C" equals the listed "c" without case and replaces it, which the changed encoding shows. "0"
  // is new and sorts before the letters, so seven entries become eight.
  other.AddEntry("C", 0, ZAFTUArchive::kZaftuCode, nullptr);
  other.AddEntry("0", 0, 0, nullptr);
  ASSERT_TRUE(listing.Merge(other));
  EXPECT_EQ(listing.GetCount(), items.size() + 1);
  EXPECT_STREQ(listing.GetEntry(0)->GetName(), "0");
  EXPECT_EQ(listing.FindEntry("c")->encoding, ZAFTUArchive::kZaftuCode);
}

TEST(ZAFTUArchive, AnUnsortedStoredDirectoryIsReadInNameOrder) {
  // Written by hand in the order b, A, c, each a raw entry of one byte.
  const char* names[] = {"b", "A", "c"};
  Bytes directory;
  AppendLE32(directory, 3);
  // The directory record is a 16-byte head, a 4-byte count and three entries of 40 fixed bytes
  // plus a 2-byte name: 16 + 4 + 3 * 42 = 146. The first "filedata" record starts right there.
  const uint64_t dirEntrySize = 16 + 4 + 3 * (40 + 2);
  for (uint32_t i = 0; i < 3; ++i) {
    AppendLE64(directory, 1);
    AppendLE32(directory, 0);
    AppendLE32(directory, ZAFTUArchive::kRaw);
    // Each "filedata" record takes 17 bytes, a 16-byte head and one byte of content, so the
    // positions are 146, 163 and 180.
    AppendLE64(directory, dirEntrySize + i * 17);
    AppendLE64(directory, 0);
    AppendLE32(directory, 0);
    // The name length counts the closing zero byte, which is why a one-letter name is stored as 2.
    AppendLE32(directory, 2);
    directory.push_back(uint8_t(names[i][0]));
    directory.push_back(0);
  }
  Bytes bytes = ContainerHeader(PWBFile::kTypeArchive, nullptr);
  AppendHead(bytes, "DirEntry", directory.size());
  bytes.insert(bytes.end(), directory.begin(), directory.end());
  // The bodies must follow in the same order as the directory entries, since the positions above
  // were computed from that order.
  for (uint32_t i = 0; i < 3; ++i) {
    AppendHead(bytes, "filedata", 1);
    bytes.push_back(uint8_t(names[i][0]));
  }
  Opened o(bytes);
  ASSERT_EQ(o.Open(), 0);
  ArchiveDirectory listing;
  o.archive.GetDirectoryEntries(&listing);
  ASSERT_EQ(listing.GetCount(), 3u);
  std::string order;
  for (uint32_t i = 0; i < 3; ++i) order += listing.GetEntry(i)->GetName();
  EXPECT_EQ(order, "Abc");
  for (const char* name : {"B", "a", "C"}) {
    ASSERT_EQ(o.archive.OpenFileByPath(name, nullptr, 0), 0) << name;
    uint8_t byte = 0;
    EXPECT_EQ(o.archive.Read(&byte, 1), 1u);
    // Each entry holds its own name as content, so comparing the byte read with the name asked for
    // proves that sorting kept names and positions together.
    EXPECT_EQ(ZAFTUArchive::CompareNames(std::string(1, char(byte)).c_str(), name), 0);
  }
}

// Five files on three levels. In the name whose trail byte is 0x5C, that byte equals a backslash,
// so a path split byte by byte would cut the character in half.
std::vector<ArchiveItem> NestedItems() {
  return {FileItem("top", 0, {'t'}),
          DirectoryItem("sub", {FileItem("file", ZAFTUArchive::kZaftuCode, {'f'}), FileItem("other", 0, {'o'}),
                                DirectoryItem("deeper", {FileItem("x", ZAFTUArchive::kZaftuCrypt, {'x'})})}),
          DirectoryItem("表", {FileItem("y", 0, {'y'})})};  // a trail byte of 0x5C
}

TEST(ZAFTUArchive, PathsEnterAndLeaveDirectoriesWithEitherSeparator) {
  Opened o(BuildArchive(NestedItems()));
  ASSERT_FALSE(o.bytes.empty());
  ASSERT_EQ(o.Open(), 0);
  // Depths below are compared relative to this one, so the test does not depend on how many
  // records the open root itself takes.
  uint32_t root = o.archive.GetDepth();
  struct Step {
    const char* path;
    int32_t result;
    char content;
    uint32_t depth;  // directories entered below the root after the step
  } steps[] = {
      {"sub\\file", 0, 'f', 1},  {"sub\\other", 0, 'o', 1},       {"top", 0, 't', 0},
      {"SUB/DEEPER/X", 0, 'x', 2}, {"sub/Deeper\\x", 0, 'x', 2},  {"sub\\other", 0, 'o', 1},
      {"表\\y", 0, 'y', 1},       {"\\top", 0, 't', 0},           {"sub", 1, 0, 0},
      {"top\\x", 1, 0, 0},        {"sub\\missing", 1, 0, 1},      {"nothing\\file", 1, 0, 0},
  };
  // The steps run on one archive without going back in between, so each path must be resolved from
  // the root wherever the last step ended. A failed path leaves the directories it did enter open:
  // "sub\\missing" ends at depth 1, "top\\x" at 0 because "top" is a file.
  for (const Step& s : steps) {
    ASSERT_EQ(o.archive.OpenFileByPath(s.path, nullptr, 0), s.result) << s.path;
    if (s.result == 0) {
      uint8_t byte = 0;
      EXPECT_EQ(o.archive.Read(&byte, 1), 1u);
      EXPECT_EQ(char(byte), s.content) << s.path;
      // Each directory entered and the open entry stand in a record of their own.
      EXPECT_EQ(o.archive.GetDepth(), root + s.depth + 1) << s.path;
    } else {
      EXPECT_EQ(o.archive.GetDepth(), root + s.depth) << s.path;
    }
  }
  // The trailing separator is accepted and adds no level: two names, two levels.
  EXPECT_EQ(o.archive.ChangeDirectory("sub/deeper/"), 0);
  EXPECT_EQ(o.archive.GetDepth(), root + 2);
  EXPECT_EQ(o.archive.ChangeDirectory(""), 0);
  EXPECT_EQ(o.archive.GetDepth(), root);
  EXPECT_EQ(o.archive.LeaveDirectory(), 1) << "the root is left only by closing";
  // Files and directories are not taken for one another.
  EXPECT_EQ(o.archive.OpenDirectory("top", nullptr), 1);
  EXPECT_EQ(o.archive.OpenFileEntry("sub", nullptr, 0), 1);
  EXPECT_EQ(o.archive.OpenDirectory("sub", nullptr), 0);
  EXPECT_EQ(o.archive.LeaveDirectory(), 0);
  EXPECT_EQ(o.archive.GetDepth(), root);
}

// The coded entries read from one archive share one model store, reset for each: whatever an entry
// read before it left there (grown models, a full history, a decode given up half way, a damaged
// entry that failed), every entry reads back as it was written.
TEST(ZAFTUArchive, CodedEntriesReadInAnyOrderComeBackWhole) {
  // The sizes differ widely so that an entry following another finds the shared store in a very
  // different state, for example 4 bytes after 150000.
  const Bytes big = TextBytes(150000), small = PatternBytes(3000, 9), tiny = {'t', 'i', 'n', 'y'};
  const Bytes noise = PatternBytes(40000, 4);
  const std::vector<ArchiveItem> items = {
      FileItem("big", ZAFTUArchive::kZaftuCode, big), FileItem("small", ZAFTUArchive::kZaftuCode, small),
      FileItem("tiny", ZAFTUArchive::kZaftuCrypt, tiny, "p"), FileItem("noise", ZAFTUArchive::kZaftuCrypt, noise, "p"),
      FileItem("raw", ZAFTUArchive::kRaw, small), FileItem("bad", ZAFTUArchive::kZaftuCode, noise)};
  Bytes bytes = BuildArchive(items);
  ASSERT_FALSE(bytes.empty());
  {
    // Damage the middle of the coded body of "bad".
    Opened probe(bytes);
    ASSERT_EQ(probe.Open(), 0);
    ArchiveDirectory listing;
    probe.archive.GetDirectoryEntries(&listing);
    const uint64_t at = RootBodyStart() + listing.FindEntry("bad")->position;
    // Flips one bit halfway through the body, past the 16-byte head. The probe holds its own copy
    // of the image, so changing this one does not disturb it.
    bytes[at + 16 + LoadLE64(&bytes[at + 8]) / 2] ^= 0x40;
  }
  auto expected = [&items](const std::string& name) {
    for (const ArchiveItem& item : items) {
      if (item.name == name) return item.data;
    }
    return Bytes();
  };
  // A name read whole; "name/" read only in part (streaming) and closed; "!name" expected to fail.
  const std::vector<std::vector<std::string>> orders = {
      {"big", "small", "tiny", "big"},
      {"noise", "small", "raw", "noise", "tiny"},
      {"big/", "small", "noise/", "tiny", "big"},
      {"!bad", "small", "!bad", "big", "noise"},
  };
  for (const std::vector<std::string>& order : orders) {
    // A fresh archive for each order, so only the steps of that order can have left anything in
    // the model store.
    Opened o(bytes);
    ASSERT_EQ(o.Open(), 0);
    for (const std::string& step : order) {
      const bool fails = step[0] == '!', part = step.back() == '/';
      // Strips the markers: "!bad" gives substr(1, 3) and "big/" gives substr(0, 3).
      const std::string name = step.substr(fails ? 1 : 0, step.size() - (fails ? 1 : 0) - (part ? 1 : 0));
      if (fails) {
        EXPECT_EQ(o.archive.OpenFileEntry(name.c_str(), "p", 0), 1) << step;
        continue;
      }
      ASSERT_EQ(o.archive.OpenFileEntry(name.c_str(), "p", part ? 1 : 0), 0) << step;
      if (part) {
        Bytes head(1000);
        ASSERT_EQ(o.archive.Read(head.data(), 1000), 1000u) << step;
        // The temporary returned by expected lives until the end of this expression, so its
        // iterator stays valid. Both entries read in part are longer than the 1000 bytes compared.
        EXPECT_TRUE(std::equal(head.begin(), head.end(), expected(name).begin())) << step;
        // The result is not checked here, unlike after a full read, because the decode was given
        // up before the end of the entry.
        o.archive.CloseFileEntry();
      } else {
        EXPECT_EQ(ReadAll(o.archive), expected(name)) << step;
        EXPECT_EQ(o.archive.CloseFileEntry(), 0) << step;
      }
    }
  }
}

TEST(ZAFTUArchive, ATamperedCheckSumOrWrongPassPhraseIsDetected) {
  Bytes data = TextBytes(20000);
  for (uint32_t encoding : {ZAFTUArchive::kZaftuCode, ZAFTUArchive::kBshfCrypt, ZAFTUArchive::kZaftuCrypt}) {
    Bytes good = BuildArchive({FileItem("entry", encoding, data, "right")});
    Opened probe(good);
    ASSERT_EQ(probe.Open(), 0);
    ArchiveDirectory listing;
    probe.archive.GetDirectoryEntries(&listing);
    uint64_t at = RootBodyStart() + listing.FindEntry("entry")->position;
    uint64_t body = LoadLE64(&good[at + 8]);
    for (uint32_t k = 0; k < 4; ++k) {
      // One bit in each of the four check sum bytes is changed in turn, so a comparison that
      // skipped a byte would be caught.
      Bytes bad = good;
      bad[at + 16 + body - 4 + k] ^= 0x01;
      Opened o(bad);
      ASSERT_EQ(o.Open(), 0);
      EXPECT_EQ(o.archive.OpenFileEntry("entry", "right", 0), 1) << std::hex << encoding;
      EXPECT_FALSE(o.archive.IsEntryOpen());
      EXPECT_STREQ(o.archive.GetErrorText(), "アーカイブのエントリが壊れています。\n");
      // Streaming cannot know the sum before the data has been read, so the open succeeds and the
      // data is right, and only closing returns 1. Callers that stream must check the close
      // result.
      ASSERT_EQ(o.archive.OpenFileEntry("entry", "right", 1), 0);
      EXPECT_EQ(ReadAll(o.archive), data);
      EXPECT_EQ(o.archive.CloseFileEntry(), 1);
    }
    // kZaftuCode is left out because it is coded without a pass phrase, so a wrong one would not
    // make it fail.
    if (encoding != ZAFTUArchive::kZaftuCode) {
      EXPECT_EQ(probe.archive.OpenFileEntry("entry", "wrong", 0), 1) << std::hex << encoding;
    }
    EXPECT_EQ(probe.archive.OpenFileEntry("entry", "right", 0), 0) << "the archive stays usable";
    EXPECT_EQ(ReadAll(probe.archive), data);
  }
}

// Records each progress report and asks to stop once two pieces are decoded. A result other than 0
// ends the decode and becomes the result of OpenFileEntry.
class CancellingArchive : public ZAFTUArchive {
 public:
  int32_t OnDecodeProgress(uint64_t decoded, uint64_t plainLength) override {
    reports.push_back(decoded);
    return decoded >= 2 * kDecodePiece ? 7 : 0;
  }
  std::vector<uint64_t> reports;
};

TEST(ZAFTUArchive, ProgressCanCancelAndDecodedEntriesDuplicate) {
  // Three pieces and 5 bytes, so the stop after the second piece comes while there is still data
  // to decode.
  Bytes data = TextBytes(3 * ZAFTUArchive::kDecodePiece + 5);
  Bytes bytes = BuildArchive({FileItem("entry", ZAFTUArchive::kZaftuCode, data)});
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  CancellingArchive archive;
  ASSERT_EQ(archive.Open(&file, nullptr), 0);
  EXPECT_EQ(archive.OpenFileEntry("entry", nullptr, 0), 7);
  EXPECT_FALSE(archive.IsEntryOpen());
  // Exactly two reports: the first piece returns 0 and goes on, the second returns 7, and nothing
  // is decoded or reported after that.
  EXPECT_EQ(archive.reports, (std::vector<uint64_t>{ZAFTUArchive::kDecodePiece, 2 * ZAFTUArchive::kDecodePiece}));

  Opened o(bytes);
  ASSERT_EQ(o.Open(), 0);
  ASSERT_EQ(o.archive.OpenFileEntry("entry", nullptr, 0), 0);
  // Moves the source near its end first, so that the full read of the copy shows it does not take
  // over the position.
  EXPECT_EQ(o.archive.Seek(-5, UVOFileObject::seekEnd), data.size() - 5);
  UVOFileObject* copy = o.archive.Duplicate();
  ASSERT_NE(copy, nullptr);
  // Closed before the copy is read: the copy must own its data and outlive the entry. The caller
  // deletes it.
  o.archive.CloseFileEntry();
  EXPECT_EQ(ReadAll(*copy), data) << "an own copy from its start";
  delete copy;

  // A streamed coded entry cannot be moved under its decoder.
  ASSERT_EQ(o.archive.OpenFileEntry("entry", nullptr, 1), 0);
  uint8_t head[10];
  o.archive.Read(head, 10);
  // The seek is refused by leaving the position alone: it returns 10, the bytes already read, and
  // reading goes on from there.
  EXPECT_EQ(o.archive.Seek(0, UVOFileObject::seekBegin), 10u);
  EXPECT_EQ(ReadAll(o.archive), Bytes(data.begin() + 10, data.end()));
  EXPECT_EQ(o.archive.CloseFileEntry(), 0);
}

// Offsets of the root directory's fields in an archive of one root entry.
struct RootLayout {
  static constexpr size_t kDirEntryHead = PWBFile::kHeaderSize;
  static constexpr size_t kCount = kDirEntryHead + 16;
  static constexpr size_t kPlainLength = kCount + 4;
  static constexpr size_t kEncoding = kPlainLength + 12;
  static constexpr size_t kPosition = kPlainLength + 16;
  static constexpr size_t kExtraLength = kPlainLength + 32;
  static constexpr size_t kNameLength = kPlainLength + 36;
};

TEST(ZAFTUArchive, DamagedArchivesFailCleanly) {
  Bytes data = TextBytes(3000);
  Bytes good = BuildArchive({FileItem("e", ZAFTUArchive::kZaftuCode, data)});
  Bytes crypt = BuildArchive({FileItem("e", ZAFTUArchive::kBshfCrypt, data)});
  // These two checks guard the offsets: if the layout shifts, the test stops here and does not
  // damage the wrong fields. The 2 is "e" with its closing zero.
  ASSERT_EQ(LoadLE32(&good[RootLayout::kCount]), 1u);
  ASSERT_EQ(LoadLE32(&good[RootLayout::kNameLength]), 2u);
  // Takes the image by value, so each case damages its own copy and leaves the good one as it was.
  auto with = [](Bytes bytes, size_t at, uint64_t value, int width) {
    if (width == 4) StoreLE32(&bytes[at], uint32_t(value));
    if (width == 8) StoreLE64(&bytes[at], value);
    return bytes;
  };
  // Count, extra length and name length are checked when the archive opens; position, plain length
  // and encoding only when the entry does. An extra length of 0xFFFFFFF0 plus the 40 fixed bytes
  // wraps to 0x18 in 32 bits, so a bound summed that way would let it pass. Enciphered, 3000 bytes
  // fill 94 blocks or 3008 bytes, so a plain length of 3100 cannot fit.
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t open;   // result of opening the archive
    int32_t entry;  // result of opening "e" at once
    // Left null where the test does not fix which message is given.
    const char* error;
  } cases[] = {
      {"count beyond the record", with(good, RootLayout::kCount, 0x10000000, 4), 1, 1,
       "アーカイブのディレクトリが壊れています。\n"},
      {"two entries where one is stored", with(good, RootLayout::kCount, 2, 4), 1, 1,
       "アーカイブのディレクトリが壊れています。\n"},
      {"extra data longer than the record", with(good, RootLayout::kExtraLength, 0xFFFFFFF0u, 4), 1, 1,
       "アーカイブのディレクトリが壊れています。\n"},
      {"name longer than the record", with(good, RootLayout::kNameLength, 0x7FFFFFFF, 4), 1, 1,
       "アーカイブのディレクトリが壊れています。\n"},
      {"no DirEntry first", [&] { Bytes b = good; b[RootLayout::kDirEntryHead] = 'd'; return b; }(), 1, 1,
       "アーカイブのディレクトリが壊れています。\n"},
      {"directory record cut short", Bytes(good.begin(), good.begin() + RootLayout::kNameLength + 2), 1, 1,
       nullptr},
      {"position past the root", with(good, RootLayout::kPosition, 1ull << 40, 8), 0, 1,
       "アーカイブのディレクトリが壊れています。\n"},
      {"position inside the directory", with(good, RootLayout::kPosition, 4, 8), 0, 1, nullptr},
      {"plain length past the limit", with(good, RootLayout::kPlainLength, ZAFTUArchive::kMaxDecodedLength + 1, 8),
       0, 1, "アーカイブのエントリが大きすぎます。\n"},
      {"plain length longer than the code", with(good, RootLayout::kPlainLength, 100000, 8), 0, 1,
       "アーカイブのエントリが壊れています。\n"},
      {"enciphered length longer than its blocks", with(crypt, RootLayout::kPlainLength, 3100, 8), 0, 1,
       "アーカイブのエントリが壊れています。\n"},
      {"unknown encoding", with(good, RootLayout::kEncoding, 0x12345678, 4), 0, 1,
       "アーカイブのエントリの符号化方式が不明です。\n"},
      {"entry record cut short", Bytes(good.begin(), good.end() - 100), 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    Opened o(c.bytes);
    ASSERT_EQ(o.Open(), c.open) << c.what;
    // Where the archive itself must not open, the expected entry result is not looked at.
    if (c.open == 0) {
      EXPECT_EQ(o.archive.OpenFileEntry("e", nullptr, 0), c.entry) << c.what;
    }
    if (c.error != nullptr) {
      EXPECT_STREQ(o.archive.GetErrorText(), c.error) << c.what;
    }
    EXPECT_FALSE(o.archive.IsEntryOpen()) << c.what;
    ExerciseArchive(c.bytes.data(), c.bytes.size());
  }
  // A streamed entry whose plain length outruns its code fails its check sum.
  Opened o(with(good, RootLayout::kPlainLength, 100000, 8));
  ASSERT_EQ(o.Open(), 0);
  ASSERT_EQ(o.archive.OpenFileEntry("e", nullptr, 1), 0);
  EXPECT_LE(ReadAll(o.archive).size(), 100000u);
  EXPECT_EQ(o.archive.CloseFileEntry(), 1);
}

TEST(ZAFTUArchive, EveryTruncationAndByteFlipOfANestedArchiveFailsCleanly) {
  Bytes good = BuildArchive(NestedItems());
  ASSERT_FALSE(good.empty());
  // The intact archive has five files, and two successes are expected for each. This shows that
  // the exercise reaches the entries before damaged images are tried.
  EXPECT_EQ(ExerciseArchive(good.data(), good.size()), 2u * 5);
  // Starts with a length of 0, so an empty file is tried as well. Results are not compared,
  // because the point is that the reader comes back at all.
  for (size_t length = 0; length < good.size(); length += 3) ExerciseArchive(good.data(), length);
  for (size_t at = PWBFile::kHeaderSize; at < good.size(); ++at) {
    Bytes bad = good;
    // The mask is not zero, so the byte is sure to change. No failure is demanded, since a changed
    // byte in a raw body is simply read as other content.
    bad[at] ^= 0xA5;
    ExerciseArchive(bad.data(), bad.size());
  }
}

TEST(ZAFTUArchive, CorruptArchiveCorpus) {
  std::filesystem::path folder = std::filesystem::path(HALVET_TEST_DATA) / "archives";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  uint32_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(item.path(), std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function and not a byte vector.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ExerciseArchive(bytes.data(), bytes.size());
    ++files;
  }
  // Without this check an empty folder would let the test pass with nothing read.
  EXPECT_GT(files, 0u);
}

}  // namespace
