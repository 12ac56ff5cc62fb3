// UTF-8 and modified UTF-8 of single characters, at each length's bounds.
#include <gtest/gtest.h>

#include <string>

#include "agent_utf8.h"

namespace {

TEST(AgentUtf8, CodePointsTakeTheShortestFormAtEachBound) {
  struct Case {
    uint32_t codePoint;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},  // a lone surrogate is encoded as it is
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // The spare zeroed byte is never compared, because only the n bytes putUtf8 reports are
    // checked.
    char out[kUtf8MaxBytes + 1] = {};
    size_t n = putUtf8(c.codePoint, out);
    EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.codePoint;
  }
}

// Apart from NUL's two bytes, each unit is encoded as putUtf8 encodes it. The test also checks
// that the predicted length equals the count actually written.
TEST(AgentUtf8, ModifiedFormWritesNulAsTwoBytesAndCountsWhatItWrites) {
  struct Case {
    uint16_t unit;
    std::string bytes;
  } cases[] = {
      {0x0000, "\xC0\x80"}, {0x0001, "\x01"},        {0x007F, "\x7F"},          {0x0080, "\xC2\x80"},
      {0x07FF, "\xDF\xBF"}, {0x0800, "\xE0\xA0\x80"}, {0xDC00, "\xED\xB0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // Four bytes are enough, because one UTF-16 unit takes at most three.
    char out[kUtf8MaxBytes] = {};
    size_t n = putModifiedUtf8(c.unit, out);
    EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.unit;
    EXPECT_EQ(modifiedUtf8Length(c.unit), n) << std::hex << c.unit;
  }
}

}  // namespace
