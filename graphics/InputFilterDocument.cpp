// The input filter's settings as a "filter" element:
//
//   <filter flags="joy_mouse stick_key" mouse_base_x="320" mouse_base_y="160" mouse_threshold="16"
//           joystick_threshold="0.01" joystick_count="2">
//     <key_assign>
//       <input device="joystick" device_number="0" key="button:0"/>
//       <output device="keyboard" device_number="0" key="code:13"/>
//     </key_assign>
//   </filter>
//
// Flags are words ("normal", "joy_mouse", "stick_mouse", "stick_key", "transparent"); the mouse
// attributes are present only with "joy_mouse". A key is "up", "down", "left", "right",
// "button:" n (n + 4), "code:" n (n) or "ascii:" c (the character's code); the numbers wrap as 32-bit
// values. Documents come from game data and the save folder: every value is checked before use.
#include <algorithm>

#include "base/Description.h"
#include "base/StreamWideString.h"
#include "base/Trace.h"
#include "graphics/InputFilter.h"

namespace {

constexpr char kInvalidKey[] = "キー指定が不正です。\n";

struct FlagName {
  const char16_t* name;
  uint32_t value;
};
// In the order the writer names them.
constexpr FlagName kFlagNames[] = {
    {u"joy_mouse", EInputFilter::kJoyMouse},
    {u"stick_mouse", EInputFilter::kStickMouse},
    {u"stick_key", EInputFilter::kStickKey},
    {u"transparent", EInputFilter::kTransparent},
};
// The index is the device value: ReadKeySpec stores the matching index as the event's device and
// WriteKeySpec looks the word up by it, so the order must stay in step with the kInput constants.
constexpr const char16_t* kDeviceNames[] = {u"keyboard", u"mouse", u"joystick"};
// Direction words: joystick keys 0..3, keyboard and mouse keys.
constexpr const char16_t* kDirections[] = {u"up", u"down", u"left", u"right"};
// Parallel to kDirections: entry i is the key code for word i, so "up" is 38 and "left" is 37. The
// loops below walk both arrays with one index.
constexpr int32_t kDirectionKeys[] = {38, 40, 37, 39};

bool Same(const EWideString& text, const char16_t* word) { return text.Compare(word) == 0; }

bool SameTagNoCase(const EDescription* node, const char16_t* tag) {
  return CompareWideTextNoCase(node->GetTag().GetBuffer(), tag) == 0;
}

// Looks at direct children only and gives the first match, so a second element with the same tag
// is ignored. Null when none matches.
EDescription* FirstChildNoCase(const EDescription* node, const char16_t* tag) {
  for (uint32_t i = 0; i < node->GetChildCount(); ++i) {
    EDescription* child = node->GetChildAt(i);
    if (child != nullptr && SameTagNoCase(child, tag)) return child;
  }
  return nullptr;
}

// ORs together the bits of the words it knows. Other words, "normal" among them, add no bit, and a
// repeated word changes nothing.
uint32_t ReadFlags(EDescription* filter) {
  EWideString text;
  filter->GetAttrString(text, u"flags", nullptr);
  EStreamWideString words(text);
  uint32_t flags = 0;
  for (;;) {
    EWideString word = words.GetWord();
    // An empty word marks the end of the text and is the loop's only way out.
    if (word.GetLength() == 0) break;
    for (const FlagName& f : kFlagNames) {
      if (Same(word, f.name)) flags |= f.value;
    }
  }
  return flags;
}

}  // namespace

// Returns 0 with the event filled, or 1 for a null argument or an unreadable key. The event is
// written only after the key has proved valid, so on failure the caller's event is unchanged.
int32_t EInputFilter::ReadKeySpec(EDescription* element, InputEvent* event) {
  if (element == nullptr || event == nullptr) return 1;
  EWideString device;
  element->GetAttrString(device, u"device", nullptr);
  // Keyboard stays the device when the word matches none of the three names.
  int32_t type = kInputKeyboard;
  for (int32_t i = 0; i < 3; ++i) {
    if (Same(device, kDeviceNames[i])) type = i;
  }
  const int32_t number = element->GetAttrInteger(u"device_number", 0);

  EWideString text;
  element->GetAttrString(text, u"key", nullptr);
  EStreamWideString stream(text);
  EWideString word = stream.GetToken(nullptr);
  bool valid = false;
  int32_t key = 0;
  for (int32_t i = 0; i < 4; ++i) {
    if (Same(word, kDirections[i])) {
      // The same word means a different key by device: "left" is 2 on a joystick and 37 on a
      // keyboard or mouse.
      key = type == kInputJoystick ? i : kDirectionKeys[i];
      valid = true;
    }
  }
  if (Same(word, u"button") || Same(word, u"code")) {
    stream.IsNextCharIn(u":");
    // Taken as unsigned so that adding the button base wraps instead of overflowing a signed
    // integer: 2147483647 plus 4 becomes -2147483645. WriteKeySpec subtracts the same way, so the
    // number survives a round trip.
    const uint32_t n = uint32_t(stream.GetInteger(10));
    key = int32_t(Same(word, u"button") ? n + uint32_t(kJoyButton0) : n);
    valid = true;
  } else if (Same(word, u"ascii")) {
    stream.IsNextCharIn(u":");
    const uint32_t at = stream.GetPosition();
    // The character is taken straight from the text at the stream's position. In "ascii:A" that is
    // index 6 of 7 and gives 65; "ascii:" with nothing behind it fails this test and stays
    // invalid.
    if (at < text.GetLength()) {
      key = int32_t(text.GetBuffer()[at]);
      valid = true;
    }
  }
  if (!valid) {
    TraceMessage(kInvalidKey);
    return 1;
  }
  event->device = type;
  event->number = number;
  event->key = key;
  return 0;
}

