/*
 * Exercises the core library's registry, which the tests fill from REGEDIT4 text through the
 * fixture's writeRegistry and which appears on disk as registry.reg under the device root. Key and
 * value names match regardless of case, each change is written back to that file, and a rewrite of
 * the file by another process is seen through keys already open. RegistryTest adds two helpers to
 * DeviceTest: create opens or makes a key under HKEY_LOCAL_MACHINE, and readString returns a
 * REG_SZ value or "?". readFile, registryDword and root come from the fixture.
 */
#include <fstream>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "vork/control.h"
#include "vork/text.h"
#include "windows.h"

namespace {

class RegistryTest : public vorktest::DeviceTest {
 protected:
  // EXPECT rather than ASSERT, so a failed create is recorded and a null key returned while the
  // test goes on.
  HKEY create(const char16_t* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  std::u16string readString(HKEY key, const char16_t* name) {
    WCHAR buffer[256];
    DWORD type = 0, size = sizeof buffer;
    // size is in bytes (512 here). A missing value, a failed query or any type other than REG_SZ
    // all give "?", so a wrong type shows as a mismatch.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) return u"?";
    return type == REG_SZ ? std::u16string(buffer) : u"?";
  }
};

TEST_F(RegistryTest, ReadsRegedit4Text) {
  // The text holds a comment line, UTF-8 (C3 A9 is é), escaped quotes and backslashes, a hex dword
  // (0x2a = 42), a hex list continued by a trailing backslash, an empty hex list, @ for the
  // default value and a line that is not a value.
  writeRegistry(
      "; a comment\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\App]\n"
      "\"Name\"=\"Caf\xC3\xA9 \\\"quoted\\\" \\\\ back\"\n"
      "\"Count\"=dword:0000002a\n"
      "\"Blob\"=hex:01,02,\\\n"
      "  ff\n"
      "\"Empty\"=hex:\n"
      "@=\"default\"\n"
      "this line is not a value\n");
  HKEY key;
  // The mixed-case path opens the key written as Software\Vendor\App.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\vendor\\APP", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(readString(key, u"name"), u"Caf\u00E9 \"quoted\" \\ back");
  // The empty name reads the value written as @.
  EXPECT_EQ(readString(key, u""), u"default");
  EXPECT_EQ(registryDword("Software\\Vendor\\App", "Count"), 42);
  BYTE blob[8];
  DWORD type = 0, size = sizeof blob;
  ASSERT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // "01,02," plus "ff" on the continued line give three bytes.
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(blob[2], 0xFF);
  size = sizeof blob;
  ASSERT_EQ(RegQueryValueExW(key, u"Empty", nullptr, &type, blob, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 0u);
  RegCloseKey(key);
  // Keys above a listed key exist too.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Every key a listing gives can be opened by the name it gives: a key line whose name holds a
// NUL is unreadable and skipped, with its values.
TEST_F(RegistryTest, SkipsKeyNamesHoldingNul) {
  std::string text = "[HKEY_LOCAL_MACHINE\\Cut";
  // Appended on its own, since a string literal would end at the NUL.
  text += '\0';
  text += "Off]\n\"v\"=\"x\"\n[HKEY_LOCAL_MACHINE\\Whole]\n";
  writeRegistry(text);
  std::vector<std::u16string> names;
  // Enumerates until any error; every name found must open. Cut, Off and the value "v" must all be
  // absent.
  for (DWORD index = 0;; ++index) {
    WCHAR name[64];
    DWORD size = 64;
    if (RegEnumKeyExW(HKEY_LOCAL_MACHINE, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  EXPECT_EQ(names, std::vector<std::u16string>{u"Whole"});
}

TEST_F(RegistryTest, ReportsMissingKeysValuesAndShortBuffers) {
  HKEY key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  key = create(u"Here");
  DWORD type, size = 4;
  BYTE data[4];
  EXPECT_EQ(RegQueryValueExW(key, u"None", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  // A missing value does not touch the size.
  EXPECT_EQ(size, 4u);  // left alone
  const char16_t text[] = u"longer than four bytes";
  // sizeof text counts the terminator: 22 characters plus NUL, 46 bytes.
  RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  size = sizeof data;
  // Too small a buffer reports ERROR_MORE_DATA and sets size to the 46 bytes needed.
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  size = 0;
  // A null data pointer just asks for the size and succeeds.
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle closed once is invalid for a second close.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, WritesBackAfterEachChangeAndRoundTrips) {
  HKEY key = create(u"Software\\Round\\Trip");
  DWORD number = 0xDEADBEEF;
  RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  const char16_t odd[] = u"line\nbreak \u20AC";
  RegSetValueExW(key, u"Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd), sizeof odd);
  const char16_t plain[] = u"C:\\path \"x\"";
  RegSetValueExW(key, u"Plain", 0, REG_SZ, reinterpret_cast<const BYTE*>(plain), sizeof plain);
  RegCloseKey(key);
  std::string text = readFile("registry.reg");
  // rfind from 0 returning 0 checks that the file begins with the header.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  // A dword is written as eight lowercase hex digits.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Round\\Trip]\n\"Number\"=dword:deadbeef\n"), std::string::npos);
  EXPECT_NE(text.find("\"Plain\"=\"C:\\\\path \\\"x\\\"\"\n"), std::string::npos);
  // A string holding a newline and € is not written as quoted text but as hex(1), the REG_SZ type
  // number.
  EXPECT_NE(text.find("\"Odd\"=hex(1):"), std::string::npos);
  // Another process reads the same values.
  VorkControl_ReloadRegistry();
  key = create(u"Software\\Round\\Trip");
  EXPECT_EQ(readString(key, u"Odd"), odd);
  EXPECT_EQ(readString(key, u"Plain"), plain);
  EXPECT_EQ(registryDword("Software\\Round\\Trip", "Number"), 0xDEADBEEF);
  RegCloseKey(key);
}

TEST_F(RegistryTest, SeesChangesMadeOnDiskMeanwhile) {
  HKEY key = create(u"Shared");
  DWORD one = 1;
  RegSetValueExW(key, u"Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  // Another process rewrites the file (a different size, so the change shows).
  std::ofstream(root + "/registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Shared]\n\"Mode\"=dword:00000002\n\"X\"=\"y\"\n";
  DWORD value = 0, size = sizeof value;
  // The key opened before the file was rewritten reads the new value 2.
  ASSERT_EQ(RegQueryValueExW(key, u"Mode", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletesValuesAndKeysWithEverythingBelow) {
  RegCloseKey(create(u"Top\\Middle\\Bottom"));
  HKEY key = create(u"Top");
  DWORD one = 1;
  RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  // The lowercase name deletes "V"; deleting again reports it missing.
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_FILE_NOT_FOUND);
  WCHAR name[32];
  DWORD size = 32;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Middle");
  size = 32;
  // Top has Middle as its only subkey.
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteKeyW(key, u"Middle"), ERROR_SUCCESS);
  HKEY gone;
  // Deleting Middle also removed Bottom below it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Top\\Middle\\Bottom", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, BatteryTimeoutSystemParametersFollowTheDevice) {
  // The battery idle timeout comes from Substitute\Power\BatteryIdleTimeout; 0x3c is 60.
  writeRegistry("[HKEY_LOCAL_MACHINE\\Substitute\\Power]\n\"BatteryIdleTimeout\"=dword:0000003c\n");
  DWORD timeout = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETBATTERYIDLETIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 60u);
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, 0, nullptr, 0));
  // The set call, given 0 as uiParam, leaves the stored value at 0.
  EXPECT_EQ(registryDword("Substitute\\Power", "BatteryIdleTimeout"), 0);
  writeRegistry("[HKEY_LOCAL_MACHINE\\Substitute\\Power]\n\"RefuseSystemParameters\"=dword:00000001\n");
  // With RefuseSystemParameters set to 1 both get and set fail, get with ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETBATTERYIDLETIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, 0, nullptr, 0));
}

}  // namespace
