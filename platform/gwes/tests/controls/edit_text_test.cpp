// The edit control's gap buffer against a plain string, over edits that move the gap both
// ways, grow it, and delete across it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "controls/edit_text.h"

namespace {

using namespace gwes;

TEST(EditText, EditsAnywhereMatchAPlainString) {
  EditText text;
  std::u16string model = u"start";
  assignText(text, model);
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    int length = static_cast<int>(model.size());
    int from = static_cast<int>(random() % static_cast<unsigned>(length + 1));
    int to = from + static_cast<int>(random() % 4);
    std::u16string insert(random() % 3 == 0 ? 0 : 1 + random() % 90, static_cast<char16_t>(u'a' + step % 26));
    replaceText(text, from, to, insert);
    int end = std::min(to, length);
    model.replace(static_cast<size_t>(from), static_cast<size_t>(end - from), insert);
    ASSERT_EQ(static_cast<int>(model.size()), textLength(text)) << step;
    int a = static_cast<int>(random() % (model.size() + 1)), b = static_cast<int>(random() % (model.size() + 1));
    if (a > b) std::swap(a, b);
    ASSERT_EQ(model.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)), textRange(text, a, b)) << step;
  }
  EXPECT_EQ(model, wholeText(text));
  for (int i = 0; i < static_cast<int>(model.size()); i += 97) EXPECT_EQ(model[static_cast<size_t>(i)], textAt(text, i));
}

TEST(EditText, RangesOutsideTheTextAreClamped) {
  EditText text;
  assignText(text, u"abc");
  EXPECT_EQ(u"abc", textRange(text, -5, 99));
  EXPECT_EQ(u"", textRange(text, 2, 1));
  replaceText(text, 5, 9, u"d");  // past the end: appended
  replaceText(text, -3, 1, u"");  // before the start: from the start
  EXPECT_EQ(u"bcd", wholeText(text));
}

}  // namespace