// The inverse of ReadKeySpec: it picks the form that reads back as the same key, trying a
// direction word first and a number last.
int32_t EInputFilter::WriteKeySpec(EDescription* element, const InputEvent& event) {
  if (element == nullptr) return 0;
  // A device outside 0..2 is written as the keyboard, which keeps the index inside kDeviceNames.
  const int32_t type = event.device >= 0 && event.device <= 2 ? event.device : kInputKeyboard;
  element->SetAttrString(u"device", kDeviceNames[type]);
  element->SetAttrInteger(u"device_number", event.number);
  const char16_t* word = nullptr;
  EWideString key;
  if (type == kInputJoystick) {
    // Keys 0..3 are directions and the rest are buttons counted from kJoyButton0: key 7 is written
    // as "button:3".
    if (event.key >= 0 && event.key < 4) {
      word = kDirections[event.key];
    } else {
      key = u"button:";
      key += EWideString(int32_t(uint32_t(event.key) - uint32_t(kJoyButton0)), 0);
    }
  } else {
    for (int32_t i = 0; i < 4; ++i) {
      if (event.key == kDirectionKeys[i]) word = kDirections[i];
    }
    // Only the codes of capital letters take the readable form: 65 becomes "ascii:A", while 97
    // becomes "code:97". A direction found above wins, so 38 is written as "up".
    if (word == nullptr && event.key >= 'A' && event.key <= 'Z') {
      const char16_t letter[] = {u'a', u's', u'c', u'i', u'i', u':', char16_t(event.key), 0};
      key = letter;
    } else if (word == nullptr) {
      key = u"code:";
      key += EWideString(event.key, 0);
    }
  }
  element->SetAttrString(u"key", word != nullptr ? word : key.GetBuffer());
  return 0;
}

// DeleteFilter runs before any check, so it has happened even when the result is 1 (no node or no
// filter element). Skipped assignments do not change the result from 0.
int32_t EInputFilter::ReadDescription(EDescription* node) {
  DeleteFilter();
  if (node == nullptr) return 1;
  EDescription* filter = FirstChildNoCase(node, u"filter");
  if (filter == nullptr) return 1;

  SetFlags(ReadFlags(filter));
  // Tests the member, so SetFlags must come first.
  if (flags_ & kJoyMouse) {
    SetJoyMouse(filter->GetAttrInteger(u"mouse_base_x", 320), filter->GetAttrInteger(u"mouse_base_y", 160),
                filter->GetAttrInteger(u"mouse_threshold", 16));
  }
  // Narrowed to a float only once it lies in the range a threshold means anything in.
  const double threshold = filter->GetAttrReal(u"joystick_threshold", 0.01);
  // A negative number and a NaN both fail the comparison and give 0; 5.0 is cut to 2.
  SetJoystickThreshold(threshold >= 0.0 ? float(std::min(threshold, 2.0)) : 0.0f);
  SetDeviceCount(filter->GetAttrInteger(u"joystick_count", 2));

  for (uint32_t i = 0; i < filter->GetChildCount(); ++i) {
    EDescription* assign = filter->GetChildAt(i);
    if (assign == nullptr || !Same(assign->GetTag(), u"key_assign")) continue;
    EDescription* input = FirstChildNoCase(assign, u"input");
    EDescription* output = FirstChildNoCase(assign, u"output");
    if (input == nullptr || output == nullptr) continue;
    InputEvent in, out;
    // An assignment with an unreadable side is dropped whole, and reading goes on with the next
    // one.
    if (ReadKeySpec(input, &in) != 0 || ReadKeySpec(output, &out) != 0) continue;
    SetKeyAssignment(in, out);
  }
  return 0;
}

// Appends a new filter element without looking for an existing one. ReadDescription takes the
// first it finds, so the node should hold none beforehand. The result is 0 even when nothing could
// be written.
int32_t EInputFilter::WriteDescription(EDescription* node) {
  if (node == nullptr) return 0;
  EDescription* filter = node->CreateNode();
  if (filter == nullptr) return 0;
  filter->SetTag(u"filter");
  // Attached before it is filled: if a later node cannot be made, what was written so far stays in
  // the document.
  node->AppendChild(filter);

  EWideString flags;
  for (const FlagName& f : kFlagNames) {
    if ((flags_ & f.value) == 0) continue;
    if (flags.GetLength() != 0) flags += u' ';
    flags.AppendText(f.name);
  }
  // With no bit set the attribute says "normal", which ReadFlags turns back into 0.
  filter->SetAttrString(u"flags", flags.GetLength() != 0 ? flags.GetBuffer() : u"normal");
  if (flags_ & kJoyMouse) {
    filter->SetAttrInteger(u"mouse_base_x", mouseBaseX_);
    filter->SetAttrInteger(u"mouse_base_y", mouseBaseY_);
    filter->SetAttrInteger(u"mouse_threshold", mouseThreshold_);
  }
  filter->SetAttrReal(u"joystick_threshold", double(joystickThreshold_));
  filter->SetAttrInteger(u"joystick_count", GetDeviceCount());

  for (const KeyAssignment& a : GetKeyAssignments()) {
    EDescription* assign = node->CreateNode();
    if (assign == nullptr) break;
    assign->SetTag(u"key_assign");
    filter->AppendChild(assign);
    // Input is written before output, each as its own child element; the reader finds them by tag,
    // not by position.
    for (const auto& [tag, event] : {std::pair{u"input", a.input}, std::pair{u"output", a.output}}) {
      EDescription* side = node->CreateNode();
      if (side == nullptr) break;
      side->SetTag(tag);
      assign->AppendChild(side);
      WriteKeySpec(side, event);
    }
  }
  return 0;
}
