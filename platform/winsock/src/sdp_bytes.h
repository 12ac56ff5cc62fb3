// Service records of the air in their SDP encoding (the bytes a Bluetooth name-space lookup
// returns and WSASetService takes): a sequence of attribute id and value pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vork/radio.h"

namespace vork::winsock {

std::vector<uint8_t> encodeRecord(const radio::ServiceRecord& record);
// False for bytes that are no record: not one sequence of u16 ids each followed by a value,
// ids out of order or twice, or elements cut short. Nil elements and URLs are taken as empty
// texts and texts, alternatives as sequences.
bool decodeRecord(const uint8_t* data, size_t length, radio::ServiceRecord& record);

}  // namespace vork::winsock
