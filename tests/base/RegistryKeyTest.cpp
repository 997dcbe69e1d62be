/*
 * Exercises ERegistryKey on top of the registry store that the fixture provides. Values go in
 * through one key object and are read back through it, while raw platform calls confirm what was
 * stored and which handles are closed. Operations report 0 for success and 1 for failure, whereas
 * typed reads report nothing and hand back the caller's default.
 */
#include "base/RegistryKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/RegistryTestSupport.h"

using namespace platform;

namespace {

using RegistryKey = testsupport::RegistryStoreTest;

// Keeps a null buffer apart from an empty string, and goes by the stored length, so a zero inside
// the text would not cut it short.
std::string Text(const EString& s) { return s.GetBuffer() != nullptr ? std::string(s.GetBuffer(), s.GetLength()) : "<null>"; }

TEST_F(RegistryKey, TypedValuesRoundTrip) {
  ERegistryKey key;
  EXPECT_TRUE(key.IsKindOf("ERegistryKey") && key.IsKindOf("UVOObject"));
  ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, "Software\\Game", 0xF003F), 0);
  EXPECT_EQ(key.WriteInteger("Count", -2), 0);
  EXPECT_EQ(key.WriteReal("Scale", 1.25), 0);
  EXPECT_EQ(key.WriteString("Name", "セーブデータ"), 0);
  EXPECT_EQ(key.WriteString("Short", "a"), 0);
  // The zeros matter further down: the first two bytes read as the integer 9, and as text the
  // value stops after the 9, which is a tab.
  const uint8_t bytes[] = {9, 0, 8, 0, 7};
  EXPECT_EQ(key.WriteBinary("Bytes", bytes, sizeof bytes), 0);
  EXPECT_EQ(key.WriteBinary("Two", bytes, 2), 0);

  // A string is stored without its terminator and still reads back whole, also beside longer values.
  uint32_t size = 0, type = 0;
  // A null data pointer asks for the type and size alone.
  ASSERT_EQ(RegQueryValueEx(key.GetKey(), "Name", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, std::strlen("セーブデータ"));
  EXPECT_EQ(type, REG_SZ);
  Reload();
  EXPECT_EQ(Text(key.ReadString("Name", "none")), "セーブデータ");
  // Written as "Short" and read as "short": value names match without regard to case.
  EXPECT_EQ(Text(key.ReadString("short", "none")), "a");
  EXPECT_EQ(key.ReadInteger("Count", 7), -2);
  EXPECT_EQ(key.ReadReal("Scale", 0.5), 1.25);

  // 77 is stored nowhere, so seeing it proves the default was taken. "Short" holds the single byte
  // 'a', which widens to 97.
  struct IntegerCase {
    const char* name;
    int32_t expected;
  } integers[] = {
      {"Two", 9},        // shorter than 4 bytes: zero-extended
      {"Bytes", 77},     // longer than 4 bytes: the default
      {"Missing", 77},
      {"Short", 'a'},    // whatever the type
  };
  for (const IntegerCase& c : integers) EXPECT_EQ(key.ReadInteger(c.name, 77), c.expected) << c.name;
  struct RealCase {
    const char* name;
    double expected;
  } reals[] = {{"Count", 0.5}, {"Bytes", 0.5}, {"Missing", 0.5}};  // anything but 8 bytes: the default
  for (const RealCase& c : reals) EXPECT_EQ(key.ReadReal(c.name, 0.5), c.expected) << c.name;

  uint8_t buffer[8] = {};
  EXPECT_EQ(key.ReadBinary("Bytes", buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::memcmp(buffer, bytes, 5), 0);
  // A value that is too long gives 0 bytes, not its first four, so a caller cannot tell it from a
  // missing one.
  EXPECT_EQ(key.ReadBinary("Bytes", buffer, 4), 0u);  // does not fit
  EXPECT_EQ(key.ReadBinary("Missing", buffer, sizeof buffer), 0u);
  // A binary value read as text ends at its first zero byte.
  EXPECT_EQ(Text(key.ReadString("Bytes", "none")), "\t");
  EXPECT_EQ(Text(key.ReadString("Missing", "none")), "none");

  EXPECT_EQ(key.DeleteValue("Count"), 0);
  // Deleting a value that is already gone is reported as 1, and the read after it falls back to
  // its default.
  EXPECT_EQ(key.DeleteValue("Count"), 1);
  EXPECT_EQ(key.ReadInteger("Count", 5), 5);
  EXPECT_EQ(key.CloseKey(), 0);
  EXPECT_EQ(key.CloseKey(), 0);  // nothing open
  EXPECT_EQ(ERegistryKey::DeleteKey(HKEY_CURRENT_USER, "Software\\Game"), 0);
  EXPECT_EQ(ERegistryKey::DeleteKey(HKEY_CURRENT_USER, "Software\\Game"), 1);
}

TEST_F(RegistryKey, OpenClosesTheHeldKeyFirstEvenWhenItFails) {
  ERegistryKey key;
  EXPECT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Software\\Absent", 0xF003F), 1);
  EXPECT_FALSE(key.IsOpen());
  ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, "Software\\Present", 0xF003F), 0);
  // The raw handle is copied because the object forgets it on closing. Closing the copy again must
  // then fail, which shows that the object really closed it.
  HKEY held = key.GetKey();
  EXPECT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Software\\Absent", 0xF003F), 1);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE) << "the old key was closed";
  // Reads and writes on an object without a key fail.
  EXPECT_EQ(key.WriteInteger("x", 1), 1);
  EXPECT_EQ(key.ReadInteger("x", 3), 3);
  // A null default comes back as a null buffer, not as an empty string.
  EXPECT_EQ(Text(key.ReadString("x", nullptr)), "<null>");

  {
    // The inner scope makes the destructor run before the check, with no explicit CloseKey.
    ERegistryKey scoped;
    ASSERT_EQ(scoped.OpenKey(HKEY_CURRENT_USER, "Software\\Present", 0xF003F), 0);
    held = scoped.GetKey();
  }
  EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE) << "the destructor closes the key";
}

TEST_F(RegistryKey, AppDataAsTheConfigurationLoaderReadsIt) {
  // The final 1 overwrites an existing variable, so the outcome does not depend on the environment
  // of the run.
  setenv("XDG_DATA_HOME", "/var/games/data", 1);
  ERegistryKey key;
  ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0xF003F),
            0);
  // Nothing here writes this value: it follows the variable set above, with slashes turned into
  // backslashes.
  EXPECT_EQ(Text(key.ReadString("AppData", "")), "\\var\\games\\data");
  EXPECT_EQ(Text(key.ReadString("Personal", "def")), "def");
}

}  // namespace
