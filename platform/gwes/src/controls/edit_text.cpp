// The gap buffer under the edit control. The gap moves to where an edit happens and grows by
// half the text when it runs out, so a run of edits in one place copies nothing but the
// characters typed.
#include "controls/edit_text.h"

#include <algorithm>

namespace gwes {
namespace {

size_t gapSize(const EditText& text) { return text.gapEnd - text.gapStart; }

// Clamps a position to 0 .. length; for a text of 10 characters, -3 becomes 0 and 15 becomes 10.
int clampToText(const EditText& text, int position) { return std::max(0, std::min(position, textLength(text))); }

// Moves the gap so that it starts at text position `position` (0 .. length); only the characters
// between the old and new gap start are copied, and the text reads the same afterwards.
void moveGapTo(EditText& text, size_t position) {
  if (position < text.gapStart) {
    // The characters from `position` up to the gap move to the gap's far end. With "ab" + 2-slot
    // gap + "cd" (gapStart 2, gapEnd 4), moving to 1 copies 'b' to slot 3, giving gapStart 1 and
    // gapEnd 3.
    size_t count = text.gapStart - position;
    std::copy_backward(text.chars.begin() + static_cast<long>(position),
                       text.chars.begin() + static_cast<long>(text.gapStart),
                       text.chars.begin() + static_cast<long>(text.gapEnd));
    text.gapStart -= count;
    text.gapEnd -= count;
  } else if (position > text.gapStart) {
    // The first `count` characters after the gap move down to where the gap began; position <=
    // length keeps gapEnd + count within `chars`.
    size_t count = position - text.gapStart;
    std::copy(text.chars.begin() + static_cast<long>(text.gapEnd),
              text.chars.begin() + static_cast<long>(text.gapEnd + count),
              text.chars.begin() + static_cast<long>(text.gapStart));
    text.gapStart += count;
    text.gapEnd += count;
  }
}

// When the gap is smaller than `count`, it grows by count + half the text, at least 64. For a
// 1,000-character text and 10 new characters that is 510 slots; for 100 characters it is 64.
void makeRoomFor(EditText& text, size_t count) {
  if (gapSize(text) >= count) return;
  size_t length = text.chars.size() - gapSize(text);
  size_t grown = std::max<size_t>(count + length / 2, 64);
  size_t after = text.chars.size() - text.gapEnd;
  text.chars.resize(text.chars.size() + grown);
  // The characters after the gap move to the new end; copy_backward because the target overlaps
  // them further right.
  std::copy_backward(text.chars.begin() + static_cast<long>(text.gapEnd),
                     text.chars.begin() + static_cast<long>(text.gapEnd + after), text.chars.end());
  text.gapEnd += grown;
}

}  // namespace

int textLength(const EditText& text) { return static_cast<int>(text.chars.size() - gapSize(text)); }

char16_t textAt(const EditText& text, int position) {
  auto at = static_cast<size_t>(position);
  // Positions from gapStart on skip over the gap's slots.
  return at < text.gapStart ? text.chars[at] : text.chars[at + gapSize(text)];
}

std::u16string textRange(const EditText& text, int from, int to) {
  from = clampToText(text, from);
  to = clampToText(text, to);
  std::u16string out;
  if (to <= from) return out;
  out.reserve(static_cast<size_t>(to - from));
  auto a = static_cast<size_t>(from), b = static_cast<size_t>(to);
  // The range may straddle the gap: the part before gapStart is read directly, and the rest is
  // read past the gap. With gapStart 2 and a 3-slot gap, range 1..4 reads slot 1, then slots 5..6.
  if (a < text.gapStart) out.append(text.chars.data() + a, std::min(b, text.gapStart) - a);
  if (b > text.gapStart) {
    size_t start = std::max(a, text.gapStart);
    out.append(text.chars.data() + start + gapSize(text), b - start);
  }
  return out;
}

std::u16string wholeText(const EditText& text) { return textRange(text, 0, textLength(text)); }

void replaceText(EditText& text, int from, int to, const std::u16string& insert) {
  from = clampToText(text, from);
  // A reversed range removes nothing and inserts at `from`.
  to = std::max(from, clampToText(text, to));
  moveGapTo(text, static_cast<size_t>(from));
  text.gapEnd += static_cast<size_t>(to - from);  // the removed characters join the gap
  // Room is made after the removed characters joined the gap, so a replacement no longer than what
  // it replaces never grows the buffer.
  makeRoomFor(text, insert.size());
  std::copy(insert.begin(), insert.end(), text.chars.begin() + static_cast<long>(text.gapStart));
  text.gapStart += insert.size();
}

void assignText(EditText& text, const std::u16string& value) {
  // The whole value goes before a 64-slot gap at the end.
  text.chars.assign(value.begin(), value.end());
  text.chars.resize(value.size() + 64);
  text.gapStart = value.size();
  text.gapEnd = text.chars.size();
}

}  // namespace gwes
