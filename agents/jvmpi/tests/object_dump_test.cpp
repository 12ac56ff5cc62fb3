// Object dumps: one record of the object asked for, or none for no object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump_fixture.h"

namespace {

// Each case asks for a dump of one object and checks two things: every decoded record refers to
// that object, and the record tags match. A locked object also produces a monitor-root record
// ahead of its instance record.
TEST_F(Dumps, ObjectDumpsOneRecordOfTheObject) {
  struct Case {
    const char* what;
    void* object;
    std::vector<uint8_t> tags;
  } cases[] = {
      {"class object", classObject("app/Point"), {JVMPI_GC_CLASS_DUMP}},
      {"locked object", named("p"), {JVMPI_GC_ROOT_MONITOR_USED, JVMPI_GC_INSTANCE_DUMP}},
      {"plain object", named("e"), {JVMPI_GC_INSTANCE_DUMP}},
      {"array", named("ints"), {JVMPI_GC_PRIM_ARRAY_DUMP}},
  };
  for (const Case& c : cases) {
    // Cleared per case so that dumps[0] is always this case's dump.
    dumps.clear();
    ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, c.object), JVMPI_SUCCESS) << c.what;
    ASSERT_EQ(dumps.size(), 1u) << c.what;
    std::string error;
    std::vector<Record> all = decodeHeap(dumps[0].bytes, 2, &error);
    EXPECT_EQ(error, "") << c.what;
    std::vector<uint8_t> tags;
    for (const Record& r : all) {
      tags.push_back(r.tag);
      EXPECT_EQ(r.object, c.object) << c.what;
    }
    EXPECT_EQ(tags, c.tags) << c.what;
  }
  // After the loop, dumps still holds the last case, the int array. Its first record is therefore
  // the array dump, and values has one entry per element.
  const Record* ints = nullptr;
  std::string error;
  std::vector<Record> last = decodeHeap(dumps[0].bytes, 2, &error);
  ints = &last[0];
  EXPECT_EQ(ints->values, (std::vector<uint64_t>{0, 0xFFFFFFFEu, 0}));

  dumps.clear();
  // With no object, the request still succeeds, but the event carries null data and no bytes.
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, nullptr), JVMPI_SUCCESS);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(dumps[0].nullData);
  EXPECT_TRUE(dumps[0].bytes.empty());
}

}  // namespace
