// The image-codec bridge: paletted and alpha PNGs, animated GIFs against ImageMagick's coalesced
// frames, JPEG against libjpeg-turbo's own decode, TIFF, thumbnails, the encoders' files loaded back,
// the encoder search and the counted start.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "LoaderTestSupport.h"
#include "base/Processor.h"
#include "media/loader/CodecBitmap.h"
#include "media/loader/GdiPlusBridge.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

// These tests name their files without a path, such as p.png or l.tif, so they need a working
// folder they may write to.
class CodecBridge : public testsupport::TempFolderTest {};

TEST_F(CodecBridge, PalettedPNGKeepsIndicesAndPalette) {
  // Three palette entries (the frame's other 253 become 0) and one with transparency.
  ASSERT_TRUE(RunPillow(
      "im = Image.new('P', (9, 4))\n"
      "im.putpalette([250, 10, 20, 30, 200, 40, 7, 8, 9])\n"
      "for x in range(9):\n"
      "  for y in range(4): im.putpixel((x, y), (x + y) % 3)\n"
      "im.save('p.png', transparency=bytes([255, 128, 255]))\n"));
  FileBytes f("p.png");
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadFromStream(&f.file, 0, 0), 0);
  const ImageBuffer* image = loader.GetImage();
  ASSERT_EQ(image->nBitsPerPixel, 8);
  EXPECT_EQ(image->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_PALETTED);
  // Entries are alpha, red, green, blue from the top byte down: 250, 10, 20 opaque is 0xFFFA0A14.
  // Entry 1 keeps its 30, 200, 40 beside alpha 0x80, so palette colours are not premultiplied,
  // unlike the pixels of a true-colour image with alpha.
  EXPECT_EQ(image->pPalette[0], 0xFFFA0A14u);
  EXPECT_EQ(image->pPalette[1], 0x801EC828u);
  EXPECT_EQ(image->pPalette[2], 0xFF070809u);
  for (int32_t i = 3; i < image->nPaletteCount; ++i) ASSERT_EQ(image->pPalette[i], 0u) << i;
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(GetImagePixel(image, x, y), uint32_t((x + y) % 3));
  }
}

