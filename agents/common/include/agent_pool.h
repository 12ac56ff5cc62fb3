// The agents' small shared utility: an element pool (fixed-size elements taken from chunks,
// reused through a free list, walked in the order they were taken) and a keyed set (an
// open-addressing hash set of word keys with one value word each). Memory comes from an
// allocator the caller names, so an agent can use the VM's memory service.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct AgentAllocator {
  void* (*allocate)(void* context, size_t bytes);  // NULL when out of memory
  void (*release)(void* context, void* memory);
  void* context;
};
// malloc and free.
AgentAllocator agentDefaultAllocator();

struct PoolChunk;
struct ElementPool {
  AgentAllocator allocator;
  size_t elementSize;    // bytes the caller asked for
  size_t slotSize;       // element and its link, aligned
  size_t perChunk;       // elements per chunk
  PoolChunk* chunks;     // newest first
  void* freeList;        // released slots
  struct PoolSlot* first;  // live elements, oldest first
  struct PoolSlot* last;
  size_t count;          // live elements
};

// Prepares an empty pool; false when the sizes are unusable (0).
bool poolInit(ElementPool* pool, size_t elementSize, size_t perChunk, AgentAllocator allocator);
// A zero-filled element, NULL when memory runs out.
void* poolNewElement(ElementPool* pool);
// Gives an element back; it must come from this pool.
void poolRemoveElement(ElementPool* pool, void* element);
// Calls function for every live element, oldest first; stops when it answers false.
void poolForEach(ElementPool* pool, bool (*function)(void* element, void* userData), void* userData);
size_t poolCount(const ElementPool* pool);
// Releases every chunk; the pool is empty and may be initialised again.
void poolFree(ElementPool* pool);

struct KeyedSet {
  AgentAllocator allocator;
  uintptr_t* keys;  // 0: empty slot (key 0 cannot be stored)
  void** values;
  size_t capacity;  // a power of two, or 0
  size_t count;
  size_t tombstones;
};

void keyedSetInit(KeyedSet* set, AgentAllocator allocator);
// Adds or replaces a key's value; false when the key is 0 or memory runs out.
bool keyedSetPut(KeyedSet* set, uintptr_t key, void* value);
// The key's value through *value (may be NULL); false when absent.
bool keyedSetGet(const KeyedSet* set, uintptr_t key, void** value);
bool keyedSetRemove(KeyedSet* set, uintptr_t key);
size_t keyedSetCount(const KeyedSet* set);
void keyedSetFree(KeyedSet* set);
