// The sampling profiler's tables: chained hash tables whose elements come from blocks of
// fixed-size elements (allocated through the VM's services, recycled through a free list and
// never given back before shut-down), and the packed string table that interns every name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "agent_services.h"

namespace qt {

// The first word of every table element: the next element of its bucket chain (or of the
// free list).
struct Element {
  Element* next;
};

struct Pool {
  const AgentServices* services = nullptr;
  size_t elementSize = 0;
  size_t perBlock = 0;
  void* blocks = nullptr;       // first word of a block: the next block
  Element* freeList = nullptr;
  size_t allocatedBytes = 0;
};

bool poolInit(Pool* pool, const AgentServices* services, size_t elementSize, size_t perBlock);
// A zero-filled element, or NULL when memory is short.
void* poolTake(Pool* pool);
void poolGive(Pool* pool, void* element);
void poolRelease(Pool* pool);

struct Table {
  Element** buckets = nullptr;
  uint32_t bucketCount = 0;
  Pool pool;
  uint32_t count = 0;
  uint32_t usedBuckets = 0;
  uint32_t longestChain = 0;  // longest chain searched
  size_t bucketBytes = 0;
};

bool tableInit(Table* table, const AgentServices* services, uint32_t buckets, size_t elementSize, size_t perBlock);
void tableRelease(Table* table);
size_t tableBytes(const Table* table);
// Puts an element at the front of its bucket's chain.
void tableInsert(Table* table, uint32_t bucket, Element* element);
// Takes an element out of its bucket's chain (it goes back to the pool with poolGive).
bool tableUnlink(Table* table, uint32_t bucket, Element* element);
// Notes the length of a chain just searched.
void tableSearched(Table* table, uint32_t length);

// Bucket indices.
uint32_t hashPointer(uintptr_t key, uint32_t buckets);
uint32_t hashTriple(uintptr_t p, uintptr_t a, uintptr_t b, uint32_t buckets);
uint32_t hashText(const char* text, size_t length, uint32_t buckets);

// Interned texts, packed into blocks of 16384 bytes (a longer text gets a block of its own).
struct StringEntry {
  StringEntry* next;
  uint32_t length;
  char text[1];  // NUL-terminated
};
struct StringTable {
  const AgentServices* services = nullptr;
  StringEntry** buckets = nullptr;
  uint32_t bucketCount = 0;
  void* blocks = nullptr;
  char* cursor = nullptr;
  size_t left = 0;
  uint32_t count = 0;
  uint32_t usedBuckets = 0;
  uint32_t longestChain = 0;
  size_t allocatedBytes = 0;
};
constexpr size_t kStringBlockSize = 16384;

bool stringsInit(StringTable* strings, const AgentServices* services, uint32_t buckets);
void stringsRelease(StringTable* strings);
// The one copy of the text, NULL when memory is short.
const char* intern(StringTable* strings, const char* text, size_t length);
const char* intern(StringTable* strings, const char* text);

}  // namespace qt
