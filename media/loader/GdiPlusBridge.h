// The image-codec bridge: the counted start and end of the media libraries, the encoder search by
// MIME type and the codec lists. The codecs (PNG, JPEG, GIF, TIFF, BMP) are linked in, so the bridge
// is always available; the start routes the video library's messages to the debugger output while
// the media libraries are up. Start and end come from the main (script) thread only.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "base/PtrArray.h"
#include "base/String.h"

// The description of one codec: five texts.
class OYRCodecInfo : public UVOObject {
  UVO_DECLARE_CLASS(OYRCodecInfo)

 public:
  EWideString codecName;
  EWideString dllName;
  EWideString formatDescription;
  EWideString filenameExtension;
  EWideString mimeType;
};

// Counted: the first start brings the media libraries up, the matching last end takes them down.
// The flag's low byte asks for the multithreaded form of the thread's set-up (it changes nothing here).
void InitializeMediaLoader(uint32_t flag);
void CloseMediaLoader();
// The number of starts not yet ended.
int32_t GetMediaLoaderStartCount();
bool IsGdiPlusAvailable();
// While the media libraries are up, the video library's messages go to the debugger output (once
// the video reader has loaded it).
void RouteVideoLibraryMessages(bool on);

// The class id of the first encoder whose MIME type equals the text without regard to case: 0, or 1.
int32_t FindGdiPlusEncoder(const char16_t* mime, uint8_t classId[16]);
// The array's records are replaced by one per codec: 0 (1 leaves the array untouched).
int32_t GetGdiPlusDecoderList(EObjArray<OYRCodecInfo>* list);
int32_t GetGdiPlusEncoderList(EObjArray<OYRCodecInfo>* list);
