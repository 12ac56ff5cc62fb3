// The shared element pool and keyed set.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "agent_pool.h"

namespace {

// Records the first int of each element and answers true, so the walk visits every live element.
bool collect(void* element, void* userData) {
  static_cast<std::vector<int>*>(userData)->push_back(*static_cast<int*>(element));
  return true;
}

TEST(ElementPool, ReusesReleasedSlotsAndWalksLiveElementsInOrder) {
  ElementPool pool;
  // With 48-byte elements and three per chunk, seven elements need three chunks: 3 + 3 + 1.
  ASSERT_TRUE(poolInit(&pool, 48, 3, agentDefaultAllocator()));
  std::vector<int*> elements;
  for (int i = 1; i <= 7; i++) {  // three chunks
    auto* element = static_cast<int*>(poolNewElement(&pool));
    ASSERT_NE(element, nullptr);
    // element[11] is the last int of the 48 bytes. Setting it to 0x55 lets the reuse check at 349
    // see that the whole element is cleared again.
    EXPECT_EQ(element[11], 0) << "elements start zero-filled";
    *element = i;
    element[11] = 0x55;
    elements.push_back(element);
  }
  // Elements 1, 4 and 7 are removed, leaving 7's slot at the head of the free list.
  poolRemoveElement(&pool, elements[0]);
  poolRemoveElement(&pool, elements[3]);
  poolRemoveElement(&pool, elements[6]);
  auto* reused = static_cast<int*>(poolNewElement(&pool));
  EXPECT_EQ(reused, elements[6]) << "the last released slot is taken first";
  EXPECT_EQ(reused[11], 0);
  *reused = 8;
  std::vector<int> seen;
  poolForEach(&pool, collect, &seen);
  // The survivors keep their order, and the reused slot joins at the tail as the newest element.
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 5, 6, 8}));
  EXPECT_EQ(poolCount(&pool), 5u);
  poolFree(&pool);
  EXPECT_EQ(poolCount(&pool), 0u);
  EXPECT_EQ(poolNewElement(&pool) != nullptr, true) << "a freed pool can be used again";
  poolFree(&pool);
}

TEST(ElementPool, RefusesZeroSizesAndReportsExhaustedMemory) {
  ElementPool pool;
  EXPECT_FALSE(poolInit(&pool, 0, 4, agentDefaultAllocator()));
  EXPECT_EQ(poolNewElement(&pool), nullptr);
  // poolInit checks only that the functions exist, so it accepts an allocator whose every
  // allocation fails.
  AgentAllocator none{[](void*, size_t) -> void* { return nullptr; }, [](void*, void*) {}, nullptr};
  ASSERT_TRUE(poolInit(&pool, 8, 4, none));
  EXPECT_EQ(poolNewElement(&pool), nullptr);
  EXPECT_EQ(poolCount(&pool), 0u);
}

TEST(KeyedSet, AgreesWithAMapThroughGrowthAndRemovals) {
  KeyedSet set;
  keyedSetInit(&set, agentDefaultAllocator());
  std::map<uintptr_t, uintptr_t> model;
  std::mt19937 random(7);
  for (int i = 0; i < 20000; i++) {
    // Keys run from 16 to 48000 in steps of 16, and 0 never occurs.
    uintptr_t key = (random() % 3000 + 1) * 16;  // aligned like addresses
    // About one step in three removes a key, so tombstones, their reuse and growth all get
    // exercised against the map.
    if (random() % 3 == 0) {
      EXPECT_EQ(keyedSetRemove(&set, key), model.erase(key) == 1);
    } else {
      ASSERT_TRUE(keyedSetPut(&set, key, reinterpret_cast<void*>(key + 1)));
      model[key] = key + 1;
    }
  }
  EXPECT_EQ(keyedSetCount(&set), model.size());
  // Every possible key is checked, absent ones as well as present ones.
  for (uintptr_t key = 16; key <= 3000 * 16; key += 16) {
    void* value = nullptr;
    bool present = keyedSetGet(&set, key, &value);
    ASSERT_EQ(present, model.count(key) == 1) << key;
    if (present) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(value), model[key]);
    }
  }
  EXPECT_FALSE(keyedSetPut(&set, 0, nullptr)) << "0 marks empty slots";
  keyedSetFree(&set);
  // After keyedSetFree the capacity is 0, so a lookup answers false without touching the released
  // arrays.
  EXPECT_FALSE(keyedSetGet(&set, 16, nullptr));
}

}  // namespace
