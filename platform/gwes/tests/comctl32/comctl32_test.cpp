// The common controls library.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, CommonControlsReportTheirVersion) {
  HMODULE library = LoadLibraryW(u"comctl32.dll");
  ASSERT_NE(nullptr, library);
  // The first field holds the struct's own size: five four-byte fields make the 20 given below.
  struct Version {
    DWORD size, major, minor, build, platform;
  } version{20, 0, 0, 0, 0};
  auto get = reinterpret_cast<HRESULT (*)(Version*)>(
      reinterpret_cast<void*>(GetProcAddressW(library, u"DllGetVersion")));
  ASSERT_NE(nullptr, get);
  EXPECT_EQ(0, get(&version));
  EXPECT_EQ(5u, version.major);
  // Claiming 16 bytes, too few for all five fields, must make the call fail with a negative
  // HRESULT.
  version.size = 16;
  EXPECT_LT(get(&version), 0);
  FreeLibrary(library);
}

}  // namespace
