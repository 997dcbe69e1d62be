// halvet_pack_resource INPUT OUTPUT.cpp NAME: codes INPUT with the entropy coder's context-model code
// and writes a source file that carries the coded bytes and registers them at start-up as the
// executable's RCDATA resource NAME.
#include <cstdio>
#include <string>
#include <vector>

#include "base/FileObject.h"
#include "base/MemoryFile.h"
#include "media/EntropyEncodeContext.h"

namespace {

bool ReadWhole(const char* path, std::vector<uint8_t>* bytes) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  uint8_t block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) bytes->insert(bytes->end(), block, block + n);
  bool good = std::ferror(in) == 0;
  std::fclose(in);
  return good;
}

bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !IsPlainName(argv[3])) {
    std::fprintf(stderr, "usage: halvet_pack_resource INPUT OUTPUT.cpp NAME (NAME of letters, digits, _)\n");
    return 2;
  }
  std::vector<uint8_t> input;
  if (!ReadWhole(argv[1], &input) || input.size() > 0x7FFFFFFFu) {
    std::fprintf(stderr, "halvet_pack_resource: cannot read %s\n", argv[1]);
    return 1;
  }
  EMemoryFile coded;
  ZAFTUEncodeContext encoder(0x10000);
  bool good = coded.Create(0x10000) == 0;
  encoder.AttachOutputFile(&coded);
  good = good && encoder.PrepareToEncodeZAFTUCode(ZAFTUEncodeContext::kRepeatMatches) == 0;
  for (size_t done = 0; good && done < input.size();) {
    uint32_t taken = encoder.EncodeBytes(input.data() + done, uint32_t(input.size() - done));
    if (taken == 0) good = false;
    done += taken;
  }
  good = good && encoder.EncodeZAFTUCodeEndMark() == 0 && encoder.FinishCode() == 0;
  if (!good) {
    std::fprintf(stderr, "halvet_pack_resource: coding %s failed\n", argv[1]);
    return 1;
  }

  std::string name = argv[3];
  std::string text = "// Coded from " + std::string(argv[1]) + " by halvet_pack_resource.\n"
                     "#include \"platform/Resource.h\"\n\nnamespace {\n\nconst unsigned char kData[] = {";
  const uint8_t* data = coded.GetBuffer();
  for (uint32_t i = 0; i < coded.GetLength(); ++i) {
    if (i % 20 == 0) text += "\n   ";
    text += " " + std::to_string(data[i]) + ",";
  }
  text += "\n};\n\nconst bool kRegistered = platform::AddResource(nullptr, platform::RT_RCDATA, \"" + name +
          "\", kData, sizeof kData);\n\n}  // namespace\n\n// Referenced by the executable so that the registration is linked in.\n"
          "extern const bool HalvetResource_" + name + " = kRegistered;\n";
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "halvet_pack_resource: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
