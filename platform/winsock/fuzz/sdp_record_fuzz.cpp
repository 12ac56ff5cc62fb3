// Service records reach the desktop stack as SDP bytes from another process's radio, or from
// whatever registers a service: no bytes may crash the decoder, and a record it accepts encodes
// to bytes that decode to the same record again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdp_bytes.h"

namespace {

bool same(const vork::radio::Element& a, const vork::radio::Element& b) {
  if (a.type != b.type || a.size != b.size || a.number != b.number || a.bytes != b.bytes ||
      a.items.size() != b.items.size())
    return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!same(a.items[i], b.items[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vork::radio::ServiceRecord record;
  if (!vork::winsock::decodeRecord(data, size, record)) return 0;
  std::vector<uint8_t> bytes = vork::winsock::encodeRecord(record);
  vork::radio::ServiceRecord again;
  if (!vork::winsock::decodeRecord(bytes.data(), bytes.size(), again)) std::abort();
  if (again.attributes.size() != record.attributes.size()) std::abort();
  for (size_t i = 0; i < record.attributes.size(); ++i)
    if (again.attributes[i].id != record.attributes[i].id || !same(again.attributes[i].value, record.attributes[i].value))
      std::abort();
  return 0;
}
