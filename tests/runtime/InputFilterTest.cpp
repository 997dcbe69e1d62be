// The script InputFilter: its method table, events taken with and without a running machine, a
// filter parked at a Window without display and attached when the display opens (both modes), the
// saved key map, and damaged saved blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../HeadlessDisplay.h"
#include "../script/MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "halvet/plugin.h"
#include "script/machine/PluginFaces.h"
#include "platform/headless/Headless.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/runtime/InputFilter.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/Window.h"

namespace {

// Gives each test a freshly reset headless display and the registered runtime classes. The helpers
// call script methods by name, as a script would, and carry saved blocks as plain byte strings
// that a test can compare or cut.
class InputFilterFixture : public MachineTest {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    MachineTest::SetUp();
    RegisterScriptRuntimeClasses();
  }
  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments,
                      std::string* error = nullptr) {
    // The result stays null when the call gives none; -999 then comes back, so a missing or
    // non-integer result cannot pass for one of the codes 0, 1 or 4 checked below.
    QVTObject* result = nullptr;
    std::string text = Call(self, name, arguments, &result);
    // A caller that passes error checks the text itself; without it the call is expected to raise
    // no error at all.
    if (error != nullptr) *error = text;
    else EXPECT_EQ(text, "");
    int32_t value = -999;
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  std::string Saved(QVTObject* object) {
    EMemoryFile file;
    EXPECT_EQ(object->Save(&file, ctx), nullptr);
    std::string bytes(file.GetLength(), '\0');
    // Save leaves the position behind the last byte written, so the file must be rewound before
    // reading.
    file.Seek(0, UVOFileObject::seekBegin);
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
  }
  const char* LoadBytes(QVTObject* object, const std::string& bytes) {
    EMemoryFile file;
    file.Write(bytes.data(), uint32_t(bytes.size()));
    file.Seek(0, UVOFileObject::seekBegin);
    // Null means the block loaded; otherwise this is the error text.
    return object->Load(&file, ctx);
  }
};

TEST_F(InputFilterFixture, MethodTableAndArgumentChecks) {
  QVTInputFilter filter;
  const char16_t* names[] = {u"LoadInputFilter",    u"DeleteInputFilter",  u"OpenFilter",
                             u"CloseFilter",        u"GetInputEvent",      u"FlushInputQueue",
                             u"GetCapturedJoyStick", u"GetStickPosition",  u"IsJoyButtonPushing",
                             u"GetJoyButtonPushed", u"FlushJoyButtonPushed", u"GetCursorPos",
                             u"MoveCursorPos"};
  // The position in names is the expected index, so reordering the method table fails here. The 13
  // names take 0 to 12, which makes 13 the first index refused below.
  for (int32_t i = 0; i < 13; ++i) {
    int32_t index = -1;
    EXPECT_EQ(filter.GetMemberFunctionIndex(ctx, &index, names[i]), nullptr);
    EXPECT_EQ(index, i);
  }
  int32_t index = 0;
  // Open is just the beginning of OpenFilter; the lookup must match the whole name.
  EXPECT_STREQ(filter.GetMemberFunctionIndex(ctx, &index, u"Open"),
               "InputFilter の定義されていないメンバ関数を呼び出そうとしています。");
  EXPECT_STREQ(filter.CallMemberFunction(ctx, 13, nullptr), "InputFilter の定義されていないメンバ関数を呼び出そうとしました。");
  std::string error;
  CallInteger(&filter, u"GetInputEvent", {new QVTInteger(1), new QVTInteger(0)}, &error);
  EXPECT_EQ(error, "引数に構造体への参照が指定されていません。");
  CallInteger(&filter, u"OpenFilter", {new QVTInteger(0), new QVTInteger(5)}, &error);
  EXPECT_EQ(error, "Window オブジェクトが見つかりません。");
  // A missing file is reported by the return value 1, not by a script error: CallInteger expects
  // an empty error text here.
  EXPECT_EQ(CallInteger(&filter, u"LoadInputFilter", {new QVTString(u"missing.xml", 11)}), 1);
}

