// Serial ports: COMn names reach <device root>/dev/COMn, here a pseudo-terminal whose master
// side the test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vork/control.h"
#include "windows.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string utf8(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

// An open port, closed when the test ends (also when an assertion ends it early).
struct Port {
  HANDLE handle;
  explicit Port(HANDLE h) : handle(h) {}
  ~Port() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  operator HANDLE() const { return handle; }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
};

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so each test gets its own root and the COMn names of
    // one test cannot reach another's terminal.
    char pattern[] = "/tmp/comm-test-XXXXXX";
    root_ = mkdtemp(pattern);
    VorkControl_SetDeviceRoot(root_.c_str());
    mkdir((root_ + "/dev").c_str(), 0755);
    // grantpt and unlockpt below must succeed before the slave side named by ptsname can be opened
    // by the driver or by slaveTermios.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    // COM3 is the only port name linked in setup; tests that need other names link them
    // themselves.
    link("COM3", slave_);
  }

  void TearDown() override {
    // Clock scale is reset here so a test that speeds up device time cannot leave it sped up for
    // the next test.
    VorkControl_SetClockScale(1);
    // A test that hangs up the port closes the master itself and sets master_ to -1, so it is
    // closed here only when still open.
    if (master_ >= 0) close(master_);
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  void link(const std::string& name, const std::string& target) {
    std::string path = root_ + "/dev/" + name;
    // Removing any old entry first lets a test point an existing name, such as COM3, at a new
    // target without symlink failing on EEXIST.
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  }

  static HANDLE open(const char16_t* name, DWORD access = GENERIC_READ | GENERIC_WRITE,
                     DWORD disposition = OPEN_EXISTING) {
    // Share mode 0 asks for exclusive use, which is what makes a second open of the same port fail
    // with ERROR_ACCESS_DENIED.
    return CreateFileW(name, access, 0, nullptr, disposition, FILE_FLAG_NO_BUFFERING, nullptr);
  }

  // Opens the port and gives it the serial library's line; INVALID_HANDLE_VALUE (with the
  // failure recorded) when the line is refused.
  static HANDLE openOnTheLine(const char16_t* name) {
    // A failed open is passed straight back, so the caller's ASSERT_NE reports it without a second
    // failure being recorded here.
    HANDLE port = open(name);
    if (port == INVALID_HANDLE_VALUE) return port;
    DCB dcb = lineSettings(port);
    if (SetCommState(port, &dcb)) return port;
    ADD_FAILURE() << "SetCommState refused the serial library's line";
    CloseHandle(port);
    return INVALID_HANDLE_VALUE;
  }

  void send(const std::string& bytes) {
    // A short write to the master fails the test, since the checks on the port side count exact
    // bytes.
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string receive(size_t count, int timeoutMs = 2000) {
    std::string out;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The loop ends when count bytes are in or the deadline passes, so on timeout the caller gets
    // a short string and its comparison reports what did arrive.
    while (out.size() < count && Clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // Polling in 10 ms steps keeps read from blocking past the deadline when nothing is waiting
      // on the master.
      if (poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      // At most the missing number of bytes is read, so bytes beyond count stay in the terminal
      // for a later receive.
      ssize_t n = read(master_, buffer, std::min(sizeof(buffer), count - out.size()));
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  // Waits until the driver holds `count` received bytes.
  static void awaitInput(HANDLE port, DWORD count) {
    COMSTAT status{};
    DWORD errors = 0;
    // 2000 rounds of at least 1 ms each give the bytes about two seconds to cross from the master
    // to the driver's input queue.
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(ClearCommError(port, &errors, &status));
      if (status.cbInQue >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "only " << status.cbInQue << " bytes arrived";
  }

  termios slaveTermios() {
    // A second descriptor on the slave reads the attributes the driver set on that same terminal;
    // O_NOCTTY keeps it from becoming the controlling terminal and O_NONBLOCK keeps open from
    // waiting.
    int fd = ::open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    EXPECT_EQ(tcgetattr(fd, &tio), 0);
    close(fd);
    return tio;
  }

  // The serial library's line: 9600 baud, 8N1, no flow control and no character handling (every
  // flag off), binary, DTR and RTS on; the flags it turns on are set by name.
  static DCB lineSettings(HANDLE port) {
    // Starting from GetCommState keeps the fields this helper does not set at the driver's own
    // values.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    EXPECT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // The whole flag word is zeroed before the named flags are set, so no flag left over from a
    // previous SetCommState survives into the record.
    std::memset(flagsOf(dcb), 0, sizeof(DWORD));
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return dcb;
  }

  // The word of bit fields after DCBlength and BaudRate.
  static char* flagsOf(DCB& dcb) { return reinterpret_cast<char*>(&dcb) + 2 * sizeof(DWORD); }

  // Bit fields have no address, so the word is copied out with memcpy; the record is taken by
  // value because flagsOf needs a non-const reference.
  static DWORD flagsWord(DCB dcb) {
    DWORD flags;
    std::memcpy(&flags, flagsOf(dcb), sizeof(flags));
    return flags;
  }

  std::string root_;
  std::string slave_;
  // -1 marks the master as already closed.
  int master_ = -1;
};

TEST_F(CommTest, OpensBothNameFormsOfAPort) {
  // Three spellings of the same port are tried; each handle is closed before the next open because
  // a port takes one handle at a time.
  for (const char16_t* name : {u"COM3:", u"\\\\.\\COM3", u"COM3"}) {
    HANDLE port = open(name);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(CloseHandle(port));
  }
}

TEST_F(CommTest, RefusalsCarryTheDeviceErrorNumbers) {
  // COM5 dangles, COM6 is a plain file and COM7 a directory; the cases below expect each of them
  // to be refused like a name with no link at all.
  link("COM5", root_ + "/nothing-here");
  std::string file = root_ + "/plain";
  close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  link("COM6", file);
  link("COM7", root_);
  struct Case {
    const char16_t* name;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {u"COM0:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},      {u"COM03:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {u"COMx:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},      {u"COM1000:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {u"COM4:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},      {u"COM5:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {u"COM6:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},      {u"COM7:", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {u"COM3:", CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Clearing the error first keeps a value left by an earlier call from passing the check.
    SetLastError(0);
    EXPECT_EQ(open(c.name, GENERIC_READ | GENERIC_WRITE, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << utf8(c.name);
  }
  // A port belongs to one handle at a time.
  {
    // The inner block closes first at its end, so the open that follows checks that closing really
    // frees the port.
    Port first(open(u"COM3:"));
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(u"\\\\.\\COM3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  Port again(open(u"COM3:"));
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "free again once the first handle is closed";
}

TEST_F(CommTest, TheSerialLibrarysSettingsReachTheTerminal) {
  Port port(openOnTheLine(u"COM3:"));
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  termios tio = slaveTermios();
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // CREAD turns the receiver on and CLOCAL ignores modem control lines; both are expected set
  // although the record never names them.
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);

  DCB back{};
  back.DCBlength = sizeof(DCB);
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.DCBlength, sizeof(DCB));
  EXPECT_EQ(back.BaudRate, CBR_9600);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, NOPARITY);
  EXPECT_EQ(back.StopBits, ONESTOPBIT);
  // Bits 0, 1 and 7 set; DTR and RTS control 1; everything else clear.
  EXPECT_EQ(flagsWord(back), 0x1u | 0x2u | 0x80u | (1u << 4) | (1u << 12));
}

TEST_F(CommTest, OtherLineSettingsMapOntoTermiosAndBack) {
  Port port(open(u"COM3:"));
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  struct Case {
    DWORD baud;
    BYTE size, parity, stop;
    bool hardwareFlow, softwareFlow;
    speed_t speed;
    // CMSPAR is in the mask so a stray mark or space parity setting would show up as a mismatch.
    tcflag_t cflags;  // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB, CRTSCTS
  } cases[] = {
      {CBR_19200, 8, NOPARITY, TWOSTOPBITS, false, false, B19200, CS8 | CSTOPB},
      {CBR_115200, 8, NOPARITY, ONESTOPBIT, true, false, B115200, CS8 | CRTSCTS},
      {CBR_1200, 8, NOPARITY, ONESTOPBIT, false, true, B1200, CS8},
      {CBR_9600, 8, NOPARITY, ONESTOPBIT, false, false, B9600, CS8},
  };
  // Only these bits are compared, since the driver also sets CREAD and CLOCAL, which the expected
  // values leave out.
  const tcflag_t watched = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  for (const Case& c : cases) {
    // Each case starts again from the serial library's line, so a flow setting from one case does
    // not carry into the next.
    DCB dcb = lineSettings(port);
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    dcb.fOutxCtsFlow = c.hardwareFlow;
    // CTS output flow is paired with RTS handshake because the driver refuses CTS flow without it,
    // as the refusals test shows.
    dcb.fRtsControl = c.hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = dcb.fInX = c.softwareFlow;
    ASSERT_TRUE(SetCommState(port, &dcb)) << c.baud << " error " << GetLastError();
    termios tio = slaveTermios();
    EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.baud;
    EXPECT_EQ(tio.c_cflag & watched, c.cflags) << c.baud;
    EXPECT_EQ((tio.c_iflag & (IXON | IXOFF)) != 0, c.softwareFlow) << c.baud;
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.ByteSize, c.size);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stop);
    EXPECT_EQ(back.fOutxCtsFlow, c.hardwareFlow ? 1u : 0u);
    EXPECT_EQ(back.fOutX, c.softwareFlow ? 1u : 0u);
  }
}

TEST_F(CommTest, SettingsThisPlatformCannotCarryOutAreRefused) {
  Port port(open(u"COM3:"));
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DCB good = lineSettings(port);
  ASSERT_TRUE(SetCommState(port, &good));
  struct Case {
    const char* what;
    void (*change)(DCB&);
    DWORD error;
  } cases[] = {
      {"baud 14400", [](DCB& d) { d.BaudRate = 14400; }, ERROR_INVALID_PARAMETER},
      {"baud 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER},
      {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER},
      {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER},
      {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, ERROR_INVALID_PARAMETER},
      {"text mode", [](DCB& d) { d.fBinary = FALSE; }, ERROR_INVALID_PARAMETER},
      {"DSR flow", [](DCB& d) { d.fOutxDsrFlow = TRUE; }, ERROR_NOT_SUPPORTED},
      {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, ERROR_NOT_SUPPORTED},
      {"null stripping", [](DCB& d) { d.fNull = TRUE; }, ERROR_NOT_SUPPORTED},
      {"CTS flow without RTS handshake", [](DCB& d) { d.fOutxCtsFlow = TRUE; }, ERROR_NOT_SUPPORTED},
      // A pseudo-terminal always carries 8 bits without parity: the driver does not take these.
      {"7 data bits, even parity", [](DCB& d) { d.ByteSize = 7; d.Parity = EVENPARITY; }, ERROR_INVALID_PARAMETER},
      {"1.5 stop bits with 5 data bits", [](DCB& d) { d.ByteSize = 5; d.StopBits = ONE5STOPBITS; }, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Each case changes one setting of a record already accepted, so the refusal can be pinned to
    // that one change.
    DCB dcb = good;
    c.change(dcb);
    SetLastError(0);
    EXPECT_FALSE(SetCommState(port, &dcb)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  termios tio = slaveTermios();
  // The terminal still runs at 9600 after twelve refused records, so a refusal leaves no part of
  // its record applied.
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600)) << "a refused record changes nothing";
  EXPECT_FALSE(SetCommState(port, nullptr));
}

TEST_F(CommTest, ReadTimeoutsShapeReadFile) {
  // At scale 50, device timeouts run 50 times faster: the 10000 ms constant below lasts 200 ms of
  // real time.
  VorkControl_SetClockScale(50);
  Port port(openOnTheLine(u"COM3:"));
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  char buffer[64];
  // 99 is a marker: a ReadFile that did not set the count would leave it there.
  DWORD got = 99;

  // Interval at its maximum with zero totals: at once, with what is there.
  COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &atOnce));
  auto start = Clock::now();
  ASSERT_TRUE(ReadFile(port, buffer, sizeof(buffer), &got, nullptr));
  EXPECT_EQ(got, 0u);
  send("hello");
  // Waiting until the driver holds all five bytes keeps the immediate read from catching only part
  // of the message.
  awaitInput(port, 5);
  ASSERT_TRUE(ReadFile(port, buffer, sizeof(buffer), &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "hello");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));

  // Totals bound the whole read: 10 s of device time pass in 200 ms here.
  COMMTIMEOUTS total{0, 0, 10000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &total));
  send("abc");
  awaitInput(port, 3);
  start = Clock::now();
  // Ten bytes are asked for but only three are sent, so the read runs until the 200 ms total
  // passes; the bound of 150 ms leaves room for timer slack.
  ASSERT_TRUE(ReadFile(port, buffer, 10, &got, nullptr));
  auto took = Clock::now() - start;
  EXPECT_EQ(std::string(buffer, got), "abc");
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::milliseconds(2000));

  // Interval and multiplier at their maximum: back as soon as one byte is there.
  COMMTIMEOUTS firstByte{MAXDWORD, MAXDWORD, 100000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &firstByte));
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send("z");
  });
  start = Clock::now();
  ASSERT_TRUE(ReadFile(port, buffer, 10, &got, nullptr));
  later.join();
  EXPECT_EQ(std::string(buffer, got), "z");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));

  // No timeouts: the read waits for every byte asked for.
  COMMTIMEOUTS none{0, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &none));
  std::thread parts([this] {
    send("12");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send("34");
  });
  // With all timeouts zero the read blocks across the 30 ms gap until all four bytes are in.
  ASSERT_TRUE(ReadFile(port, buffer, 4, &got, nullptr));
  parts.join();
  EXPECT_EQ(std::string(buffer, got), "1234");

  COMMTIMEOUTS kept{};
  // The zeroed timeouts set last are what the port reports back.
  ASSERT_TRUE(GetCommTimeouts(port, &kept));
  EXPECT_EQ(kept.ReadIntervalTimeout, 0u);
}

