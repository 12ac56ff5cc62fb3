// The serial core of one build (desktop or handheld, chosen at compile time).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "device_fixture.h"
#include "failure_loop.h"
#include "serial_port.h"

namespace {

std::u16string nameOf(int number) {
  WCHAR name[16];
  serial::deviceName(number, name);
  return name;
}

TEST(SerialPortName, WritesTheNumberWithoutLeadingZeros) {
  struct Case {
    int number;
    const char16_t* desktop;
    const char16_t* handheld;
  };
  const Case cases[] = {
      {1, u"\\\\.\\COM1", u"COM1:"},     {9, u"\\\\.\\COM9", u"COM9:"},
      {10, u"\\\\.\\COM10", u"COM10:"},  {99, u"\\\\.\\COM99", u"COM99:"},
      {100, u"\\\\.\\COM100", u"COM100:"}, {999, u"\\\\.\\COM999", u"COM999:"},
  };
  for (const Case& c : cases) {
#ifdef VORK_SERIAL_HANDHELD
    EXPECT_EQ(nameOf(c.number), c.handheld) << c.number;
#else
    EXPECT_EQ(nameOf(c.number), c.desktop) << c.number;
#endif
  }
}

TEST(SerialPortRecord, StartValues) {
  const serial::SerialPort& port = serial::port();
  EXPECT_EQ(port.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(port.portNumber, 1);
  EXPECT_EQ(port.settings.DCBlength, sizeof(DCB));
#ifdef VORK_SERIAL_HANDHELD
  EXPECT_EQ(port.ringSize, 2000);
  EXPECT_EQ(port.readChunkSize, 1000);
#else
  EXPECT_EQ(port.ringSize, 12288);
  EXPECT_EQ(port.readChunkSize, 6144);
#endif
  EXPECT_EQ(port.readPos, 0);
  EXPECT_EQ(port.writePos, 0);
  EXPECT_EQ(port.lastReportedPos, 0);
}

// COM1 of a temporary device is a pseudo-terminal whose master side the test holds.
class SerialPortFaults : public vorktest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    makeDirectory("\\dev");
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(symlink(ptsname(master), path("\\dev\\COM1").c_str()), 0);
  }
  void TearDown() override {
    serial::closePort();
    if (master >= 0) close(master);
    DeviceTest::TearDown();
  }

  // What the master side receives within a moment.
  std::string drainMaster() {
    std::string got;
    pollfd p{master, POLLIN, 0};
    char buffer[256];
    while (poll(&p, 1, 100) > 0) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  int master = -1;
};

// Opening the port, a request out and the answer in, with serial calls failing one at a time:
// each run opens the port or reports it could not, writes all of the request or reports less,
// and never presents a byte the meter did not send.
TEST_F(SerialPortFaults, OpenWriteAndReadSurviveFailingCalls) {
  vorktest::FailureLoop loop{VORK_FAULT_SERIAL};
  vorktest::FailureLoopResult result = vorktest::runFailureLoop(loop, [&] {
    if (!serial::openPort(0)) {
      EXPECT_TRUE(vorktest::faultStruck(VORK_FAULT_SERIAL));
      return false;
    }
    const BYTE request[] = {'R', 'E', 'A', 'D', '\n'};
    int sent = serial::sendBytes(request, sizeof request);
    std::string out = drainMaster();
    EXPECT_EQ(out, std::string("READ\n").substr(0, static_cast<size_t>(sent > 0 ? sent : 0)));
    EXPECT_EQ(write(master, "12.5 V\r\n", 8), 8);
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (in.size() < 8 && std::chrono::steady_clock::now() < deadline) {
      serial::isDataAvailable();
      for (int c; (c = serial::readByte()) >= 0;) in += static_cast<char>(c);
    }
    serial::closePort();
    EXPECT_EQ(in, "12.5 V\r\n") << "a failed read loses nothing that the next one can take";
    return sent == static_cast<int>(sizeof request);
  });
  EXPECT_TRUE(result.completed);
  EXPECT_GT(result.failedRuns, 0u);
}

// Every serial call failing from the open on: nothing hangs and the port is given up.
TEST_F(SerialPortFaults, PortThatKeepsFailingIsReportedNotHung) {
  vorktest::FailureLoop loop{VORK_FAULT_SERIAL, 0};
  vorktest::FailureLoopResult result = vorktest::runFailureLoop(loop, [&] {
    int opened = serial::openPort(0);
    const BYTE request[] = {'R'};
    int sent = serial::sendBytes(request, 1);
    serial::isDataAvailable();
    serial::closePort();
    if (vorktest::faultStruck(VORK_FAULT_SERIAL)) {
      EXPECT_EQ(opened, 1) << "opening makes no call that was armed to fail";
      EXPECT_TRUE(sent == 0 || sent == 1) << sent;  // nothing or all of it, as the write fared
      return false;
    }
    return opened == 1 && sent == 1;
  });
  EXPECT_TRUE(result.completed);
}

}  // namespace