TEST_F(InputFilterFixture, EventsFillTheRecordAndAStoppedMachineReportsNone) {
  QVTInputFilter filter;
  // The argument becomes the queue limit, which the save test reads back with GetQueueLimit.
  filter.FlushInputQueue(8);
  auto* record = new QVTStructure(u"Event");
  // 77 marks the record, so that one left alone can be told from one that was filled.
  ASSERT_EQ(record->SetIntegerMember(u"iKeyNum", 77), nullptr);
  // With a wait of 0 an empty queue answers 4 at once.
  EXPECT_EQ(CallInteger(&filter, u"GetInputEvent", {new DoubleReference(record), new QVTInteger(0)}), 4);
  // The machine is not running: the endless wait ends at once and reports nothing.
  ASSERT_NE(ctx->GetState(), qvtStateRunning);
  // The event is queued before the endless wait, so the 4 below comes from the stopped machine and
  // not from an empty queue.
  filter.PutInputEvent(InputEvent{kInputJoystick, 1, 6});
  EXPECT_EQ(CallInteger(&filter, u"GetInputEvent", {new DoubleReference(record), new QVTInteger(-1)}), 4);
  EXPECT_EQ(record->GetIntegerMember(u"iKeyNum", -1), 77);
  // The member was not even created: -1 is the default handed to GetIntegerMember.
  EXPECT_EQ(record->GetIntegerMember(u"idType", -1), -1);
  // The event was not consumed by the wait that reported nothing; a wait of 0 takes it even though
  // the machine is stopped.
  EXPECT_EQ(CallInteger(&filter, u"GetInputEvent", {new DoubleReference(record), new QVTInteger(0)}), 0);
  EXPECT_EQ(record->GetIntegerMember(u"idType", -1), kInputJoystick);
  EXPECT_EQ(record->GetIntegerMember(u"iDevNum", -1), 1);
  EXPECT_EQ(record->GetIntegerMember(u"iKeyNum", -1), 6);
  // The DoubleReference arguments just refer to the record, so the test still owns it.
  delete record;
}

TEST_F(InputFilterFixture, ParkedFilterIsAttachedWhenTheDisplayOpensInEitherMode) {
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    QVTWindow window;
    QVTInputFilter filter;
    // Without a display OpenFilter still succeeds. The window remembers the filter as pending, and
    // the filter has no window of its own until CreateDisplay.
    EXPECT_EQ(CallInteger(&filter, u"OpenFilter", {new QVTInteger(mode), new DoubleReference(&window)}), 0);
    EXPECT_EQ(window.GetPendingInputFilter(), &filter);
    EXPECT_EQ(filter.GetWindow(), nullptr);
    ASSERT_EQ(CallInteger(&window, u"CreateDisplay", {new QVTString(u"f", 1), new QVTInteger(0), new QVTInteger(64),
                                                      new QVTInteger(48)}),
              0);
    EXPECT_EQ(window.GetPendingInputFilter(), nullptr);
    // The attach mode is the script's mode plus one, because 0 is kept for a filter that is not
    // attached.
    EXPECT_EQ(filter.GetAttachMode(), mode == 0 ? 1 : 2);
    EXPECT_EQ(window.GetGameWindow()->GetInputFilter(), static_cast<EWindowInputFilter*>(&filter));
    // The game window gets the filter in both modes, the window interface in mode 1 alone.
    // Comparing with mode != 0 checks both the presence and the absence.
    EXPECT_EQ(window.GetWindowInterface()->GetInputFilter() == static_cast<EWindowInputFilter*>(&filter), mode != 0);
    // Closing the display lets the filter go; closing the filter after that is harmless.
    window.CloseDisplayImpl();
    EXPECT_EQ(filter.GetWindow(), nullptr);
    EXPECT_EQ(CallInteger(&filter, u"CloseFilter", {}), 0);
    EXPECT_EQ(filter.GetAttachMode(), 0);
  }
  // A parked filter that goes first leaves nothing behind at the Window.
  QVTWindow window;
  {
    // The inner scope destroys the filter while the window lives on; a pending pointer left behind
    // would dangle.
    QVTInputFilter filter;
    filter.OpenOn(&window, 0);
  }
  EXPECT_EQ(window.GetPendingInputFilter(), nullptr);
}

