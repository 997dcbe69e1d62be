// Fuzz target of skin loading: the first byte chooses whether the rest is a skin archive or the
// document "system.inf" of an archive that also holds two small images; the form manager loads it,
// then every image reference form is resolved against what it loaded and every declared style is
// read by each widget style reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sprites/ButtonSprite.h"
#include "sprites/ProgressBarSprite.h"
#include "sprites/ScrollBarSprite.h"
#include "sprites/StaticTextSprite.h"
#include "tests/sprites/SkinTestSupport.h"

namespace {

// The archive around a fuzzed document, with two images, one of them in a folder.
std::vector<uint8_t> ArchiveAround(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> red = skin_test::SolidImage(5, 4, 0xFFFF0000);
  static const std::vector<uint8_t> blue = skin_test::SolidImage(3, 7, 0x800000FF);
  return BuildArchive({FileItem("system.inf", ZAFTUArchive::kRaw, std::vector<uint8_t>(data, data + size)),
                       FileItem("red.zaf", ZAFTUArchive::kRaw, red),
                       DirectoryItem("img", {FileItem("blue.zaf", ZAFTUArchive::kZaftuCode, blue)})});
}

// Every reference form against each resource id, then the style readers over every declared style.
void ExerciseSkin(EFormResourceManager& manager) {
  static const char16_t* const kSuffixes[] = {u"", u":RECT(1,1,2,2)", u":RECT(-5,-5,100000,3)", u":RECT(0,0,0,0)",
                                              u":RECT(1,2", u":other"};
  for (uint32_t i = 0; i < manager.GetResourceCount(); ++i) {
    for (const char16_t* suffix : kSuffixes) {
      EWideString reference = *manager.GetResourceID(i) + suffix;
      ImageBufferView view;
      manager.GetImage(reference.GetBuffer(), &view);
    }
  }
  for (uint32_t i = 0; i < manager.GetStyleCount(); ++i) {
    EDescription* element = manager.GetStyleAt(i);
    TextStyle textStyle;
    manager.ReadTextStyle(&textStyle, element);
    textStyle.text = u"Ab\u3042c";
    EStaticTextSprite text;
    text.RenderText(textStyle, 48, 32);
    text.ReadCommand(element);
    text.SetVertScrollPos(7);

    SkinImageViews views;
    ProgressBarStyle barStyle;
    if (manager.ReadProgressBarStyle(&barStyle, element, element, views) == 0) {
      EProgressBarSprite bar;
      if (bar.CreateFromStyle(barStyle) == 0) {
        bar.ReadCommand(element);
        bar.SetVertScrollPos(33);
      }
    }
    ButtonStyle buttonStyle;
    if (manager.ReadButtonStyle(&buttonStyle, element, element, views) == 0) {
      buttonStyle.styles[0].text = u"Go";
      EButtonSprite button;
      if (button.CreateFromStyle(buttonStyle) == 0) {
        button.ReadCommand(element);
        button.OnMouseMove(0, 1, 1);
        button.OnLButtonDown(0, 1, 1);
        button.HitTest(2, 2);
        button.OnLButtonUp(0, 1, 1);
        button.SetCheck(true);
      }
    }
    ScrollBarStyle scrollStyle;
    SkinImageViews scrollViews;
    if (manager.ReadScrollBarStyle(&scrollStyle, element, element, scrollViews) == 0) {
      EScrollBarSprite scroll;
      if (scroll.CreateFromStyle(scrollStyle) == 0) {
        scroll.ReadCommand(element);
        scroll.SetScrollRange(100);
        scroll.OnLButtonDown(0, 1, 8);
        scroll.OnMouseMove(0, 1, 12);
        scroll.OnLButtonUp(0, 1, 12);
        scroll.OnMouseWheel(0, 120, 1, 1);
      }
    }
    StaticFrameStyle frameStyle;
    if (manager.ReadStaticFrameStyle(&frameStyle, element, views) == 0) {
      EStaticFrameSprite frame;
      frame.CreateFrame(frameStyle, element->GetAttrInteger(u"width", 16) & 0x3FF,
                        element->GetAttrInteger(u"height", 16) & 0x3FF);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 20) return 0;
  std::vector<uint8_t> archive = data[0] & 1 ? std::vector<uint8_t>(data + 1, data + size)
                                             : ArchiveAround(data + 1, size - 1);
  skin_test::RecordingManager manager;
  manager.Load(archive);
  ExerciseSkin(manager);
  return 0;
}
