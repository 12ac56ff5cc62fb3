// The filter monitor: the JVMPI raw monitor that guards the agent's filters, sets and
// printer buffer, with the thread that holds it (the exit handler must know whether it may
// flush at once).
#include <pthread.h>

#include <atomic>

#include "xt_agent.h"

namespace xt {

// The thread that holds the filter monitor and how often it entered it, both changed only by
// that thread while it holds it: the exit handler must know whether it may flush at once.
static std::atomic<uintptr_t> monitorOwner{0};
static int monitorDepth = 0;
static uintptr_t thisThread() { return static_cast<uintptr_t>(pthread_self()); }

void enterMonitor() {
  agent.jvmpi->RawMonitorEnter(agent.filterMonitor);
  if (monitorDepth++ == 0) monitorOwner.store(thisThread(), std::memory_order_relaxed);
}
void exitMonitor() {
  if (--monitorDepth == 0) monitorOwner.store(0, std::memory_order_relaxed);
  agent.jvmpi->RawMonitorExit(agent.filterMonitor);
}
// Before the filters are set up (and after a reset) there is no monitor, and no other thread.
bool haveMonitor() { return agent.filterMonitor != nullptr && agent.jvmpi != nullptr; }
bool monitorHeldHere() { return monitorOwner.load(std::memory_order_relaxed) == thisThread(); }

}  // namespace xt
