// Element pool and keyed set shared by the agents.
#include "agent_pool.h"

#include <stdlib.h>
#include <string.h>

namespace {

void* mallocAllocate(void*, size_t bytes) { return malloc(bytes); }
void mallocRelease(void*, void* memory) { free(memory); }

// Keys are hashed with a 64-bit mix so that aligned addresses spread.
size_t hashKey(uintptr_t key) {
  // The shifts fold high bits into the low bits that the capacity mask keeps, so keys that differ
  // only above their zero low bits (such as 16-byte-aligned addresses) still land in different
  // slots.
  uint64_t x = static_cast<uint64_t>(key);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<size_t>(x);
}

// All ones marks a removed slot, so this key, like 0, cannot be stored. Lookups probe past it and
// stop only at 0.
const uintptr_t kTombstone = ~static_cast<uintptr_t>(0);

}  // namespace

// Header in front of each element. When the slot is taken, next and previous link it into the live
// list. When it is released, next links it into the free list.
struct PoolSlot {
  PoolSlot* next;  // live list, or the free list
  PoolSlot* previous;
  // the element follows, aligned to 16
};

struct PoolChunk {
  PoolChunk* next;
};

// Rounded up to 16, so with 8-byte pointers the header is 16 bytes and each element starts 16
// bytes after its slot.
static const size_t kSlotHeader = (sizeof(PoolSlot) + 15) & ~static_cast<size_t>(15);
static const size_t kChunkHeader = (sizeof(PoolChunk) + 15) & ~static_cast<size_t>(15);

AgentAllocator agentDefaultAllocator() { return AgentAllocator{mallocAllocate, mallocRelease, nullptr}; }

// The pool is zeroed before checking, so a refused pool keeps slotSize 0 and poolNewElement
// answers NULL for it.
bool poolInit(ElementPool* pool, size_t elementSize, size_t perChunk, AgentAllocator allocator) {
  memset(pool, 0, sizeof *pool);
  if (elementSize == 0 || perChunk == 0 || !allocator.allocate || !allocator.release) return false;
  pool->allocator = allocator;
  pool->elementSize = elementSize;
  // For example, a 48-byte element gives 16 + 48 = 64 bytes, and an 8-byte one gives 16 + 16 = 32,
  // so every slot offset in a chunk stays a multiple of 16.
  pool->slotSize = kSlotHeader + ((elementSize + 15) & ~static_cast<size_t>(15));
  pool->perChunk = perChunk;
  return true;
}

void* poolNewElement(ElementPool* pool) {
  if (pool->slotSize == 0) return nullptr;
  // A chunk is allocated only when no released slot is left. Chunks are given back only by
  // poolFree.
  if (!pool->freeList) {
    auto* chunk = static_cast<PoolChunk*>(
        pool->allocator.allocate(pool->allocator.context, kChunkHeader + pool->slotSize * pool->perChunk));
    if (!chunk) return nullptr;
    chunk->next = pool->chunks;
    pool->chunks = chunk;
    uint8_t* base = reinterpret_cast<uint8_t*>(chunk) + kChunkHeader;
    // Slots are pushed from the last one down, so the free list hands them out in address order,
    // slot 0 first.
    for (size_t i = pool->perChunk; i-- > 0;) {
      auto* slot = reinterpret_cast<PoolSlot*>(base + i * pool->slotSize);
      slot->next = static_cast<PoolSlot*>(pool->freeList);
      pool->freeList = slot;
    }
  }
  auto* slot = static_cast<PoolSlot*>(pool->freeList);
  // The slot is popped from the free list and appended to the live list's tail, so walks follow
  // the order elements were taken.
  pool->freeList = slot->next;
  slot->next = nullptr;
  slot->previous = pool->last;
  if (pool->last)
    pool->last->next = slot;
  else
    pool->first = slot;
  pool->last = slot;
  pool->count++;
  void* element = reinterpret_cast<uint8_t*>(slot) + kSlotHeader;
  // A reused slot still holds its old element bytes, because release writes only the header, so
  // this clears them. Padding past elementSize is not cleared.
  memset(element, 0, pool->elementSize);
  return element;
}

// The element must be live in this pool. NULL is ignored.
void poolRemoveElement(ElementPool* pool, void* element) {
  if (!element) return;
  auto* slot = reinterpret_cast<PoolSlot*>(static_cast<uint8_t*>(element) - kSlotHeader);
  // The slot is unlinked from the live list, and first or last moves when it sits at an end.
  if (slot->previous)
    slot->previous->next = slot->next;
  else
    pool->first = slot->next;
  if (slot->next)
    slot->next->previous = slot->previous;
  else
    pool->last = slot->previous;
  slot->previous = nullptr;
  // It goes onto the head of the free list, so the next poolNewElement takes the most recently
  // released slot.
  slot->next = static_cast<PoolSlot*>(pool->freeList);
  pool->freeList = slot;
  pool->count--;
}

void poolForEach(ElementPool* pool, bool (*function)(void* element, void* userData), void* userData) {
  for (PoolSlot* slot = pool->first; slot;) {
    // Removal rewrites slot->next for the free list, so the successor is read before the call.
    PoolSlot* next = slot->next;  // the function may remove the element it is given
    if (!function(reinterpret_cast<uint8_t*>(slot) + kSlotHeader, userData)) return;
    slot = next;
  }
}

