// Element pools, chained hash tables and the string table of the sampling profiler.
#include "qt_tables.h"

#include <string.h>

namespace qt {

namespace {
// Rounds a size up to a multiple of 8 (13 becomes 16, 16 stays 16); the mask works only because
// kAlign is a power of two.
constexpr size_t kAlign = 8;
size_t aligned(size_t size) { return (size + kAlign - 1) & ~(kAlign - 1); }

// A block of the given size put at the front of a chain of blocks (its first word links
// them); null when memory is short.
uint8_t* chainNewBlock(const AgentServices* services, void** chain, size_t size) {
  // The caller must size the block to leave room for the link word at its start, since that word
  // is overwritten with the old chain head.
  auto* block = static_cast<uint8_t*>(services->memAlloc(services->context, size));
  if (!block) return nullptr;
  *reinterpret_cast<void**>(block) = *chain;
  *chain = block;
  return block;
}

// Reads each block's link before freeing it, and leaves the chain empty so it can be released
// again.
void releaseBlockChain(const AgentServices* services, void** chain) {
  while (*chain) {
    void* next = *static_cast<void**>(*chain);
    services->memFree(services->context, *chain);
    *chain = next;
  }
}
}  // namespace

// Each element must hold at least the free-list link, so a 4-byte element becomes 8 on a 64-bit
// build and a 12-byte one becomes 16; nothing is allocated here, so this always succeeds.
bool poolInit(Pool* pool, const AgentServices* services, size_t elementSize, size_t perBlock) {
  *pool = Pool{};
  pool->services = services;
  pool->elementSize = aligned(elementSize < sizeof(Element) ? sizeof(Element) : elementSize);
  pool->perBlock = perBlock;
  return true;
}

void* poolTake(Pool* pool) {
  if (!pool->freeList) {
    // The header is the aligned link word, so elements start 8-aligned; with 24-byte elements and
    // 100 per block a block takes 8 + 2400 = 2408 bytes.
    size_t header = aligned(sizeof(void*));
    size_t size = header + pool->elementSize * pool->perBlock;
    uint8_t* block = chainNewBlock(pool->services, &pool->blocks, size);
    if (!block) return nullptr;
    pool->allocatedBytes += size;
    // Thread the new elements onto the free list, first element first.
    for (size_t i = pool->perBlock; i-- > 0;) {
      auto* element = reinterpret_cast<Element*>(block + header + i * pool->elementSize);
      element->next = pool->freeList;
      pool->freeList = element;
    }
  }
  Element* element = pool->freeList;
  pool->freeList = element->next;
  // The clear also wipes the free-list link, so callers get a fully zeroed element.
  memset(element, 0, pool->elementSize);
  return element;
}

// A given-back element keeps its memory in its block until poolRelease; a null element is ignored.
void poolGive(Pool* pool, void* element) {
  if (!element) return;
  auto* e = static_cast<Element*>(element);
  e->next = pool->freeList;
  pool->freeList = e;
}

// Every element taken from this pool is invalid afterwards, whether it was given back or not.
void poolRelease(Pool* pool) {
  releaseBlockChain(pool->services, &pool->blocks);
  pool->freeList = nullptr;
  pool->allocatedBytes = 0;
}

// The bucket count must be nonzero because every hash takes a remainder by it; the pool is set up
// first so tableRelease can reach the services even when the bucket array could not be allocated.
bool tableInit(Table* table, const AgentServices* services, uint32_t buckets, size_t elementSize, size_t perBlock) {
  *table = Table{};
  poolInit(&table->pool, services, elementSize, perBlock);
  table->bucketBytes = sizeof(Element*) * buckets;
  table->buckets = static_cast<Element**>(services->memAlloc(services->context, table->bucketBytes));
  if (!table->buckets) return false;
  memset(table->buckets, 0, table->bucketBytes);
  table->bucketCount = buckets;
  return true;
}

void tableRelease(Table* table) {
  if (table->buckets) table->pool.services->memFree(table->pool.services->context, table->buckets);
  table->buckets = nullptr;
  poolRelease(&table->pool);
}

// Counts the bucket array plus every pool block, including elements sitting on the free list.
size_t tableBytes(const Table* table) { return table->bucketBytes + table->pool.allocatedBytes; }

// No duplicate check: the caller looks up first and chooses the bucket with one of the hash
// functions below; usedBuckets counts non-empty chains.
void tableInsert(Table* table, uint32_t bucket, Element* element) {
  if (!table->buckets[bucket]) table->usedBuckets++;
  element->next = table->buckets[bucket];
  table->buckets[bucket] = element;
  table->count++;
}

// Walking by the address of each link unlinks a head and a middle element the same way; an element
// not in this bucket leaves the counts untouched and yields false.
bool tableUnlink(Table* table, uint32_t bucket, Element* element) {
  for (Element** link = &table->buckets[bucket]; *link; link = &(*link)->next) {
    if (*link != element) continue;
    *link = element->next;
    element->next = nullptr;
    table->count--;
    if (!table->buckets[bucket]) table->usedBuckets--;
    return true;
  }
  return false;
}

void tableSearched(Table* table, uint32_t length) {
  if (length > table->longestChain) table->longestChain = length;
}

// Drops the low 3 bits that aligned pointers share and folds in the bits from 16 up: key 0x10008
// over 64 buckets gives 0x2001 ^ 0x1 = 0x2000, bucket 0.
uint32_t hashPointer(uintptr_t key, uint32_t buckets) { return static_cast<uint32_t>(((key >> 3) ^ (key >> 16)) % buckets); }

uint32_t hashTriple(uintptr_t p, uintptr_t a, uintptr_t b, uint32_t buckets) {
  // a and b enter only as a ^ b, so (p, a, b) and (p, b, a) land in the same bucket.
  return static_cast<uint32_t>(((p >> 3) ^ (p >> 16) ^ ((a ^ b) << 8)) % buckets);
}

uint32_t hashText(const char* text, size_t length, uint32_t buckets) {
  uint32_t h = 0;
  // Each byte shifts the earlier ones left by one, so a byte stops mattering 32 bytes later; "ab"
  // over 7 buckets gives 98 ^ 194 = 160, bucket 6.
  for (size_t i = 0; i < length; i++) h = static_cast<uint8_t>(text[i]) ^ (h << 1);
  return h % buckets;
}

bool stringsInit(StringTable* strings, const AgentServices* services, uint32_t buckets) {
  *strings = StringTable{};
  strings->services = services;
  size_t bytes = sizeof(StringEntry*) * buckets;
  strings->buckets = static_cast<StringEntry**>(services->memAlloc(services->context, bytes));
  if (!strings->buckets) return false;
  memset(strings->buckets, 0, bytes);
  strings->bucketCount = buckets;
  // The bucket array counts toward the table's memory from the start.
  strings->allocatedBytes = bytes;
  return true;
}

// Every pointer intern returned is dangling afterwards.
void stringsRelease(StringTable* strings) {
  releaseBlockChain(strings->services, &strings->blocks);
  if (strings->buckets) strings->services->memFree(strings->services->context, strings->buckets);
  strings->buckets = nullptr;
  strings->allocatedBytes = 0;
}

// Compares by stored length and then bytes, so the input need not be NUL-terminated and may hold
// NULs.
const char* intern(StringTable* strings, const char* text, size_t length) {
  uint32_t bucket = hashText(text, length, strings->bucketCount);
  uint32_t searched = 0;
  for (StringEntry* entry = strings->buckets[bucket]; entry; entry = entry->next) {
    searched++;
    if (entry->length == length && memcmp(entry->text, text, length) == 0) {
      if (searched > strings->longestChain) strings->longestChain = searched;
      return entry->text;
    }
  }
  if (searched > strings->longestChain) strings->longestChain = searched;
  // Header plus text plus its NUL, rounded to 8; with text at offset 12, as on a 64-bit build, a
  // 5-byte text needs 18, rounded to 24.
  size_t need = aligned(offsetof(StringEntry, text) + length + 1);
  if (need > strings->left) {
    size_t header = aligned(sizeof(void*));
    // Whatever is left in the current block is abandoned; a text longer than a block gets a block
    // sized exactly to it.
    size_t size = header + (need > kStringBlockSize ? need : kStringBlockSize);
    auto* block = reinterpret_cast<char*>(chainNewBlock(strings->services, &strings->blocks, size));
    // On failure the table is unchanged and the caller gets null.
    if (!block) return nullptr;
    strings->allocatedBytes += size;
    strings->cursor = block + header;
    strings->left = size - header;
  }
  auto* entry = reinterpret_cast<StringEntry*>(strings->cursor);
  strings->cursor += need;
  strings->left -= need;
  entry->length = static_cast<uint32_t>(length);
  memcpy(entry->text, text, length);
  entry->text[length] = 0;
  if (!strings->buckets[bucket]) strings->usedBuckets++;
  entry->next = strings->buckets[bucket];
  strings->buckets[bucket] = entry;
  strings->count++;
  return entry->text;
}

const char* intern(StringTable* strings, const char* text) { return intern(strings, text, strlen(text)); }

}  // namespace qt