// The alpha formula runs from 0 at the corner up to 255 and wraps, (12, 1) giving 261 - 256 = 5,
// so nearly clear, half clear and nearly solid pixels are all compared exactly.
TEST_F(CodecBridge, AlphaPNGIsPremultiplied) {
  ASSERT_TRUE(RunPillow(
      "im = Image.new('RGBA', (13, 6))\n"
      "for x in range(13):\n"
      "  for y in range(6): im.putpixel((x, y), (x * 19, y * 40, 200, (x * 21 + y * 9) % 256))\n"
      "im.save('a.png')\n"
      "Image.new('L', (5, 3), 77).save('g.png')\n"));
  FileBytes f("a.png");
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadFromStream(&f.file, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA);
  EXPECT_EQ(ImageRGBA(loader.GetImage()), Premultiplied(MagickRGBA("a.png")));
  FileBytes g("g.png");
  // The same loader takes a second file, and the new image must not keep the alpha flag of the
  // first. An 8-bit grey PNG comes out as plain colour, neither grey nor paletted.
  ASSERT_EQ(loader.LoadFromStream(&g.file, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_COLOR);
  EXPECT_EQ(ImageRGBA(loader.GetImage()), MagickRGBA("g.png"));
}

// Palette entries 1 and 2 have the same colour within a frame, so the squares look solid, and that
// colour changes from frame to frame. The disposal codes run 0 to 3 and repeat, so a frame drawn
// over the wrong leftover shows up in the comparison.
TEST_F(CodecBridge, AnimatedGIFFramesMatchCoalescedFrames) {
  // Twelve frames of moving squares over a transparent start, every disposal in turn.
  ASSERT_TRUE(RunPillow(
      "frames = []\n"
      "for i in range(12):\n"
      "  im = Image.new('P', (24, 16), 0)\n"
      "  im.putpalette([0, 0, 0] + [(i * 20) % 256, 255 - i * 20, 90] * 2 + [10, 200, 30] * 253)\n"
      "  for x in range(i, i + 8):\n"
      "    for y in range(i % 6, i % 6 + 8): im.putpixel((x, y), 1 + (x + y) % 2)\n"
      "  frames.append(im)\n"
      "frames[0].save('anim.gif', save_all=True, append_images=frames[1:], duration=100, loop=0,\n"
      "               transparency=0, disposal=[i % 4 for i in range(12)], optimize=False)\n"));
  FileBytes f("anim.gif");
  OYRMediaLoader loader;
  ASSERT_EQ(loader.LoadFromStream(&f.file, 0, 0), 0);
  ASSERT_EQ(loader.GetFrameCount(), 12u);
  // Twelve equal delays of 100 ms, each counted as 66: 12 * 66 = 792.
  EXPECT_EQ(loader.GetTotalTime(), 792u);
  ASSERT_EQ(loader.GetSequenceLength(), 12u);
  // With no repeated or reordered frames the play sequence is simply 0 to 11.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(loader.GetSequenceFrame(i), i);
  EXPECT_EQ(loader.GetImage(), loader.GetFrameImage(0));
  const Pixels all = MagickRGBA("anim.gif", "-coalesce");
  const size_t frameBytes = 24 * 16 * 4;
  // ImageMagick writes the coalesced frames one after another, each a full 24 by 16 canvas of 1536
  // bytes. Without this check a missing frame would send the slices below past the end.
  ASSERT_EQ(all.size(), 12 * frameBytes);
  for (uint32_t i = 0; i < 12; ++i) {
    Pixels expected(all.begin() + i * frameBytes, all.begin() + (i + 1) * frameBytes);
    // Transparent pixels are 0 premultiplied, whatever colour the coalesced frame gives them.
    expected = Premultiplied(expected);
    EXPECT_EQ(ImageRGBA(loader.GetFrameImage(i)), expected) << "frame " << i;
  }
}

// Odd sizes with 2x2 chroma sampling leave a partly filled last block of colour samples, where
// upsampling differences would show. The second file has no colour channels at all.
TEST_F(CodecBridge, JPEGIsTheLibrarysOwnDecode) {
  ASSERT_TRUE(RunTool(Convert() + " -seed 2 -size 45x31 plasma:fractal -quality 80 -sampling-factor 2x2 c.jpg"));
  ASSERT_TRUE(RunTool(Convert() + " -seed 2 -size 17x9 plasma:fractal -colorspace gray -quality 70 g.jpg"));
  for (const char* name : {"c.jpg", "g.jpg"}) {
    FileBytes f(name);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    // The header is read first because the reference buffer is sized from it.
    ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(f.bytes.data()),
                                  (unsigned long)f.bytes.size(), &w, &h, &sub, &space),
              0);
    Pixels reference(size_t(w) * h * 4);
    // Pitch 0 means tightly packed rows, and flags 0 leaves the library's default upsampling and
    // DCT in force; the loader must match these to the bit.
    ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(f.bytes.data()), (unsigned long)f.bytes.size(),
                            reference.data(), w, 0, h, TJPF_BGRX, 0),
              0);
    tjDestroy(tj);
    OYRMediaLoader loader;
    // The alpha request locks the pixels with alpha: 32 bits, format 0x4000001.
    ASSERT_EQ(loader.LoadFromStream(&f.file, kRequestAlpha, 0), 0) << name;
    const ImageBuffer* image = loader.GetImage();
    EXPECT_EQ(image->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA);
    ASSERT_EQ(image->nWidth, w);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* r = &reference[(size_t(y) * w + x) * 4];
        // The reference is in blue, green, red, filler order. The filler byte is ignored and alpha
        // set to 0xFF, since a JPEG has no transparency.
        const uint32_t expected = 0xFF000000u | uint32_t(r[2]) << 16 | uint32_t(r[1]) << 8 | r[0];
        ASSERT_EQ(GetImagePixel(image, x, y), expected) << name << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(CodecBridge, TIFFAndThumbnails) {
  ASSERT_TRUE(RunPillow(
      "im = Image.new('RGBA', (64, 32))\n"
      "for x in range(64):\n"
      "  for y in range(32): im.putpixel((x, y), (x * 4, y * 8, 99, 255 if x < 40 else 90))\n"
      "im.save('a.tif')\n"
      "im.convert('RGB').save('c.tif', compression='tiff_lzw')\n"
      "im.save('t.png')\n"));
  OYRMediaLoader loader;
  FileBytes c("c.tif");
  ASSERT_EQ(loader.LoadFromStream(&c.file, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_COLOR);
  EXPECT_EQ(ImageRGBA(loader.GetImage()), MagickRGBA("c.tif"));
  FileBytes a("a.tif");
  ASSERT_EQ(loader.LoadFromStream(&a.file, 0, 0), 0);
  EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA);
  // The two sides may round the multiplication by alpha differently, hence a tolerance of 1 in
  // place of equality.
  EXPECT_LE(MaxDifference(ImageRGBA(loader.GetImage()), Premultiplied(MagickRGBA("a.tif"))), 1);
  // A thumbnail fits the limits, scaled up or down, and reports the full size.
  int32_t size[2] = {0, 0};
  // The smaller ratio decides: 16/64 against 16/32 gives 1/4, so 64 by 32 becomes 16 by 8. With
  // limits 200 by 300 it is 200/64 = 3.125, giving 200 by 100.
  ASSERT_EQ(loader.LoadThumbnailFile("t.png", 16, 16, 0, size, nullptr, 0), 0);
  EXPECT_EQ(size[0], 64);
  EXPECT_EQ(size[1], 32);
  EXPECT_EQ(loader.GetImage()->nWidth, 16);
  EXPECT_EQ(loader.GetImage()->nHeight, 8);
  ASSERT_EQ(loader.LoadThumbnailFile("t.png", 200, 300, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(loader.GetImage()->nWidth, 200);
  EXPECT_EQ(loader.GetImage()->nHeight, 100);
  // A callback that returns 1 makes the load give up and return 1 itself.
  const auto stop = [](OYRImage*, intptr_t, uint32_t, uint32_t) -> int32_t { return 1; };
  EXPECT_EQ(loader.LoadThumbnailFile("t.png", 16, 16, 0, nullptr, stop, 0), 1);
  // Every load above, the stopped one included, has ended whatever start of the runtime it made.
  EXPECT_EQ(GetMediaLoaderStartCount(), 0);
}

TEST_F(CodecBridge, TIFFLayoutsLoadAsTheLibraryReadsThem) {
  // Odd widths, one-row and uneven strips, tiles that overhang the edges, a picture wider than a
  // band, alpha, and files stored bottom row first (or mirrored): each loads exactly as libtiff's
  // own whole-picture RGBA read of the file gives it.
  struct Layout {
    // A tile of 0 means the file is written in strips; otherwise it is the side of a square tile
    // and rowsPerStrip is not used.
    uint32_t width, height, rowsPerStrip, tile;
    uint16_t samples, orientation, compression;
  };
  // Uneven cases by number: 520 rows in strips of 7 leave a last strip of 2, and 333 by 611 in
  // tiles of 48 needs 7 by 13 tiles covering 336 by 624. The 1000-row strip is longer than its
  // 700-row picture.
  const Layout layouts[] = {
      {37, 29, 1, 0, 3, ORIENTATION_TOPLEFT, COMPRESSION_LZW},
      {301, 520, 7, 0, 4, ORIENTATION_BOTLEFT, COMPRESSION_LZW},
      {301, 520, 7, 0, 4, ORIENTATION_TOPLEFT, COMPRESSION_NONE},
      {333, 611, 0, 48, 3, ORIENTATION_TOPLEFT, COMPRESSION_LZW},
      {333, 611, 0, 48, 4, ORIENTATION_BOTRIGHT, COMPRESSION_ADOBE_DEFLATE},
      {333, 611, 0, 48, 4, ORIENTATION_BOTLEFT, COMPRESSION_NONE},
      {333, 611, 5, 0, 4, ORIENTATION_BOTRIGHT, COMPRESSION_NONE},
      {250, 700, 1000, 0, 3, ORIENTATION_TOPRIGHT, COMPRESSION_NONE},
      {70001, 3, 1, 0, 3, ORIENTATION_TOPLEFT, COMPRESSION_LZW},
  };
  uint32_t seed = 5;
  for (const Layout& l : layouts) {
    const std::string what = std::to_string(l.width) + "x" + std::to_string(l.height) + " orientation " +
                             std::to_string(l.orientation) + (l.tile != 0 ? " tiled" : " strips");
    TIFF* out = TIFFOpen("l.tif", "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(out, TIFFTAG_ORIENTATION, l.orientation);
    if (l.samples == 4) {
      const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    // A small generator whose unsigned arithmetic wraps; the top byte is used as the low bits of
    // such a sequence repeat quickly. The seed runs on through the layouts, so a misplaced row,
    // tile or channel meets different noise and fails the comparison.
    const auto next = [&seed] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
    if (l.tile != 0) {
      TIFFSetField(out, TIFFTAG_TILEWIDTH, l.tile);
      TIFFSetField(out, TIFFTAG_TILELENGTH, l.tile);
      // The library takes full tiles even at the right and bottom edges; the overhanging part is
      // noise that must never appear in the picture.
      std::vector<uint8_t> tile(size_t(l.tile) * l.tile * l.samples);
      for (uint32_t y = 0; y < l.height; y += l.tile) {
        for (uint32_t x = 0; x < l.width; x += l.tile) {
          for (uint8_t& b : tile) b = next();
          ASSERT_GT(TIFFWriteTile(out, tile.data(), x, y, 0, 0), 0);
        }
      }
    } else {
      TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
      std::vector<uint8_t> row(size_t(l.width) * l.samples);
      // Rows go out in stored order for every orientation, since the tag alone says which stored
      // row is shown at the top. Compressed strips also need their rows in sequence.
      for (uint32_t y = 0; y < l.height; ++y) {
        for (uint8_t& b : row) b = next();
        ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
      }
    }
    // Closing writes the directory, so the file can be opened for reading only after this.
    TIFFClose(out);
    TIFF* in = TIFFOpen("l.tif", "r");
    ASSERT_NE(in, nullptr);
    Pixels expected(size_t(l.width) * l.height * 4);
    // Asking for top-left undoes the stored orientation. The library also multiplies unassociated
    // alpha into the colours, so the result is compared directly, without the Premultiplied
    // helper.
    ASSERT_EQ(TIFFReadRGBAImageOriented(in, l.width, l.height, reinterpret_cast<uint32_t*>(expected.data()),
                                        ORIENTATION_TOPLEFT, 0),
              1);
    TIFFClose(in);
    // Both variants of the red and blue swap.
    const uint32_t saved = ProcessorFlags;
    // ProcessorFlags is global and chooses the code path, so the same file is loaded afresh under
    // each setting and must give identical pixels.
    for (uint32_t flags : {0u, uint32_t(PROCESSOR_SSE | PROCESSOR_SSE2)}) {
      ProcessorFlags = flags;
      FileBytes f("l.tif");
      OYRMediaLoader loader;
      ASSERT_EQ(loader.LoadFromStream(&f.file, 0, 0), 0) << what << " flags " << flags;
      EXPECT_EQ(loader.GetImage()->nFormatType, IMAGE_FORMAT_COLOR | (l.samples == 4 ? IMAGE_FORMAT_ALPHA : 0))
          << what;
      EXPECT_TRUE(ImageRGBA(loader.GetImage()) == expected) << what << " flags " << flags;
    }
    ProcessorFlags = saved;
  }
}

TEST_F(CodecBridge, EncodersFilesLoadBack) {
  OYRMediaLoader source;
  ImageBuffer* image = source.CreateImage(IMAGE_FORMAT_COLOR, 21, 11, 32, 0);
  ASSERT_NE(image, nullptr);
  FlipImageBuffer(image);
  for (int32_t y = 0; y < 11; ++y) {
    // A smooth ramp, red by column up to 240 and green by row up to 230, keeps JPEG losses small.
    // It has 21 * 11 = 231 different colours.
    for (int32_t x = 0; x < 21; ++x) SetImagePixel(image, x, y, uint32_t(x * 12) << 16 | uint32_t(y * 23) << 8 | 0x40);
  }
  EObjArray<OYRCodecInfo> encoders;
  ASSERT_EQ(GetGdiPlusEncoderList(&encoders), 0);
  ASSERT_EQ(encoders.GetSize(), 5u);
  for (uint32_t i = 0; i < encoders.GetSize(); ++i) {
    const EWideString& mime = encoders.GetAt(i)->mimeType;
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(source.SaveGdiPlusStream(&out, mime.GetBuffer()), 0) << i;
    // Saving leaves the position behind the written bytes, and the loader reads from the current
    // position.
    out.Seek(0, UVOFileObject::seekBegin);
    OYRMediaLoader back;
    ASSERT_EQ(back.LoadFromStream(&out, 0, 0), 0) << i;
    const bool lossy = mime.Compare(u"image/jpeg") == 0;
    const bool reduced = mime.Compare(u"image/gif") == 0;
    const int most = MaxDifference(ImageRGBA(back.GetImage()), ImageRGBA(image));
    // JPEG is lossy and GIF goes through a palette, so each channel may be off by up to 24; the
    // other encoders must return the exact pixels.
    if (lossy || reduced) EXPECT_LE(most, 24) << i;
    else EXPECT_EQ(most, 0) << i;
  }
  // A paletted image keeps its indices through GIF and PNG.
  OYRMediaLoader paletted;
  ImageBuffer* p = paletted.CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_PALETTED, 5, 4, 8, 0);
  // The lowest byte of each entry is 3 * i modulo 256, which differs for all 256 values of i. The
  // colours compared below therefore also tell the indices apart.
  for (int32_t i = 0; i < 256; ++i) p->pPalette[i] = uint32_t(i) * 0x00010203u;
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 5; ++x) SetImagePixel(p, x, y, uint32_t(x * 40 + y));
  }
  for (const char16_t* mime : {u"image/gif", u"image/png", u"image/bmp"}) {
    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(paletted.SaveGdiPlusStream(&out, mime), 0);
    out.Seek(0, UVOFileObject::seekBegin);
    OYRMediaLoader back;
    ASSERT_EQ(back.LoadFromStream(&out, 0, 0), 0);
    EXPECT_EQ(ImageRGBA(back.GetImage()), ImageRGBA(p));
  }
  EMemoryFile out;
  out.Create(0);
  // An unknown type is refused before anything reaches the output, so the length stays 0.
  EXPECT_EQ(source.SaveGdiPlusStream(&out, u"image/x-unknown"), 1);
  EXPECT_EQ(out.GetLength(), 0u);
  ASSERT_EQ(source.SaveGdiPlusFile("saved.png", u"image/png"), 0);
  EXPECT_EQ(MagickRGBA("saved.png"), ImageRGBA(image));
}

// Stream and file loads take the decoded frames over instead of copying them; a bitmap the caller
// keeps is copied, so changing the loaded image leaves the bitmap, and a second load of it, as they were.
TEST_F(CodecBridge, KeptBitmapsAreCopiedNotTaken) {
  OYRMediaLoader source;
  ImageBuffer* image = source.CreateImage(IMAGE_FORMAT_COLOR, 21, 11, 32, 0);
  ASSERT_NE(image, nullptr);
  FlipImageBuffer(image);
  for (int32_t y = 0; y < 11; ++y) {
    for (int32_t x = 0; x < 21; ++x) SetImagePixel(image, x, y, uint32_t(x * 12) << 16 | uint32_t(y * 23) << 8 | 0x40);
  }
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(source.SaveGdiPlusStream(&out, u"image/png"), 0);
  CodecBitmap* bitmap = CodecBitmap::FromMemory(out.GetBuffer(), out.GetLength());
  ASSERT_NE(bitmap, nullptr);
  OYRMediaLoader first, second;
  // The caller keeps ownership of the bitmap through both loads and deletes it afterwards.
  ASSERT_EQ(first.LoadGdiPlusBitmap(bitmap, 0, 0), 0);
  EXPECT_EQ(ImageRGBA(first.GetImage()), ImageRGBA(image));
  // Painting the first copy is the actual check: if the loader shared the bitmap's pixels, the
  // second load would show this one colour.
  FillImageBuffer(first.GetImage(), 0x123456);
  ASSERT_EQ(second.LoadGdiPlusBitmap(bitmap, 0, 0), 0);
  EXPECT_EQ(ImageRGBA(second.GetImage()), ImageRGBA(image));
  delete bitmap;
  out.Seek(0, UVOFileObject::seekBegin);
  OYRMediaLoader streamed;
  // Here the loader makes the bitmap itself and takes its frames over, and the pixels must match
  // those of the copying path.
  ASSERT_EQ(streamed.LoadFromStream(&out, 0, 0), 0);
  EXPECT_EQ(ImageRGBA(streamed.GetImage()), ImageRGBA(image));
  EXPECT_LT(streamed.GetImage()->nStride, 0) << "rows bottom-up, as every loaded frame";
}

TEST(CodecBridgeLists, EncoderSearchAndCountedStart) {
  uint8_t lower[16], upper[16];
  ASSERT_EQ(FindGdiPlusEncoder(u"image/png", lower), 0);
  // The search ignores case and must find the same 16-byte identifier for both spellings.
  ASSERT_EQ(FindGdiPlusEncoder(u"IMAGE/PNG", upper), 0);
  EXPECT_EQ(std::memcmp(lower, upper, 16), 0);
  // A type that is only the beginning of a known one must not match.
  EXPECT_EQ(FindGdiPlusEncoder(u"image/pn", upper), 1);
  EObjArray<OYRCodecInfo> decoders;
  ASSERT_EQ(GetGdiPlusDecoderList(&decoders), 0);
  // The repeated call on the same list must replace its contents; appending would make the size
  // 10.
  ASSERT_EQ(GetGdiPlusDecoderList(&decoders), 0);
  EXPECT_EQ(decoders.GetSize(), 5u);
  EXPECT_TRUE(IsGdiPlusAvailable());
  // The runtime's start stays across the starts and ends of every operation.
  InitializeMediaLoader(0);
  // Sixty-four x bytes match no known format, so this load fails. The count must still be 1
  // afterwards: a failing operation ends its own start and leaves the caller's in place.
  const std::string bytes(64, 'x');
  EMemoryFile in;
  in.Open(bytes.data(), uint32_t(bytes.size()));
  OYRMediaLoader loader;
  EXPECT_EQ(loader.LoadFromStream(&in, 0, 0), 1);
  EXPECT_EQ(GetMediaLoaderStartCount(), 1);
  // Starts nest: the second raises the count to 2 and one close brings it back to 1.
  InitializeMediaLoader(0);
  CloseMediaLoader();
  EXPECT_EQ(GetMediaLoaderStartCount(), 1);
  CloseMediaLoader();
  EXPECT_EQ(GetMediaLoaderStartCount(), 0);
  // A close without a start is harmless to the count, which stays at 0 and does not go negative.
  CloseMediaLoader();
  EXPECT_EQ(GetMediaLoaderStartCount(), 0);
}

}  // namespace
