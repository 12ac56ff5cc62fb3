// Message boxes.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST(MessageBox, WritesTitleAndTextToTheErrorStreamAndAnswersOk) {
  testing::internal::CaptureStderr();
  // The box writes the title, a colon and the text to stderr, and answers IDOK without waiting.
  EXPECT_EQ(MessageBoxW(nullptr, u"Errorcode: 2", u"Error", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Errorcode: 2\n");
}

}  // namespace
