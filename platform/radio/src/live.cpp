// Live radios: the processes that share one air folder find each other there. Each registers
// its radio (address, name, class and published records) as a file in the air's text form and
// accepts links from the others on two Unix-domain sockets beside it, one per link kind:
//   <air>/radios/<address>.radio    "pid <pid>", a device line, then service and attribute lines
//   <air>/radios/<address>.rfcomm   stream socket, one connection per RFCOMM link
//   <air>/radios/<address>.l2cap    packet socket, one connection per L2CAP link (a packet each)
// A connecting side sends a 14-byte hello ("VKL1", its address, the channel or PSM and its MTU,
// both big-endian 16 bits); the accepting side answers 1 and its MTU, or 0 when nobody listens.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "radio_internal.h"
#include "vork/core_internal.h"
#include "vork/radio.h"
#include "vork/text.h"

namespace vork::radio {

namespace {

constexpr int kHelloSize = 14;
constexpr int kAnswerSize = 3;
constexpr int kHandshakeMs = 5000;  // host milliseconds

std::string airFolder() {
  const char* folder = std::getenv("VORK_AIR");
  if (folder && *folder) return folder;
  return deviceRoot() + "/bluetooth";
}

std::string radiosFolder() { return airFolder() + "/radios"; }

std::string addressName(const Address& address) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", address.bytes[0], address.bytes[1], address.bytes[2],
                address.bytes[3], address.bytes[4], address.bytes[5]);
  return text;
}

const char* kindSuffix(LinkKind kind) { return kind == LinkKind::L2cap ? ".l2cap" : ".rfcomm"; }

bool socketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Reads or writes exactly `length` bytes within the handshake time.
bool exchange(int fd, void* data, size_t length, bool reading) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    pollfd pfd = {fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    if (::poll(&pfd, 1, kHandshakeMs) <= 0) return false;
    ssize_t n = reading ? ::recv(fd, bytes + done, length - done, 0)
                        : ::send(fd, bytes + done, length - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Registration {
  std::mutex lock;
  bool started = false;
  bool failed = false;
  Address address;
  std::string folder;
  int sockets[2] = {-1, -1};  // RFCOMM, L2CAP
};

Registration& registration() {
  static auto* instance = new Registration;
  return *instance;
}

void removeFiles() {
  Registration& r = registration();
  if (!r.started || r.failed) return;
  std::string base = r.folder + "/" + addressName(r.address);
  ::unlink((base + ".radio").c_str());
  ::unlink((base + ".rfcomm").c_str());
  ::unlink((base + ".l2cap").c_str());
}

// One connection from another process: the hello, then the handover to the listener.
void acceptOne(int fd, LinkKind kind) {
  uint8_t hello[kHelloSize];
  if (!exchange(fd, hello, sizeof hello, true) || std::memcmp(hello, "VKL1", 4) != 0) {
    ::close(fd);
    return;
  }
  Address remote;
  std::memcpy(remote.bytes, hello + 4, 6);
  unsigned port = hello[10] << 8 | hello[11];
  unsigned mtu = hello[12] << 8 | hello[13];
  bool taken = handOver(kind, port, [&](unsigned localMtu) -> Link* {
    uint8_t answer[kAnswerSize] = {1, static_cast<uint8_t>(localMtu >> 8), static_cast<uint8_t>(localMtu)};
    if (!exchange(fd, answer, sizeof answer, false)) return nullptr;
    return linkFromSocket(fd, kind, remote, mtu ? mtu : 672);
  });
  if (!taken) {
    uint8_t answer[kAnswerSize] = {0, 0, 0};
    exchange(fd, answer, sizeof answer, false);
    ::close(fd);
  }
}

void acceptThread(int rfcomm, int l2cap) {
  while (true) {
    pollfd fds[2] = {{rfcomm, POLLIN, 0}, {l2cap, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & POLLIN)) continue;
      int fd = ::accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A thread per connection, so a slow hello holds up no one else.
      LinkKind kind = k == 0 ? LinkKind::Rfcomm : LinkKind::L2cap;
      try {
        std::thread(acceptOne, fd, kind).detach();
      } catch (const std::system_error&) {
        ::close(fd);
      }
    }
  }
}

int listenOn(const std::string& path, int type) {
  sockaddr_un address;
  if (!socketAddress(path, address)) {
    std::fprintf(stderr, "air: %s: path too long for a socket\n", path.c_str());
    return -1;
  }
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    std::fprintf(stderr, "air: %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts accepting, once; false when the radio cannot be live (then it stays local only).
bool start(Registration& r, const Address& address) {
  if (r.started) return !r.failed;
  r.started = true;
  r.address = address;
  r.folder = radiosFolder();
  ::mkdir(airFolder().c_str(), 0777);
  ::mkdir(r.folder.c_str(), 0777);
  std::string base = r.folder + "/" + addressName(address);
  // Another live process with the same address keeps its radio.
  std::ifstream existing(base + ".radio");
  long pid = 0;
  std::string word;
  if (existing >> word >> pid && word == "pid" && pid != ::getpid() && alive(pid)) {
    std::fprintf(stderr, "air: radio %s is already live in process %ld\n", addressName(address).c_str(), pid);
    r.failed = true;
    return false;
  }
  r.sockets[0] = listenOn(base + ".rfcomm", SOCK_STREAM);
  r.sockets[1] = listenOn(base + ".l2cap", SOCK_SEQPACKET);
  if (r.sockets[0] < 0 || r.sockets[1] < 0) {
    r.failed = true;
    return false;
  }
  try {
    std::thread(acceptThread, r.sockets[0], r.sockets[1]).detach();
  } catch (const std::system_error&) {
    r.failed = true;
    return false;
  }
  std::atexit(removeFiles);
  return true;
}

}  // namespace

void registerLiveRadio() {
  auto air = currentAir();
  Registration& r = registration();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!start(r, air->localAddress)) return;
  std::ostringstream text;
  char line[64];
  text << "pid " << ::getpid() << "\n";
  const Address& a = r.address;
  std::snprintf(line, sizeof line, "device %02X:%02X:%02X:%02X:%02X:%02X \"", a.bytes[0], a.bytes[1], a.bytes[2],
                a.bytes[3], a.bytes[4], a.bytes[5]);
  text << line;
  for (char c : air->localName) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text << '\\' << c;
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(line, sizeof line, "\\x%02X", byte);
      text << line;
    } else {
      text << c;
    }
  }
  text << "\" class 000000\n";
  for (const auto& record : publishedRecords()) text << recordText(*record);
  std::string base = r.folder + "/" + addressName(r.address);
  std::string temporary = base + ".radio.tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text.str();
  }
  ::rename(temporary.c_str(), (base + ".radio").c_str());
}

