// Build-time generator of the code page 932 tables. It asks glibc's "CP932" converter for every single
// byte, every double-byte code and every UTF-16 unit, applies the points where Windows' code page 932
// differs from that converter (listed at kWindowsSingleBytes and in ChooseEncoding), checks the result
// and writes the tables as C++ source for platform/CodePage.cpp. Usage: generator OUTPUT-FILE.
//
// Where Windows differs from glibc's table, or where glibc's choice is made explicit so that another
// glibc cannot change it:
// - single bytes 0x80 -> U+0080, 0xA0 -> U+F8F0, 0xFD -> U+F8F1, 0xFE -> U+F8F2, 0xFF -> U+F8F3, both
//   directions (glibc maps none of them);
// - the user-defined area: lead bytes 0xF0-0xF9 with every trail byte map in order onto U+E000-U+E757,
//   both directions;
// - a Unicode character that several double-byte codes decode to is encoded as the code of the first
//   group that holds it: JIS X 0208 rows, then NEC row 13 (0x8740-0x879C), then the IBM extensions
//   (0xFA40-0xFC4B), then the NEC-selected IBM extensions (0xED40-0xEEFC); within a group the lowest
//   code.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct SingleByteOverride {
  uint8_t byte;
  uint16_t unit;
};
constexpr SingleByteOverride kWindowsSingleBytes[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

bool IsLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrail(int b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
int LeadIndex(int b) { return b <= 0x9F ? b - 0x81 : b - 0xE0 + 31; }
bool IsUserDefinedLead(int b) { return b >= 0xF0 && b <= 0xF9; }

// Converts bytes with a fresh shift state; the number of output bytes, or -1 when iconv refuses.
int Convert(iconv_t cd, const void* in, size_t inLength, void* out, size_t outCapacity) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(static_cast<const char*>(in));
  char* op = static_cast<char*>(out);
  size_t il = inLength, ol = outCapacity;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return -1;
  return static_cast<int>(outCapacity - ol);
}

// Decodes bytes to one UTF-16 unit; 0 when unmapped or when it is not exactly one unit.
uint16_t DecodeOne(iconv_t cd, const uint8_t* bytes, size_t length) {
  uint8_t out[8];
  if (Convert(cd, bytes, length, out, sizeof out) != 2) return 0;
  return static_cast<uint16_t>(out[0] | (out[1] << 8));
}

// Group rank of a double-byte code for the encoding direction (lower wins).
int Rank(int code) {
  if (code >= 0x8740 && code <= 0x879C) return 1;
  if (code >= 0xFA40 && code <= 0xFC4B) return 2;
  if (code >= 0xED40 && code <= 0xEEFC) return 3;
  return 0;
}

int ChooseEncoding(const std::vector<int>& codes) {
  int best = codes.front();
  for (int code : codes)
    if (Rank(code) < Rank(best) || (Rank(code) == Rank(best) && code < best)) best = code;
  return best;
}

// Writes a table; a two-dimensional one (rowLength below the size) gets one brace group per row.
void WriteArray(FILE* f, const char* name, const std::vector<uint16_t>& values, size_t rowLength,
                const char* dims) {
  const bool rows = rowLength < values.size();
  std::fprintf(f, "alignas(64) constexpr uint16_t %s%s = {\n", name, dims);
  for (size_t row = 0; row < values.size(); row += rowLength) {
    if (rows) std::fputs("  {\n", f);
    for (size_t i = 0; i < rowLength; ++i) {
      if (i % 12 == 0) std::fputs(rows ? "   " : " ", f);
      std::fprintf(f, " 0x%04X,", values[row + i]);
      if (i % 12 == 11 || i + 1 == rowLength) std::fputc('\n', f);
    }
    if (rows) std::fputs("  },\n", f);
  }
  std::fputs("};\n\n", f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  iconv_t decoder = iconv_open("UTF-16LE", "CP932");
  iconv_t encoder = iconv_open("CP932", "UTF-16LE");
  if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "glibc's iconv has no CP932 converter (gconv modules missing?)\n");
    return 1;
  }

  // Bytes to UTF-16.
  std::vector<uint16_t> single(256, 0);
  for (int b = 0; b < 256; ++b) {
    if (IsLead(b)) continue;
    uint8_t byte = static_cast<uint8_t>(b);
    single[b] = b == 0 ? 0 : DecodeOne(decoder, &byte, 1);
  }
  for (const SingleByteOverride& o : kWindowsSingleBytes) single[o.byte] = o.unit;
  for (int b = 1; b < 256; ++b) {
    if (!IsLead(b) && single[b] == 0) {
      std::fprintf(stderr, "single byte 0x%02X has no mapping\n", b);
      return 1;
    }
  }

  constexpr int kLeads = 60, kTrails = 189;  // 0x81-0x9F and 0xE0-0xFC; trail slots 0x40-0xFC
  std::vector<uint16_t> dbcs(kLeads * kTrails, 0);
  std::map<uint16_t, std::vector<int>> codesOfUnit;
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsLead(lead)) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsTrail(trail)) continue;
      uint16_t unit;
      if (IsUserDefinedLead(lead)) {
        int t = trail < 0x7F ? trail - 0x40 : trail - 0x41;
        unit = static_cast<uint16_t>(0xE000 + (lead - 0xF0) * 188 + t);
      } else {
        const uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
        unit = DecodeOne(decoder, pair, 2);
      }
      if (unit == 0) continue;
      dbcs[LeadIndex(lead) * kTrails + (trail - 0x40)] = unit;
      codesOfUnit[unit].push_back(lead * 256 + trail);
      ++mapped;
    }
  }
  if (mapped < 9000) {
    std::fprintf(stderr, "only %d double-byte codes mapped: not the CP932 converter expected\n", mapped);
    return 1;
  }

  // UTF-16 to bytes: round trips chosen by the group rule, then the converter's one-way (best-fit)
  // mappings for units that no code decodes to.
  std::vector<uint16_t> encode(0x10000, 0);
  for (int b = 1; b < 256; ++b)
    if (!IsLead(b)) encode[single[b]] = static_cast<uint16_t>(b);
  for (const auto& [unit, codes] : codesOfUnit) {
    if (encode[unit] != 0) {
      std::fprintf(stderr, "U+%04X is both a single byte and a double-byte code\n", unit);
      return 1;
    }
    encode[unit] = static_cast<uint16_t>(ChooseEncoding(codes));
  }
  for (int u = 1; u < 0x10000; ++u) {
    if (encode[u] != 0 || (u >= 0xD800 && u <= 0xDFFF)) continue;
    const uint8_t in[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
    uint8_t out[8];
    int n = Convert(encoder, in, 2, out, sizeof out);
    if (n == 1 && !IsLead(out[0])) {
      encode[u] = out[0];
    } else if (n == 2 && IsLead(out[0]) && IsTrail(out[1])) {
      encode[u] = static_cast<uint16_t>(out[0] * 256 + out[1]);
    }
  }

  // Two-level encoding table: 256 page numbers, page 0 all unmapped.
  std::vector<uint16_t> pages(256, 0);
  std::vector<uint16_t> pageIndex(256, 0);
  for (int hi = 0; hi < 256; ++hi) {
    bool any = false;
    for (int lo = 0; lo < 256 && !any; ++lo) any = encode[hi * 256 + lo] != 0;
    if (!any) continue;
    pageIndex[hi] = static_cast<uint16_t>(pages.size() / 256);
    pages.insert(pages.end(), encode.begin() + hi * 256, encode.begin() + hi * 256 + 256);
  }

  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs("// Generated at build time from glibc's CP932 converter; do not edit.\n\n", f);
  std::fprintf(f, "constexpr int kCp932PageCount = %zu;\n\n", pages.size() / 256);
  WriteArray(f, "kCp932Single", single, 256, "[256]");
  WriteArray(f, "kCp932Double", dbcs, kTrails, "[60][189]");
  WriteArray(f, "kCp932PageIndex", pageIndex, 256, "[256]");
  std::string dims = "[" + std::to_string(pages.size() / 256) + "][256]";
  WriteArray(f, "kCp932Pages", pages, 256, dims.c_str());
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  iconv_close(decoder);
  iconv_close(encoder);
  return 0;
}