size_t poolCount(const ElementPool* pool) { return pool->count; }

// Only the chunks are released. The allocator and sizes stay, so poolNewElement works again
// without another poolInit.
void poolFree(ElementPool* pool) {
  for (PoolChunk* chunk = pool->chunks; chunk;) {
    PoolChunk* next = chunk->next;
    pool->allocator.release(pool->allocator.context, chunk);
    chunk = next;
  }
  pool->chunks = nullptr;
  pool->freeList = nullptr;
  pool->first = pool->last = nullptr;
  pool->count = 0;
}

void keyedSetInit(KeyedSet* set, AgentAllocator allocator) {
  memset(set, 0, sizeof *set);
  set->allocator = allocator;
}

static bool keyedSetGrow(KeyedSet* set) {
  // The table doubles, starting at 16. When fewer than half the slots hold live keys, it is
  // rebuilt at the same size just to drop tombstones. For example, 16 slots with 5 keys and 7
  // tombstones stay at 16.
  size_t capacity = set->capacity ? set->capacity * 2 : 16;
  if (set->count * 2 < set->capacity) capacity = set->capacity;  // only tombstones to clear
  auto* keys = static_cast<uintptr_t*>(set->allocator.allocate(set->allocator.context, capacity * sizeof(uintptr_t)));
  auto* values = static_cast<void**>(set->allocator.allocate(set->allocator.context, capacity * sizeof(void*)));
  // On failure, the old table is left untouched, so the set stays usable.
  if (!keys || !values) {
    if (keys) set->allocator.release(set->allocator.context, keys);
    if (values) set->allocator.release(set->allocator.context, values);
    return false;
  }
  // Only keys are cleared, because a value is read only where its key is live.
  memset(keys, 0, capacity * sizeof(uintptr_t));
  for (size_t i = 0; i < set->capacity; i++) {
    uintptr_t key = set->keys[i];
    // Only live keys are reinserted. The new table has no tombstones, so the first empty slot on
    // the probe path is free.
    if (key == 0 || key == kTombstone) continue;
    size_t at = hashKey(key) & (capacity - 1);
    while (keys[at]) at = (at + 1) & (capacity - 1);
    keys[at] = key;
    values[at] = set->values[i];
  }
  if (set->keys) set->allocator.release(set->allocator.context, set->keys);
  if (set->values) set->allocator.release(set->allocator.context, set->values);
  set->keys = keys;
  set->values = values;
  set->capacity = capacity;
  set->tombstones = 0;
  return true;
}

// The slot holding key, or the capacity when absent.
static size_t keyedSetFind(const KeyedSet* set, uintptr_t key) {
  // With no table, or a key that cannot be stored, the answer is the capacity, which callers read
  // as absent.
  if (set->capacity == 0 || key == 0 || key == kTombstone) return set->capacity;
  size_t at = hashKey(key) & (set->capacity - 1);
  // The probe passes tombstones and other keys and stops at the first empty slot.
  for (size_t probes = 0; probes < set->capacity; probes++) {
    if (set->keys[at] == 0) break;
    if (set->keys[at] == key) return at;
    at = (at + 1) & (set->capacity - 1);
  }
  return set->capacity;
}

bool keyedSetPut(KeyedSet* set, uintptr_t key, void* value) {
  if (key == 0 || key == kTombstone) return false;
  size_t found = keyedSetFind(set, key);
  if (found < set->capacity) {
    set->values[found] = value;
    return true;
  }
  // The table grows before the count plus tombstones would pass three quarters. With 16 slots, the
  // 12th entry gives 12 * 4 = 48, which fits, and the 13th gives 52, which grows the table. A
  // table of capacity 0 always grows, to 16.
  if ((set->count + set->tombstones + 1) * 4 > set->capacity * 3 && !keyedSetGrow(set)) return false;
  size_t at = hashKey(key) & (set->capacity - 1);
  while (set->keys[at] != 0 && set->keys[at] != kTombstone) at = (at + 1) & (set->capacity - 1);
  if (set->keys[at] == kTombstone) set->tombstones--;
  set->keys[at] = key;
  set->values[at] = value;
  set->count++;
  return true;
}

bool keyedSetGet(const KeyedSet* set, uintptr_t key, void** value) {
  size_t found = keyedSetFind(set, key);
  if (found >= set->capacity) return false;
  if (value) *value = set->values[found];
  return true;
}

bool keyedSetRemove(KeyedSet* set, uintptr_t key) {
  size_t found = keyedSetFind(set, key);
  if (found >= set->capacity) return false;
  // The slot becomes a tombstone instead of 0, so keys placed further along the same probe path
  // are still found.
  set->keys[found] = kTombstone;
  set->values[found] = nullptr;
  set->count--;
  set->tombstones++;
  return true;
}

size_t keyedSetCount(const KeyedSet* set) { return set->count; }

void keyedSetFree(KeyedSet* set) {
  if (set->keys) set->allocator.release(set->allocator.context, set->keys);
  if (set->values) set->allocator.release(set->allocator.context, set->values);
  AgentAllocator allocator = set->allocator;
  // The set is reset with its allocator kept, so it is empty and can be filled again.
  keyedSetInit(set, allocator);
}
