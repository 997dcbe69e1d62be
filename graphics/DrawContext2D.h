// The software 2D renderer: a record with a table of 21 operations on a heap of its own, drawing images
// (placed or through an affine matrix, with transparency, colour operations, blend modes and a depth
// test) and lines, rectangles, ellipses and polygons into an ImageBuffer.
//
// A drawing operation is two calls: a preparing operation (DrawImage, DrawLine, DrawRectangle,
// DrawEllipse, DrawPolygon) computes views, tables and the span table and installs the routines of the
// running operation into the table; the caller then runs it (RunImage, FillShape or FrameShape). A run
// slot always exists, so a run after a failed preparation is harmless.
//
// The span table holds 2 + 8 x target height + 8 words: word 0 the first row (0x80000000 while empty),
// word 1 the last row, then one entry of eight words per row from the first row on: left x, left x
// fraction (0..0xFFFF), right x (inclusive), right x fraction, two colours at the left end and two at the
// right end.
#pragma once
#include <cstdint>

#include "base/Heap.h"
#include "graphics/ImageBuffer.h"

struct DrawContext2D;
struct DrawImageRequest;

struct DrawPoint {
  int32_t x, y;
};
struct DrawPointF {
  float x, y;
};
// What GetTarget reports.
struct DrawTargetInfo {
  ImageBufferView* target;
  int32_t clipLeft, clipTop, clipRight, clipBottom;
  ImageBufferView* second;
};

// The operation table; every operation takes the context first. A 3D engine that embeds a context
// replaces Destroy, AttachTarget and SetOrigin.
struct DrawContext2DTable {
  int32_t (*Destroy)(DrawContext2D* context);                                                    // 0
  int32_t (*AttachTarget)(DrawContext2D* context, ImageBufferView* target, const ImageRect* clip,
                          ImageBufferView* second);                                                  // 1
  int32_t (*GetTarget)(DrawContext2D* context, DrawTargetInfo* out);                             // 2
  uint32_t (*GetFlags)(DrawContext2D* context);                                                  // 3
  uint32_t (*SetFlags)(DrawContext2D* context, uint32_t flags);                                  // 4
  int32_t (*GetOrigin)(DrawContext2D* context, DrawPoint* out);                                  // 5
  int32_t (*SetOrigin)(DrawContext2D* context, const DrawPoint* origin);                         // 6
  void* reserved7;                                                                               // 7
  int32_t (*DrawImage)(DrawContext2D* context, const DrawImageRequest* request);                 // 8
  int32_t (*RunImage)(DrawContext2D* context);                                                   // 9
  void* reserved10;                                                                              // 10
  int32_t (*DrawLine)(DrawContext2D* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      uint32_t color, int32_t transparency, uint32_t flags);                     // 11
  int32_t (*DrawRectangle)(DrawContext2D* context, const ImageRect* rectangle, uint32_t color,
                           int32_t transparency, uint32_t flags);                                // 12
  int32_t (*DrawEllipse)(DrawContext2D* context, const DrawPoint* centre, const DrawPoint* radii,
                         uint32_t color, int32_t transparency, uint32_t flags);                  // 13
  int32_t (*DrawPolygon)(DrawContext2D* context, const DrawPoint* points, int32_t count,
                         uint32_t color, int32_t transparency, uint32_t flags);                  // 14
  int32_t (*FillShape)(DrawContext2D* context);                                                  // 15
  int32_t (*FrameShape)(DrawContext2D* context);                                                 // 16
  // Image stages: a source row (untransformed) or the samples along the running span (transformed)
  // into the row buffer; the colour operation on the row buffer; the row buffer into a target row.
  void (*FetchRow)(DrawContext2D* context, const uint8_t* sourceRow, int32_t count);             // 17
  void (*ColorRow)(DrawContext2D* context, int32_t count);                                       // 18
  void (*WriteRow)(DrawContext2D* context, const uint32_t* row, uint8_t* targetRow,
                   uint32_t* secondRow, int32_t count);                                          // 19
  // Shape stage: [left, right] of row y in the shape's mode; nonzero stops a fill.
  int32_t (*ShapeSpan)(DrawContext2D* context, int32_t y, int32_t left, int32_t right);          // 20
};
static_assert(sizeof(DrawContext2DTable) == 21 * sizeof(void*), "the table has 21 slots");

// Context flag bits (the only ones SetFlags keeps).
constexpr uint32_t DRAW_SMOOTH = 0x10;
constexpr uint32_t DRAW_NO_SMOOTH = 0x20;

// Request flags of an image draw; the context flags 0x10 and 0x20 are added to them.
constexpr uint32_t DRAW_BLEND_ALPHA = 0x1;     // premultiplied over-compositing with the source's alpha
constexpr uint32_t DRAW_COVERAGE_MASK = 0x2;   // 8-bit source of coverage 0..255 painted in a gradient
constexpr uint32_t DRAW_DEPTH_TEST = 0x4;      // against the context's second image
constexpr uint32_t DRAW_TRANSFORMED = 0x8;     // set by DrawImage itself when needed
constexpr uint32_t DRAW_FIXED_POSITION = 0x40; // nX, nY are 16.16 fixed point
// Colour operation codes (bits 16-23) and blend mode codes (bits 24-31).
constexpr uint32_t DRAW_COLOR_ADD = 0x80, DRAW_COLOR_MULTIPLY = 0x82, DRAW_COLOR_PREMULTIPLY = 0x88,
                   DRAW_COLOR_KEY = 0x89;
