// Decompression bombs: a few hundred bytes of image data that declare a huge image or a huge
// chunk, and a measure of how far decoding one grows the address space (in a child process,
// so that the caller's own memory stays out of it). Shared by the decoder tests and the image
// benchmark.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "images/images.h"

namespace bombs {

inline void put16(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
inline void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}

// A JPEG header of the given size and components (SOF2: progressive) up to its first scan,
// followed by a few bytes of scan data: a few hundred bytes that declare a huge image.
inline std::vector<uint8_t> jpegBomb(unsigned width, unsigned height, int components) {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB};
  put16(out, 67);
  out.push_back(0);
  out.insert(out.end(), 64, 1);
  out.insert(out.end(), {0xFF, 0xC2});
  put16(out, static_cast<unsigned>(8 + 3 * components));
  out.push_back(8);
  put16(out, height);
  put16(out, width);
  out.push_back(static_cast<uint8_t>(components));
  for (int c = 1; c <= components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c), 0x11, 0});
  out.insert(out.end(), {0xFF, 0xC4});
  put16(out, 3 + 16 + 1);
  out.push_back(0);
  out.push_back(1);
  out.insert(out.end(), 15, 0);
  out.push_back(0);
  out.insert(out.end(), {0xFF, 0xDA});
  put16(out, static_cast<unsigned>(6 + 2 * components));
  out.push_back(static_cast<uint8_t>(components));
  for (int c = 1; c <= components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  out.insert(out.end(), {0, 0, 0});
  out.insert(out.end(), 200, 0x00);
  return out;
}

// A PNG chunk with the given declared length and the content actually present.
inline void pngChunk(std::vector<uint8_t>& out, const char* type, uint32_t declared,
                     const std::vector<uint8_t>& content) {
  put32(out, declared);
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), content.begin(), content.end());
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(type), 4));
  crc = static_cast<uint32_t>(crc32(crc, content.data(), static_cast<uInt>(content.size())));
  if (declared == content.size()) put32(out, crc);
}

// A PNG of the given size whose header is followed by a chunk that claims `chunkLength` bytes
// of the type given and holds a few.
inline std::vector<uint8_t> pngBomb(uint32_t width, uint32_t height, const char* type, uint32_t chunkLength) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  pngChunk(out, "IHDR", 13, header);
  pngChunk(out, type, chunkLength, std::vector<uint8_t>(120, 'x'));
  return out;
}

// Runs the decoder in a child process and answers its outcome and how far it grew the process
// at most, in bytes: the larger of the resident peak's and the address-space peak's growth.
struct BombOutcome {
  bool decoded;
  int code;
  std::u16string message;
  long long peakGrowth;
};

inline long long statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atoll(line.c_str() + std::strlen(field) + 1);
  return -1;
}

inline BombOutcome decodeInChild(bool (*decoder)(DecodeSource&, Decoded&, ErrorState*),
                                 const std::vector<uint8_t>& data) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {false, 0, u"pipe", -1};
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    // The resident peak starts again from here; the address-space peak cannot be reset.
    std::ofstream("/proc/self/clear_refs") << "5";
    long long peakBefore = statusKilobytes("VmPeak:"), residentBefore = statusKilobytes("VmRSS:");
    DecodeSource source{nullptr, data.data(), data.size(), 0};
    Decoded decoded{};
    ErrorState error{};
    bool ok = decoder(source, decoded, &error);
    long long growth = std::max(statusKilobytes("VmPeak:") - peakBefore, statusKilobytes("VmHWM:") - residentBefore) * 1024;
    std::u16string message = error.message ? error.message : u"";
    int32_t header[3] = {ok, error.code, static_cast<int32_t>(message.size())};
    ssize_t written = write(pipeEnds[1], header, sizeof header) + write(pipeEnds[1], &growth, sizeof growth) +
                      write(pipeEnds[1], message.data(), message.size() * 2);
    _exit(written > 0 ? 0 : 1);
  }
  close(pipeEnds[1]);
  BombOutcome outcome{false, 0, u"", -1};
  int32_t header[3] = {};
  if (read(pipeEnds[0], header, sizeof header) == sizeof header &&
      read(pipeEnds[0], &outcome.peakGrowth, sizeof outcome.peakGrowth) == sizeof outcome.peakGrowth) {
    outcome.decoded = header[0] != 0;
    outcome.code = header[1];
    outcome.message.resize(static_cast<size_t>(header[2]));
    if (header[2] > 0 && read(pipeEnds[0], &outcome.message[0], outcome.message.size() * 2) <= 0) outcome.message.clear();
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return outcome;
}

}  // namespace bombs