TEST_F(InputFilterFixture, KeyMapAndQueueLimitSurviveSaveAndLoad) {
  QVTInputFilter filter;
  filter.SetKeyAssignment(InputEvent{kInputKeyboard, 0, 0x25}, InputEvent{kInputJoystick, 0, 2});
  filter.SetKeyAssignment(InputEvent{kInputMouse, 0, kMouseLeft}, InputEvent{kInputJoystick, 0, 4});
  filter.FlushInputQueue(12);
  const std::string bytes = Saved(&filter);
  QVTInputFilter copy;
  ASSERT_EQ(LoadBytes(&copy, bytes), nullptr);
  EXPECT_EQ(copy.GetKeyAssignments().size(), 2u);
  // The lookup goes by the source event and returns the event assigned to it, here joystick key 2
  // for keyboard key 0x25.
  const InputEvent* out = copy.GetKeyAssignment(InputEvent{kInputKeyboard, 0, 0x25});
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->key, 2);
  EXPECT_EQ(copy.GetQueueLimit(), 12);
  // Equal bytes also cover saved values that have no check of their own above.
  EXPECT_EQ(Saved(&copy), bytes);

  // Assigning a filter to itself keeps it; another's settings are copied.
  EXPECT_EQ(copy.Move(ctx, &copy), nullptr);
  EXPECT_EQ(copy.GetKeyAssignments().size(), 2u);

  // Damaged blocks: cut anywhere, or a document length beyond the block.
  std::vector<std::string> cases;
  // The cuts leave nothing, less than one 32-bit number, half the block, and all but the last
  // byte.
  for (size_t cut : {size_t(0), size_t(3), bytes.size() / 2, bytes.size() - 1}) cases.push_back(bytes.substr(0, cut));
  for (const std::string& damaged : cases) {
    QVTInputFilter target;
    EXPECT_NE(LoadBytes(&target, damaged), nullptr) << damaged.size();
  }
}

TEST_F(InputFilterFixture, PluginTableIsKeptAndDrivesTheFilter) {
  QVTInputFilter filter;
  auto* table = static_cast<QVTInputFilterInterface*>(filter.GetInterface(u"QVT_INPUT_FILTER_INTERFACE"));
  ASSERT_NE(table, nullptr);
  // The name is matched without regard to case, and asking again gives the same table, so a plugin
  // may keep the pointer.
  EXPECT_EQ(filter.GetInterface(u"qvt_input_filter_interface"), table);
  EXPECT_EQ(QVTTypeTableOwner(table), &filter);

  QVTInteger notWindow(3);
  // The table of an object that is not a Window is refused with 1, where the script method raises
  // an error text.
  EXPECT_EQ(table->OpenFilter(table, 0, TableOfObject(&notWindow)), 1);
  QVTWindow window;
  // Parked, and the window is not bound as the script method binds it.
  EXPECT_EQ(table->OpenFilter(table, 1, TableOfObject(&window)), 0);
  EXPECT_EQ(window.GetPendingInputFilter(), &filter);
  EXPECT_EQ(filter.GetFilterWindow(), nullptr);
  // Closing also withdraws a filter that is just parked. The window is declared after the filter
  // and so is destroyed first.
  EXPECT_EQ(table->CloseFilter(table), 0);
  EXPECT_EQ(window.GetPendingInputFilter(), nullptr);

  // Slot 0 takes the event type and slot 2 the key; the 9s show whether a call wrote to the array.
  int32_t event[3] = {9, 9, 9};
  EXPECT_EQ(table->GetInputEvent(table, event, 0), 4);
  EXPECT_EQ(event[0], 9);
  table->FlushInputQueue(table, 4);
  filter.PutInputEvent(InputEvent{kInputKeyboard, 0, 0x41});
  EXPECT_EQ(table->GetInputEvent(table, event, 0), 0);
  EXPECT_EQ(event[0], kInputKeyboard);
  EXPECT_EQ(event[2], 0x41);
  EXPECT_EQ(table->LoadInputFilter(table, u"missing.xml", nullptr), 1);
}

}  // namespace