constexpr uint32_t DRAW_BLEND_ADD = 0x80, DRAW_BLEND_SUBTRACT = 0x81, DRAW_BLEND_MULTIPLY = 0x82,
                   DRAW_BLEND_DODGE = 0x83, DRAW_BLEND_FADE_ADD = 0x88, DRAW_BLEND_ALPHA_ADD = 0x89;

// Shape flags.
constexpr uint32_t SHAPE_BLEND = 0x1;   // the colour, premultiplied, composed over at opacity 256 - t
constexpr uint32_t SHAPE_TONE = 0x100;  // each target channel through a contrast table of the colour

struct DrawImageRequest {
  uint32_t nFlags;
  int32_t nX, nY;                 // integers, or 16.16 with DRAW_FIXED_POSITION
  const ImageBufferView* pImage;  // full image or view
  const ImageRect* pSourceRect;    // inclusive, in source pixels; null = whole source
  uint32_t rgbColorLow;           // coverage-mask colour at coverage 0
  uint32_t rgbColorHigh;          // coverage-mask colour at full coverage
  uint32_t nTransparency;         // 0 opaque .. 255; 256 or more draws nothing
  uint32_t nDepth;                // depth of every pixel of the draw
  const float* pMatrix;           // {m0, m1, m2, m3} or null
  uint32_t rgbColorParam;         // operand of the colour operation
};

struct DrawContext2D {
  DrawContext2DTable table;
  uint32_t flags;                  // persistent; only 0x10 and 0x20
  uint32_t colorTable[256];        // glyph colours or the scaled palette of the running draw
  uint8_t toneTable1[256];
  uint8_t toneTable2[256];
  uint8_t toneTable3[256];
  uint32_t shapeScaled[4];         // the shape colour's four bytes times the opacity, >> 8
  DrawPoint origin;
  int64_t sourceX, sourceY;        // 16.16 source position of the running pixel
  int64_t rowSourceX, rowSourceY;  // ... at the start of the running span row
  int32_t inverseA, inverseB, inverseC, inverseD;  // 16.16 inverse matrix
  uint32_t colorParam;             // shape colour / colour operation operand
  int32_t sourceLastX, sourceLastY;                 // clamp limits of the running transformed draw
  uint8_t* const* sourceRows;      // row table in use
  uint8_t** privateRows;           // row table allocated from the context heap
  int32_t privateRowCount;
  UVOHeapHandle heap;
  ImageBufferView* target;
  ImageRect clip;
  ImageBufferView* second;
  int32_t* spans;
  uint32_t runFlags;               // effective flags of the running operation
  ImageBufferView destinationView;
  ImageBufferView secondView;
  ImageBufferView sourceView;
  int32_t transparency;
  uint32_t depth;
  int32_t writeTransparency;       // the t the writer applies (0 when a colour operation applied it)
  uint32_t fetchAlpha;             // 0xFF000000 when fetched pixels of an opaque source get alpha 255
  uint32_t* rowBuffer;             // 16-byte aligned, target width x 4 + 32 bytes
  void* rowBlock;
};

// A new context on a private heap carved from the library's shared heap, or null without memory.
DrawContext2D* CreateDrawContext2D();

// The default operations of the table.
int32_t Destroy(DrawContext2D* context);
// 0, or 1 for a null target, a second image of another size or depth than 32 bits, or no memory for
// the span table and the row buffer.
int32_t AttachTarget(DrawContext2D* context, ImageBufferView* target, const ImageRect* clip, ImageBufferView* second);
int32_t GetTarget(DrawContext2D* context, DrawTargetInfo* out);
uint32_t GetFlags(DrawContext2D* context);
uint32_t SetFlags(DrawContext2D* context, uint32_t flags);
int32_t GetOrigin(DrawContext2D* context, DrawPoint* out);
int32_t SetOrigin(DrawContext2D* context, const DrawPoint* origin);
int32_t DrawImage(DrawContext2D* context, const DrawImageRequest* request);
int32_t DrawLine(DrawContext2D* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color,
                 int32_t transparency, uint32_t flags);
int32_t DrawRectangle(DrawContext2D* context, const ImageRect* rectangle, uint32_t color, int32_t transparency,
                      uint32_t flags);
int32_t DrawEllipse(DrawContext2D* context, const DrawPoint* centre, const DrawPoint* radii, uint32_t color,
                    int32_t transparency, uint32_t flags);
int32_t DrawPolygon(DrawContext2D* context, const DrawPoint* points, int32_t count, uint32_t color,
                    int32_t transparency, uint32_t flags);

// The image matrix from sprite-style parameters: angles in degrees (flags bit 0 clear) or radians. With
// a centre the position moves so that the image's centre stays where the position was. Returns 0.
int32_t BuildDrawTransform(float* matrix, DrawPoint* position, const DrawPoint* centre, float scaleX, float scaleY,
                           float angle, float crossingAngle, uint32_t flags);

// The part of a source rectangle that lands inside a clip when its top-left pixel is placed at a
// position; out = {x, y, width, height} in source pixels, or null when nothing is left.
ImageArea* ClipDrawRectangle(ImageArea* out, const ImageRect* clip, const ImageRect* sourceRect,
                             const DrawPoint* position, const ImageSize* sourceSize);

// Scan-converts a convex polygon into a span table against an inclusive clip, with two colours per
// point (eight bytes) interpolated along the edges when colours are given. The working vertex lists
// come from the heap (null: the global heap) when the polygon has many points. Returns the span table
// when at least one row was stored, else null.
int32_t* ScanConvertPolygon(int32_t* spans, const ImageRect* clip, int32_t count, const DrawPointF* points,
                            const uint32_t* colors, UVOHeapHandle heap = nullptr);
