// The text of an edit control: UTF-16 characters in a gap buffer, so that typing and deleting
// at the caret cost the same however long the text is.
#pragma once

#include <string>
#include <vector>

namespace gwes {

struct EditText {
  std::vector<char16_t> chars;  // the text, with a gap of unused slots at the last edit
  size_t gapStart = 0;
  size_t gapEnd = 0;
};

int textLength(const EditText& text);
// The character at `position` (0 <= position < length).
char16_t textAt(const EditText& text, int position);
// The characters from `from` to `to`, clamped to the text.
std::u16string textRange(const EditText& text, int from, int to);
std::u16string wholeText(const EditText& text);
// Replaces the characters from `from` to `to` (clamped to the text) with `insert`.
void replaceText(EditText& text, int from, int to, const std::u16string& insert);
void assignText(EditText& text, const std::u16string& value);

}  // namespace gwes