TEST_F(CommTest, WritesReachThePeerAndAStuckPeerEndsTheWriteAtItsTimeout) {
  VorkControl_SetClockScale(50);
  Port port(openOnTheLine(u"\\\\.\\COM3"));
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Both queue sizes are accepted; the write below still stops on the terminal's own full queue.
  ASSERT_TRUE(SetupComm(port, 6144, 6144));
  // Only the write constant is set: 5000 device ms, which is 100 ms of real time at scale 50.
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 5000};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  OVERLAPPED overlapped{};
  DWORD written = 0;
  // The test expects the count on return even with an OVERLAPPED passed.
  ASSERT_TRUE(WriteFile(port, "\x00\xff\n\r", 4, &written, &overlapped));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(receive(4), std::string("\x00\xff\n\r", 4)) << "raw: no translation of line ends";

  // Nobody reads the master: the terminal's queue fills and the write stops at its timeout
  // with what went out.
  std::vector<char> big(4 << 20, 'b');
  auto start = Clock::now();
  ASSERT_TRUE(WriteFile(port, big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
  // Some bytes but not all must be reported: the write returns success with a partial count rather
  // than failing.
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(CommTest, ClearCommErrorAnswersQueuesAndEachErrorOnce) {
  Port port(openOnTheLine(u"COM3:"));
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  send("1234567");
  awaitInput(port, 7);
  DWORD errors = 99;
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(status.cbInQue, 7u);
  EXPECT_EQ(status.cbOutQue, 0u);

  // Errors raised for COM3, which is open, are expected to reach one port; for COM4, with no open
  // port, none.
  EXPECT_EQ(VorkControl_RaiseCommError(3, CE_FRAME | CE_OVERRUN), 1);
  EXPECT_EQ(VorkControl_RaiseCommError(4, CE_BREAK), 0);
  // A null COMSTAT is accepted, so callers can collect errors without queue counts.
  ASSERT_TRUE(ClearCommError(port, &errors, nullptr));
  EXPECT_EQ(errors, static_cast<DWORD>(CE_FRAME | CE_OVERRUN));
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(errors, 0u) << "answered once, then cleared";
  EXPECT_EQ(status.cbInQue, 7u) << "clearing errors keeps the received bytes";
}

TEST_F(CommTest, AHungUpPortFailsCallsWithoutCrashing) {
  Port port(openOnTheLine(u"COM3:"));
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Write multiplier 2 and constant 0 give the write a nonzero timeout; reads return at once with
  // the interval at MAXDWORD.
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 2, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  // Closing the master hangs up the slave side the port is using; master_ is set to -1 so TearDown
  // does not close it a second time.
  close(master_);
  master_ = -1;
  char buffer[8];
  DWORD done = 99;
  SetLastError(0);
  // The failed read must still set the count to 0, replacing the marker 99.
  EXPECT_FALSE(ReadFile(port, buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_NE(GetLastError(), 0u);
  SetLastError(0);
  EXPECT_FALSE(WriteFile(port, "x", 1, &done, nullptr));
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(CommTest, HandlesOfOtherKindsAndAccessAreChecked) {
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  DWORD errors = 0;
  // A value the test never got from an open is refused with ERROR_INVALID_HANDLE rather than used.
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777));
  SetLastError(0);
  EXPECT_FALSE(GetCommState(bogus, &dcb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  std::u16string path = u"\\plain";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetLastError(0);
  // A handle to an ordinary file is refused by the comm calls with the same error as a bogus one.
  EXPECT_FALSE(SetCommTimeouts(file, &timeouts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ClearCommError(file, &errors, nullptr));
  EXPECT_FALSE(SetupComm(file, 10, 10));
  CloseHandle(file);

  Port readOnly(open(u"COM3:", GENERIC_READ));
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  DWORD written = 99;
  SetLastError(0);
  // A port opened for reading only refuses writes with ERROR_ACCESS_DENIED and sets the written
  // count to 0.
  EXPECT_FALSE(WriteFile(readOnly, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(written, 0u);
}

}  // namespace
