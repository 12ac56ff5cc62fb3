// The sampling profiler's option list: modes, formats, output names, the sampling period
// and the server to send the profile to.
#include <arpa/inet.h>
#include <ctype.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "qtprof.h"

namespace qt {

namespace {

// ---- Options ------------------------------------------------------------------------------------------

void printArguments() {
  errorf("\nThe Quillet Profiler arguments are:\n\n"
         "fn=[File name for output, without extension - default is \"out\"]\n"
         "ia=[InternetAddress - host to send results to - default to listen mode if unspecified]\n"
         "of=[Output Format - either \"xml\", \"csv\" or \"both\" - default is xml]\n"
         "pm=[Profiling mode- either \"cpu\" or \"calls\" - default is cpu]\n");
  errorf("sp=[Sample Period for cpu mode - in milliseconds, default is 1 ms.]\n"
         "st=[Startup Tracing - either \"true\" or \"false\" - default is true]\n"
         "tp=[Target Port - The tcp port to connect to or listen on - default is 6000]\n"
         "tt=[Transport Type - either \"file\" or \"tcp\" - default is file]\n"
         "vb [Enable verbose output to console]\n"
         "xt [Xtreme, allocate small profiler hashtables (decreases performance)]\n"
         "\nThese arguments should be separated with commas (ie. -Xrunqtprof:pm=cpu,fn=myapp.xml)\n");
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// A value that is one of a few words (in any case): the number given with the word, or an
// error naming what the option chooses.
bool keywordValue(const std::string& value, std::initializer_list<std::pair<const char*, int>> words,
                  const char* what, int* chosen) {
  std::string v = lowerCase(value);
  for (const auto& word : words) {
    if (v == word.first) {
      *chosen = word.second;
      return true;
    }
  }
  errorf("QTPROF Error: unrecognized %s: %s\n", what, v.c_str());
  return false;
}

bool parseDecimal(const std::string& text, uint32_t max, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A dotted quad as the profiler recognises one: at most 15 characters, digits and exactly
// three dots, not ending with a dot.
bool looksNumeric(const std::string& text) {
  if (text.empty() || text.size() > 15 || text.back() == '.') return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.')
      dots++;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

// The code the device's socket layer answers a malformed address with.
constexpr int kBadAddressCode = -217;

bool resolveServer(ProfilerState* s, const std::string& host) {
  if (looksNumeric(host)) {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
      errorf("QTPROF Error: socket addresss creation failed for host \"%s\": %d\n", host.c_str(), kBadAddressCode);
      return false;
    }
    s->serverAddress = address.s_addr;
  } else if (services.lookupHost(services.context, host.c_str(), &s->serverAddress) != 0) {
    errorf("QTPROF Error: socket initialization failed.\n");
    return false;
  }
  s->haveServer = true;
  return true;
}

// Longest base name: the file name with its extension is built in 256 characters.
constexpr size_t kMaxBaseName = 251;

}  // namespace

bool parseOptions(ProfilerState* s, const char* text) {
  if (!text || !*text || strcmp(text, "NULL") == 0) return true;
  std::string all(text);
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string piece = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    size_t equals = piece.find('=');
    std::string key = lowerCase(piece.substr(0, equals));
    bool hasValue = equals != std::string::npos;
    std::string value = hasValue ? piece.substr(equals + 1) : std::string();
    if (key == "vb" && !hasValue) {
      s->verbose = true;
    } else if (key == "xt" && !hasValue) {
      s->smallTables = true;
    } else if (!hasValue) {
      // A key that needs a value given without one: shown the arguments like any unknown key.
      printArguments();
      return false;
    } else if (key == "pm") {
      int mode = 0;
      if (!keywordValue(value, {{"cpu", kCpu}, {"calls", kCalls}}, "profiling mode", &mode)) return false;
      s->mode = static_cast<Mode>(mode);
    } else if (key == "of") {
      if (!keywordValue(value, {{"xml", kXml}, {"csv", kCsv}, {"both", kBoth}}, "output format", &s->format))
        return false;
    } else if (key == "tt") {
      int tcp = 0;
      if (!keywordValue(value, {{"file", 0}, {"tcp", 1}}, "transport type", &tcp)) return false;
      s->tcp = tcp != 0;
    } else if (key == "st") {
      if (value == "true")
        s->tracingEnabled = true;
      else if (value == "false")
        s->tracingEnabled = false;
      else {
        errorf("Error - unrecognized startup tracing value: %s\n", value.c_str());
        return false;
      }
    } else if (key == "fn") {
      if (value.empty() || value.size() > kMaxBaseName) {
        errorf("QTPROF Error: output file name must have 1 to %d characters: %s\n", static_cast<int>(kMaxBaseName),
               value.c_str());
        return false;
      }
      s->fileName = value;
    } else if (key == "tp") {
      uint32_t port = 0;
      if (!parseDecimal(value, 65535, &port)) {
        printArguments();
        return false;
      }
      s->port = htons(static_cast<uint16_t>(port));
    } else if (key == "sp") {
      uint32_t period = 0;
      // A period of 0 would make the sampler's timed wait wait for good.
      if (!parseDecimal(value, 3600000, &period) || period == 0) {
        printArguments();
        return false;
      }
      s->samplePeriod = period;
    } else if (key == "ia") {
      if (!resolveServer(s, value)) return false;
    } else {
      printArguments();
      return false;
    }
  }
  return true;
}

}  // namespace qt
