// UTF-8 encoding for the agents: a code point's bytes, and the VM's modified form of a UTF-16
// unit (the form of class, method and thread names, where NUL takes two bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Longest encoding of one code point.
constexpr size_t kUtf8MaxBytes = 4;

// Writes the one to four bytes of the code point at `out`; answers their count.
inline size_t putUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Bytes of one UTF-16 unit in modified UTF-8: one to three, NUL two; a surrogate is encoded
// on its own.
inline size_t modifiedUtf8Length(uint16_t unit) { return unit >= 0x0001 && unit <= 0x007F ? 1 : unit <= 0x07FF ? 2 : 3; }

// Writes them at `out`; answers their count.
inline size_t putModifiedUtf8(uint16_t unit, char* out) {
  if (unit == 0) {
    out[0] = static_cast<char>(0xC0);
    out[1] = static_cast<char>(0x80);
    return 2;
  }
  return putUtf8(unit, out);
}
