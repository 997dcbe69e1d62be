/*
 * Checks how an EInputFilter is loaded from and saved to a settings document. Most tests are
 * tables of attribute texts and expected values: the text is parsed by Document, or set directly
 * on a bare element, then read by the filter and compared through its getters. The filter's
 * ReadDescription and WriteDescription take the parent and find or add the filter element beneath
 * it, while ReadKeySpec and WriteKeySpec work on the one element that names a key. These calls
 * return 0 for success, and the failing reads tested here return 1. Two tests also write and read
 * back, so both directions must agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Description.h"
#include "base/MemoryFile.h"
#include "base/StreamBuffer.h"
#include "graphics/InputFilter.h"
#include "tests/HeadlessDisplay.h"

namespace {

// The fields of an InputEvent are device, device number and key code, so this is a key of keyboard
// 0.
constexpr InputEvent Key(int32_t key) { return {kInputKeyboard, 0, key}; }

// A document read from its text (UTF-8 here, declared as such); get() is its "settings" element.
struct Doc {
  // get() returns a pointer into this tree, so the Doc must be kept in a variable for as long as
  // the element is used. Holding the root by pointer keeps its address when a Doc is moved.
  std::unique_ptr<EDescription> root = std::make_unique<EDescription>();
  EDescription* get() const { return root->FindChild(0, u"settings"); }
};
// The parsed text fills root, and the settings element becomes its child.
Doc Document(const std::string& body) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>" + body + "</settings>";
  EStreamBuffer fifo;
  fifo.Write(text.data(), uint32_t(text.size()));
  Doc doc;
  EXPECT_EQ(doc.root->ReadDescription(fifo, 2, 0), ErrSuccess) << body;
  EXPECT_NE(doc.get(), nullptr) << body;
  return doc;
}

// Each UTF-16 unit is cut to one char, which is enough for the ASCII texts compared here. Wide has
// the same limit the other way.
std::string Narrow(const EWideString& text) {
  std::string out;
  for (uint32_t i = 0; i < text.GetLength(); ++i) out += char(text.GetBuffer()[i]);
  return out;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(FilterDocument, FlagWordsCombineAndOtherWordsCountForNothing) {
  const struct {
    const char* flags;  // null: no attribute
    uint32_t value;
  } cases[] = {
      {"joy_mouse stick_key", 5}, {"normal", 0},        {nullptr, 0},        {"JOY_MOUSE", 0},
      {"transparent  stick_mouse", 0x102}, {"joy_mouse normal bogus", 1}, {"", 0},
  };
  for (const auto& t : cases) {
    // A null entry leaves the attribute out, while an empty string writes it with no words. Both
    // must give 0.
    std::string attribute = t.flags != nullptr ? std::string(" flags=\"") + t.flags + "\"" : "";
    auto root = Document("<filter" + attribute + "/>");
    EInputFilter filter;
    // A bit that none of the texts sets, to show that reading replaces the flags: "joy_mouse
    // normal bogus" must give 1, not 0x81.
    filter.SetFlags(0x80);
    ASSERT_EQ(filter.ReadDescription(root.get()), 0);
    EXPECT_EQ(filter.GetFlags(), t.value) << (t.flags ? t.flags : "(none)");
  }
}

// Arrow names give 37 to 40 on keyboard and mouse but 0 to 3 on a joystick, and button n is n + 4
// on each device. Names are case-sensitive, and an unknown device such as "gamepad" or "JOYSTICK"
// counts as the keyboard. Numbers wrap to 32 bits: button:4294967295 becomes -1 + 4 = 3 and
// code:4294967297 becomes 1. In "ascii::" the second colon is the character, 58.
TEST(FilterDocument, KeyTextsReadByDevice) {
  const struct {
    const char* device;
    const char* key;  // null: no attribute
    int32_t result;   // 1: invalid
    InputEvent event;
  } cases[] = {
      {"keyboard", "up", 0, {0, 0, 38}},      {"joystick", "up", 0, {2, 0, 0}},
      {"mouse", "down", 0, {1, 0, 40}},       {"joystick", "right", 0, {2, 0, 3}},
      {"keyboard", "left", 0, {0, 0, 37}},    {"joystick", "button:0", 0, {2, 0, 4}},
      {"keyboard", "button:0", 0, {0, 0, 4}}, {"mouse", "button:0", 0, {1, 0, 4}},
      {"keyboard", "code:112", 0, {0, 0, 112}}, {"keyboard", "code 7", 0, {0, 0, 7}},
      {"keyboard", "ascii:A", 0, {0, 0, 65}}, {"keyboard", "ascii:a", 0, {0, 0, 97}},
      {"keyboard", "ascii::", 0, {0, 0, 58}}, {"gamepad", "code:5", 0, {0, 0, 5}},
      {"JOYSTICK", "up", 0, {0, 0, 38}},      {"keyboard", "button:4294967295", 0, {0, 0, 3}},
      {"keyboard", "code:4294967297", 0, {0, 0, 1}}, {"keyboard", "code:-1", 0, {0, 0, -1}},
      {"keyboard", "ascii:", 1, {}},          {"keyboard", "Up", 1, {}},
      {"keyboard", "jump", 1, {}},            {"keyboard", "", 1, {}},
      {"keyboard", nullptr, 1, {}},           {"keyboard", ":up", 1, {}},
  };
  for (const auto& t : cases) {
    EDescription element;
    element.SetAttrString(u"device", Wide(t.device).c_str());
    element.SetAttrInteger(u"device_number", t.event.number);
    if (t.key != nullptr) element.SetAttrString(u"key", Wide(t.key).c_str());
    // Starts with values no row expects, so a field left unwritten shows up.
    InputEvent event{9, 9, 9};
    EXPECT_EQ(EInputFilter::ReadKeySpec(&element, &event), t.result) << t.device << " " << (t.key ? t.key : "");
    if (t.result == 0) {
      EXPECT_EQ(event, t.event) << t.device << " " << t.key;
    }
  }
}

// The text chosen depends on the device: 38 is "up" on a mouse, and joystick key 35 is button 35 -
// 4 = 31. Keyboard codes 65 and 90 are written as ascii, but 97 as a plain code. Mouse key 4 is
// written as code:4, although button:0 would read back as the same event.
TEST(FilterDocument, KeyTextsWrittenByDevice) {
  const struct {
    InputEvent event;
    const char* device;
    const char* key;
  } cases[] = {
      {{0, 0, 112}, "keyboard", "code:112"}, {{1, 0, 1}, "mouse", "code:1"},   {{1, 0, 2}, "mouse", "code:2"},
      {{1, 0, 4}, "mouse", "code:4"},        {{1, 0, 38}, "mouse", "up"},      {{1, 0, 40}, "mouse", "down"},
      {{2, 0, 4}, "joystick", "button:0"},   {{2, 1, 2}, "joystick", "left"},  {{2, 0, 35}, "joystick", "button:31"},
      {{0, 0, 65}, "keyboard", "ascii:A"},   {{0, 0, 90}, "keyboard", "ascii:Z"}, {{0, 0, 97}, "keyboard", "code:97"},
      {{0, 0, 39}, "keyboard", "right"},     {{0, 0, -5}, "keyboard", "code:-5"},
  };
  for (const auto& t : cases) {
    EDescription element;
    EXPECT_EQ(EInputFilter::WriteKeySpec(&element, t.event), 0);
    EWideString text;
    EXPECT_EQ(Narrow(element.GetAttrString(text, u"device", nullptr)), t.device);
    // The default of -1 matches no row, so a missing device_number fails.
    EXPECT_EQ(element.GetAttrInteger(u"device_number", -1), t.event.number);
    EXPECT_EQ(Narrow(element.GetAttrString(text, u"key", nullptr)), t.key) << t.key;
    // Whatever form was written, reading it must give the same event.
    InputEvent back;
    ASSERT_EQ(EInputFilter::ReadKeySpec(&element, &back), 0) << t.key;
    EXPECT_EQ(back, t.event) << t.key;
  }
}

TEST(FilterDocument, ABadAssignmentIsSkippedAndTheOthersLoad) {
  // Of the six assignments, the second has an unknown output key, the third has no output and the
  // fourth is skipped for the case of its element name. The fifth loads, since INPUT and Output
  // are matched in any case, and its first output is the one used. The first and last share an
  // input, so two entries remain. An output without a device is a keyboard key.
  auto root = Document(
      "<filter flags=\"stick_key\" joystick_count=\"3\">"
      "<key_assign><input device=\"joystick\" key=\"button:0\"/><output key=\"code:13\"/></key_assign>"
      "<key_assign><input device=\"joystick\" key=\"button:1\"/><output key=\"jump\"/></key_assign>"
      "<key_assign><input device=\"joystick\" key=\"button:2\"/></key_assign>"
      "<Key_Assign><input key=\"up\"/><output key=\"down\"/></Key_Assign>"
      "<key_assign><INPUT device=\"mouse\" key=\"code:1\"/><Output key=\"ascii:Z\"/>"
      "<output key=\"code:1\"/></key_assign>"
      "<key_assign><input device=\"joystick\" key=\"button:0\"/><output key=\"code:32\"/></key_assign>"
      "</filter><filter flags=\"transparent\"/>");
  EInputFilter filter;
  ASSERT_EQ(filter.ReadDescription(root.get()), 0);
  EXPECT_EQ(filter.GetFlags(), EInputFilter::kStickKey) << "the first filter element";
  EXPECT_EQ(filter.GetDeviceCount(), 3);
  std::vector<KeyAssignment> map = filter.GetKeyAssignments();
  ASSERT_EQ(map.size(), 2u);
  // Positions do not follow first appearance: joystick button:0 comes first in the document, yet
  // the mouse entry is map[0].
  EXPECT_EQ(map[0].input, (InputEvent{kInputMouse, 0, 1}));
  EXPECT_EQ(map[0].output, Key('Z'));
  EXPECT_EQ(map[1].input, (InputEvent{kInputJoystick, 0, 4}));
  EXPECT_EQ(map[1].output, Key(32)) << "a later assignment of the same input wins";
}

TEST(FilterDocument, WithoutAFilterElementTheFilterIsLeftDetachedAndEmpty) {
  EInputFilter filter;
  // Values that differ from the defaults, so that what is kept can be told from what is reset.
  // Only the assignments are dropped; the flags and device count stay.
  filter.SetFlags(EInputFilter::kStickKey);
  filter.SetDeviceCount(4);
  filter.SetKeyAssignment(Key('A'), Key('B'));
  auto root = Document("<other/>");
  EXPECT_EQ(filter.ReadDescription(root.get()), 1);
  EXPECT_TRUE(filter.GetKeyAssignments().empty());
  EXPECT_EQ(filter.GetWindow(), nullptr);
  EXPECT_EQ(filter.GetFlags(), EInputFilter::kStickKey);
  EXPECT_EQ(filter.GetDeviceCount(), 4);
}

// The first row gives the values used when attributes are missing. The mouse threshold is at least
// 1, the device count lies between 0 and kMaxDeviceCount, and the joystick threshold between 0 and
// 2, so 5000.5 becomes 2. A joystick_count of 0 is a valid value and is not replaced by the
// default of 2.
TEST(FilterDocument, HostileNumbersAreBroughtIntoRange) {
  const struct {
    const char* attributes;
    int32_t mouseThreshold;
    int32_t devices;
    float joystickThreshold;
  } cases[] = {
      {"", 16, 2, 0.01f},
      {" mouse_threshold=\"0\"", 1, 2, 0.01f},
      {" mouse_threshold=\"-40\" joystick_count=\"0\"", 1, 0, 0.01f},
      {" joystick_count=\"2000000000\"", 16, EInputFilter::kMaxDeviceCount, 0.01f},
      {" joystick_count=\"-3\" joystick_threshold=\"-1\"", 16, 0, 0.0f},
      {" joystick_threshold=\"5000.5\"", 16, 2, 2.0f},
  };
  for (const auto& t : cases) {
    // The joy_mouse flag is needed here because the mouse settings are read only when it is set.
    auto root = Document(std::string("<filter flags=\"joy_mouse\"") + t.attributes + "/>");
    EInputFilter filter;
    ASSERT_EQ(filter.ReadDescription(root.get()), 0);
    EXPECT_EQ(filter.GetMouseThreshold(), t.mouseThreshold) << t.attributes;
    EXPECT_EQ(filter.GetDeviceCount(), t.devices) << t.attributes;
    EXPECT_FLOAT_EQ(filter.GetJoystickThreshold(), t.joystickThreshold) << t.attributes;
    // No row gives a base position, so each one must end with the defaults.
    EXPECT_EQ(filter.GetMouseBaseX(), 320);
    EXPECT_EQ(filter.GetMouseBaseY(), 160);
  }
}

TEST(FilterDocument, AWrittenFilterReadsBackTheSame) {
  EInputFilter filter;
  filter.SetFlags(EInputFilter::kStickKey | EInputFilter::kTransparent);
  // This call also turns on the joy_mouse flag, which SetFlags above did not include; the written
  // flags text below shows all three.
  filter.SetJoyMouse(100, -20, 9);
  filter.SetJoystickThreshold(0.25f);
  filter.SetDeviceCount(5);
  // The entries mix devices, device numbers, directions and buttons, so that each part of an event
  // has to survive the text form.
  const KeyAssignment map[] = {
      {Key(0x70), {kInputJoystick, 1, 4}},
      {{kInputMouse, 0, 38}, Key(platform::VK_OEM_5)},
      {{kInputMouse, 0, 1}, {kInputJoystick, 0, 0}},
      {{kInputJoystick, 1, 35}, Key('Q')},
  };
  for (const KeyAssignment& a : map) filter.SetKeyAssignment(a.input, a.output);

  EDescription root;
  ASSERT_EQ(filter.WriteDescription(&root), 0);
  EDescription* element = root.FindChild(0, u"filter");
  ASSERT_NE(element, nullptr);
  EWideString flags;
  EXPECT_EQ(Narrow(element->GetAttrString(flags, u"flags", nullptr)), "joy_mouse stick_key transparent");

  // Through the document's text and back.
  EMemoryFile file;
  file.Create(0);
  ASSERT_EQ(root.WriteDescription(&file, 0, 2, 0), ErrSuccess);
  std::string text(file.GetLength(), '\0');
  // Writing leaves the position at the end of the file, so it goes back to the start before
  // reading.
  file.Seek(0, 0);
  file.Read(text.data(), uint32_t(text.size()));
  EStreamBuffer fifo;
  fifo.Write(text.data(), uint32_t(text.size()));
  EDescription reread;
  ASSERT_EQ(reread.ReadDescription(fifo, 2, 0), ErrSuccess) << text;

  EInputFilter back;
  // The re-read root is passed, not its filter child, because the filter looks for that child
  // itself.
  ASSERT_EQ(back.ReadDescription(&reread), 0);
  EXPECT_EQ(back.GetFlags(), filter.GetFlags());
  EXPECT_EQ(back.GetMouseBaseX(), 100);
  EXPECT_EQ(back.GetMouseBaseY(), -20);
  EXPECT_EQ(back.GetMouseThreshold(), 9);
  EXPECT_FLOAT_EQ(back.GetJoystickThreshold(), 0.25f);
  EXPECT_EQ(back.GetDeviceCount(), 5);
  // Both lists come from GetKeyAssignments, so they can be compared by index whatever order it
  // returns.
  std::vector<KeyAssignment> got = back.GetKeyAssignments(), want = filter.GetKeyAssignments();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].input, want[i].input) << i;
    EXPECT_EQ(got[i].output, want[i].output) << i;
  }

  // Without the mouse as joystick the mouse settings are neither written nor read.
  EInputFilter plain;
  EDescription plainRoot;
  plain.WriteDescription(&plainRoot);
  element = plainRoot.FindChild(0, u"filter");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(Narrow(element->GetAttrString(flags, u"flags", nullptr)), "normal");
  // A negative index means the attribute is not there.
  EXPECT_LT(element->FindAttribute(u"mouse_base_x"), 0);
  // Read into the filter that still holds 100, so a reset to the default of 320 would be noticed.
  back.ReadDescription(&plainRoot);
  EXPECT_EQ(back.GetMouseBaseX(), 100) << "kept from before";
}

}  // namespace