void announce() { registerLiveRadio(); }

void addLiveRadios(Air& air) {
  std::string folder = radiosFolder();
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return;
  while (dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name.size() != 18 || name.compare(12, 6, ".radio") != 0) continue;
    std::ifstream file(folder + "/" + name);
    std::string word;
    long pid = 0;
    if (!(file >> word >> pid) || word != "pid" || pid == ::getpid() || !alive(pid)) continue;
    std::stringstream rest;
    rest << file.rdbuf();
    std::string text = rest.str();
    Air parsed = parseAir(text, nullptr);
    if (parsed.devices.size() != 1) continue;
    Device device = std::move(parsed.devices[0]);
    if (device.address == air.localAddress || air.find(device.address)) continue;
    device.live = true;
    air.devices.push_back(std::move(device));
  }
  ::closedir(directory);
}

Link* connectLive(const Address& address, LinkKind kind, unsigned port, unsigned mtu) {
  std::string path = radiosFolder() + "/" + addressName(address) + kindSuffix(kind);
  sockaddr_un target;
  if (!socketAddress(path, target)) return nullptr;
  int fd = ::socket(AF_UNIX, (kind == LinkKind::L2cap ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    return nullptr;
  }
  Address local = currentAir()->localAddress;
  uint8_t hello[kHelloSize] = {'V', 'K', 'L', '1'};
  std::memcpy(hello + 4, local.bytes, 6);
  hello[10] = static_cast<uint8_t>(port >> 8);
  hello[11] = static_cast<uint8_t>(port);
  hello[12] = static_cast<uint8_t>(mtu >> 8);
  hello[13] = static_cast<uint8_t>(mtu);
  uint8_t answer[kAnswerSize];
  if (!exchange(fd, hello, sizeof hello, false) || !exchange(fd, answer, sizeof answer, true) || answer[0] != 1) {
    ::close(fd);
    return nullptr;
  }
  unsigned remote = answer[1] << 8 | answer[2];
  return linkFromSocket(fd, kind, address, remote ? remote : 672);
}

}  // namespace vork::radio
