// The analyzer's -Xanalyze: options: their defaults, limits and messages.
#pragma once

#include <stdint.h>

#include <string>

#include "agent_services.h"

enum : int { kTransportUDP = 1, kTransportTCP = 2 };
enum : int { kNetworkMode = 0, kMemoryMode = 1 };

// The five event masks: filters A and B decide which VM events become records, R1, R2 and K
// which records the writer keeps while tracing.
struct EventMasks {
  uint32_t filterA, filterB;
  uint32_t record1, record2, control;
};
EventMasks defaultEventMasks();
// "realtime", "jni", "class" or "threadswitch" added to the masks; false for any other word.
bool addEventType(EventMasks* masks, const std::string& word);

struct AnalyzerSettings {
  int transport;         // kTransportTCP or kTransportUDP
  uint16_t targetPort;   // network byte order
  uint16_t hostPort;     // network byte order
  uint32_t hostAddress;  // IPv4, network byte order
  bool hostGiven;
  bool connectAtStartup;
  bool traceAtStartup;
  bool priorityGiven;
  uint32_t priority;
  uint32_t bufferSize;   // bs
  uint32_t recordArea;   // bs - 72
  uint32_t threshold;    // bt
  uint32_t memorySize;   // ms
  int bufferMode;        // kNetworkMode or kMemoryMode
  bool eventTypesGiven;
  EventMasks masks;
};
AnalyzerSettings defaultAnalyzerSettings();

// Where the option parser's messages go: the VM console, or a text the tests read.
struct MessageSink {
  const AgentServices* services;  // used for host lookups, and for printing when text is NULL
  std::string* text;
};
void sinkPrintf(const MessageSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The help text, line by line.
void printAnalyzerHelp(const MessageSink& sink);

// Parses the option text ("NULL": no options) into settings that start at their defaults.
// False, with the reason printed, when the option list is invalid.
bool parseAnalyzerOptions(const char* text, AnalyzerSettings* settings, const MessageSink& sink);
