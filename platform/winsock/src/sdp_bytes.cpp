/*
 * Converts service records to and from SDP data-element bytes. Each element starts with one header
 * byte: the type kind sits in the top five bits and a size index in the low three. Indexes 0 to 4
 * mean a fixed 1, 2, 4, 8 or 16 bytes, and 5 to 7 mean that a length of 1, 2 or 4 bytes follows.
 * encodeRecord writes each attribute as a 2-byte unsigned id followed by its value, all inside one
 * sequence. decodeRecord parses one element recursively through a bounded Reader, then pairs that
 * element's items into attributes.
 */
#include "sdp_bytes.h"

namespace vork::winsock {

namespace {

using radio::Element;
using radio::ElementType;

// Writes the low size bytes of value, most significant first: 0x1234 with size 2 gives 12 34.
void putNumber(std::vector<uint8_t>& out, uint64_t value, unsigned size) {
  for (unsigned i = size; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The inverse of the decoder's 1 << index. Any size other than 1, 2, 4 or 8 maps to index 4, the
// 16-byte form.
unsigned sizeIndex(unsigned size) {
  switch (size) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 4;
  }
}

// Picks the smallest length field that fits: a 10-byte text gives 25 0A, and a 300-byte text gives
// 26 01 2C.
void putLengthHeader(std::vector<uint8_t>& out, uint8_t kind, size_t length) {
  if (length < 0x100) {
    out.push_back(static_cast<uint8_t>(kind << 3 | 5));
    putNumber(out, length, 1);
  } else if (length < 0x10000) {
    out.push_back(static_cast<uint8_t>(kind << 3 | 6));
    putNumber(out, length, 2);
  } else {
    out.push_back(static_cast<uint8_t>(kind << 3 | 7));
    putNumber(out, length, 4);
  }
}

void encodeElement(std::vector<uint8_t>& out, const Element& element) {
  switch (element.type) {
    case ElementType::UInt:
    case ElementType::Int: {
      uint8_t kind = element.type == ElementType::UInt ? 1 : 2;
      // A size of 0 is written as one byte.
      unsigned size = element.size == 16 ? 16 : (element.size == 0 ? 1 : element.size);
      out.push_back(static_cast<uint8_t>(kind << 3 | sizeIndex(size)));
      if (size == 16) {
        std::vector<uint8_t> bytes = element.bytes;
        // A 16-byte number comes from bytes, padded with zeros or cut to 16.
        bytes.resize(16, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
      } else {
        putNumber(out, element.number, size);
      }
      break;
    }
    case ElementType::Uuid:
      if (element.size == 16) {
        // Header kind 3 with index 4, the 16-byte UUID form.
        out.push_back(3 << 3 | 4);
        std::vector<uint8_t> bytes = element.bytes;
        bytes.resize(16, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
      } else {
        // A UUID of any size other than 4 or 16 is written in the 2-byte form: number 0x1101 gives
        // 19 11 01.
        unsigned size = element.size == 4 ? 4 : 2;
        out.push_back(static_cast<uint8_t>(3 << 3 | sizeIndex(size)));
        putNumber(out, element.number, size);
      }
      break;
    case ElementType::Text:
      putLengthHeader(out, 4, element.bytes.size());
      out.insert(out.end(), element.bytes.begin(), element.bytes.end());
      break;
    case ElementType::Bool:
      out.push_back(5 << 3);
      out.push_back(element.number ? 1 : 0);
      break;
    case ElementType::Sequence: {
      std::vector<uint8_t> inner;
      // The items are encoded first, so the sequence header can carry their total length.
      for (const Element& item : element.items) encodeElement(inner, item);
      putLengthHeader(out, 6, inner.size());
      out.insert(out.end(), inner.begin(), inner.end());
      break;
    }
  }
}

struct Reader {
  const uint8_t* data;
  size_t length;
  size_t at = 0;
  bool take(size_t n, const uint8_t*& bytes) {
    // Compared with the bytes left rather than with at + n, so a huge n cannot overflow. This
    // relies on at <= length, which take keeps.
    if (n > length - at) return false;
    bytes = data + at;
    at += n;
    return true;
  }
  bool number(unsigned size, uint64_t& value) {
    const uint8_t* bytes;
    if (!take(size, bytes)) return false;
    value = 0;
    for (unsigned i = 0; i < size; ++i) value = value << 8 | bytes[i];
    return true;
  }
};

bool decodeElement(Reader& in, Element& element, int depth) {
  // Nesting is cut off after 32 levels of sequences.
  if (depth > 32) return false;
  uint64_t header;
  if (!in.number(1, header)) return false;
  unsigned kind = static_cast<unsigned>(header >> 3), index = header & 7;
  auto length = [&](uint64_t& n) {
    // Only indexes 5, 6 and 7 carry a length field.
    if (index < 5 || index > 7) return false;
    return in.number(index == 5 ? 1 : index == 6 ? 2 : 4, n);
  };
  const uint8_t* bytes;
  switch (kind) {
    case 0:  // nil: an empty text keeps the attribute
      if (index != 0) return false;
      element.type = ElementType::Text;
      element.size = 0;
      return true;
    case 1:
    case 2: {
      if (index > 4) return false;
      element.type = kind == 1 ? ElementType::UInt : ElementType::Int;
      // Index 0 to 4 gives 1, 2, 4, 8 or 16 bytes.
      element.size = 1u << index;
      if (element.size == 16) {
        if (!in.take(16, bytes)) return false;
        element.bytes.assign(bytes, bytes + 16);
        return true;
      }
      return in.number(element.size, element.number);
    }
    case 3:
      element.type = ElementType::Uuid;
      // UUIDs accept only index 1, 2 or 4, meaning 2, 4 or 16 bytes.
      if (index == 1 || index == 2) {
        element.size = index == 1 ? 2 : 4;
        return in.number(element.size, element.number);
      }
      if (index != 4 || !in.take(16, bytes)) return false;
      element.size = 16;
      element.bytes.assign(bytes, bytes + 16);
      return true;
    case 4:
    // Kind 8 is read as text, so encoding the record again writes it as kind 4.
    case 8: {
      uint64_t n;
      if (!length(n) || !in.take(static_cast<size_t>(n), bytes)) return false;
      element.type = ElementType::Text;
      element.size = static_cast<unsigned>(n);
      element.bytes.assign(bytes, bytes + n);
      return true;
    }
    case 5: {
      uint64_t value;
      if (index != 0 || !in.number(1, value)) return false;
      element.type = ElementType::Bool;
      element.size = 1;
      // Any nonzero byte reads as true.
      element.number = value ? 1 : 0;
      return true;
    }
    case 6:
    case 7: {
      uint64_t n;
      if (!length(n) || n > in.length - in.at) return false;
      element.type = ElementType::Sequence;
      // The inner reader sees exactly n bytes. Items must end exactly at its end, and an item cut
      // off by the limit fails the whole element. Kind 7 becomes a plain sequence.
      Reader inner{in.data + in.at, static_cast<size_t>(n)};
      // The outer reader skips the whole sequence at once.
      in.at += static_cast<size_t>(n);
      while (inner.at < inner.length) {
        Element item;
        if (!decodeElement(inner, item, depth + 1)) return false;
        element.items.push_back(std::move(item));
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::vector<uint8_t> encodeRecord(const radio::ServiceRecord& record) {
  std::vector<uint8_t> inner;
  for (const radio::Attribute& attribute : record.attributes) {
    // 0x09 is kind 1 with index 1: a 2-byte unsigned id.
    inner.push_back(0x09);
    putNumber(inner, attribute.id, 2);
    encodeElement(inner, attribute.value);
  }
  std::vector<uint8_t> out;
  putLengthHeader(out, 6, inner.size());
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

bool decodeRecord(const uint8_t* data, size_t length, radio::ServiceRecord& record) {
  if (!data) return false;
  Reader in{data, length};
  Element all;
  // The whole buffer must be a single sequence, with no bytes after it.
  if (!decodeElement(in, all, 0) || all.type != ElementType::Sequence || in.at != length) return false;
  // Ids and values alternate, so an odd count cannot be a record.
  if (all.items.size() % 2 != 0) return false;
  record.attributes.clear();
  for (size_t i = 0; i < all.items.size(); i += 2) {
    const Element& id = all.items[i];
    if (id.type != ElementType::UInt || id.size != 2) return false;
    // Ids must rise strictly: 0x0005 followed by 0x0005 or 0x0003 fails. When a later pair fails,
    // record keeps the attributes read before it.
    if (!record.attributes.empty() && record.attributes.back().id >= id.number) return false;
    radio::Attribute attribute;
    attribute.id = static_cast<uint16_t>(id.number);
    attribute.value = all.items[i + 1];
    record.attributes.push_back(std::move(attribute));
  }
  return true;
}

}  // namespace vork::winsock
