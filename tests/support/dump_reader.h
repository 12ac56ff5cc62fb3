// A reader of the dumps a JVMPI provider sends: numbers big-endian, identifiers in the
// machine's own order and width. A read past the end marks the reader bad and gives zeros.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

constexpr size_t kId = sizeof(void*);

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool bad = false;
  explicit Reader(const std::string& s)
      : p(reinterpret_cast<const uint8_t*>(s.data())), end(reinterpret_cast<const uint8_t*>(s.data()) + s.size()) {}
  bool more() const { return !bad && p < end; }
  uint64_t number(size_t n) {
    if (static_cast<size_t>(end - p) < n) {
      bad = true;
      p = end;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) v = (v << 8) | *p++;  // big-endian
    return v;
  }
  uint8_t u1() { return static_cast<uint8_t>(number(1)); }
  uint16_t u2() { return static_cast<uint16_t>(number(2)); }
  uint32_t u4() { return static_cast<uint32_t>(number(4)); }
  uint64_t u8() { return number(8); }
  void* id() {
    if (static_cast<size_t>(end - p) < kId) {
      bad = true;
      p = end;
      return nullptr;
    }
    void* v;
    std::memcpy(&v, p, kId);  // the machine's own order
    p += kId;
    return v;
  }
  std::string raw(size_t n) {
    if (static_cast<size_t>(end - p) < n) {
      bad = true;
      p = end;
      return "";
    }
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};

// A value as the consumer reads it from a field's signature: numbers as unsigned, ids as
// addresses.
inline uint64_t readValue(Reader* r, char type) {
  switch (type) {
    case 'B':
    case 'Z': return r->u1();
    case 'C':
    case 'S': return r->u2();
    case 'F':
    case 'I': return r->u4();
    case 'J':
    case 'D': return r->u8();
    default: return reinterpret_cast<uintptr_t>(r->id());
  }
}
