// Monitor dumps: owners, entry counts, the entering and waiting threads of Java and raw
// monitors with the threads' statuses; a dump larger than the first buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "dump_fixture.h"

namespace {

TEST_F(Dumps, MonitorDumpShowsOwnersEntryCountsAndBothThreadLists) {
  JVMPI_RawMonitor raw = jvmpi->RawMonitorCreate(const_cast<char*>("ignored"));
  jvmpi->RawMonitorEnter(raw);
  jvmpi->RawMonitorEnter(raw);
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr), JVMPI_SUCCESS);
  jvmpi->RawMonitorExit(raw);
  jvmpi->RawMonitorExit(raw);
  jvmpi->RawMonitorDestroy(raw);
  ASSERT_EQ(dumps.size(), 1u);
  std::string error;
  std::vector<MonitorRecord> all = decodeMonitors(dumps[0].bytes, &error);
  ASSERT_EQ(error, "");
  const MonitorRecord *p = nullptr, *q = nullptr, *mine = nullptr;
  for (const MonitorRecord& m : all) {
    if (m.tag == JVMPI_MONITOR_JAVA && m.object == named("p")) p = &m;
    if (m.tag == JVMPI_MONITOR_JAVA && m.object == named("q")) q = &m;
    if (m.tag == JVMPI_MONITOR_RAW && m.handle == static_cast<void*>(raw)) mine = &m;
  }
  ASSERT_TRUE(p && q && mine);
  EXPECT_EQ(p->owner, thread("Worker"));
  EXPECT_EQ(p->entries, 2u);
  EXPECT_EQ(p->entering, std::vector<void*>{thread("Blocked")});
  EXPECT_TRUE(p->waiting.empty());
  EXPECT_EQ(q->owner, nullptr);
  EXPECT_EQ(q->entries, 0u);
  EXPECT_TRUE(q->entering.empty());
  EXPECT_EQ(q->waiting, std::vector<void*>{thread("Waiter")});
  EXPECT_EQ(mine->name, nullptr);  // raw monitors made through JVMPI have no name
  EXPECT_EQ(mine->owner, vm->mainThread);
  EXPECT_EQ(mine->entries, 2u);

  // Statuses follow the traces' thread order.
  ASSERT_EQ(dumps[0].status.size(), dumps[0].traces.size());
  for (size_t i = 0; i < dumps[0].traces.size(); i++) {
    auto* t = reinterpret_cast<K5VMThread*>(dumps[0].traces[i].env);
    jint expected = t == thread("Blocked")  ? JVMPI_THREAD_MONITOR_WAIT
                    : t == thread("Waiter") ? JVMPI_THREAD_CONDVAR_WAIT
                                            : JVMPI_THREAD_RUNNABLE;
    EXPECT_EQ(dumps[0].status[i], expected) << i;
  }
}

// Allocations of the dump writers, seen through the VM's memory service.
std::vector<uintptr_t> dumpAllocations;
void* (*vmAllocate)(K5PortLibrary*, uintptr_t, const char*) = nullptr;
void* countingAllocate(K5PortLibrary* port, uintptr_t size, const char* site) {
  if (site && strcmp(site, "jvmpidump") == 0) dumpAllocations.push_back(size);
  return vmAllocate(port, size, site);
}

TEST_F(Dumps, MonitorDumpLargerThan1024BytesIsWrittenAgainOnceWithRoomToSpare) {
  std::vector<JVMPI_RawMonitor> extra;
  for (int i = 0; i < 40; i++) extra.push_back(jvmpi->RawMonitorCreate(nullptr));
  vmAllocate = vm->portLibrary->mem_allocate_memory;
  vm->portLibrary->mem_allocate_memory = countingAllocate;
  dumpAllocations.clear();
  jint result = jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
  vm->portLibrary->mem_allocate_memory = vmAllocate;
  for (JVMPI_RawMonitor m : extra) jvmpi->RawMonitorDestroy(m);
  ASSERT_EQ(result, JVMPI_SUCCESS);
  ASSERT_EQ(dumps.size(), 1u);
  size_t size = dumps[0].bytes.size();
  ASSERT_GT(size, 1024u);
  std::string error;
  std::vector<MonitorRecord> all = decodeMonitors(dumps[0].bytes, &error);
  EXPECT_EQ(error, "");
  EXPECT_GE(all.size(), 40u);
  // Traces (the list, one frames array per thread), the status words, then the two buffers.
  std::vector<uintptr_t> buffers;
  for (uintptr_t s : dumpAllocations)
    if (s == 1024 || s == size + 256) buffers.push_back(s);
  EXPECT_EQ(buffers, (std::vector<uintptr_t>{1024, size + 256}));
}

}  // namespace
