// The VM-independent core of the XML trace profiler.
#include "xt_core.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent_utf8.h"

namespace xt {

// ---- Options -------------------------------------------------------------------------------

const char* const kOptionsText =
    "Options:\n"
    "help\tDisplay this message.\n"
    "\n"
    "server=<ip>:<port>\tWrite trace to server at <ip> (IPV4 dotted quad) on port: <port>.\n"
    "file=<filename>\t\tWrite trace to <filename>.\n"
    "stderr\t\t\tWrite trace to stderr.\n"
    "quiet \t\t\tMake no I/O actions.\n"
    "\n"
    "mode={all,memory,execution}\t(default: \"all\")\n"
    "\tall: Collect both execution and memory usage information.\n"
    "\tmemory: Collect memory usage information.\n"
    "\texecution: Collect execution information.\n"
    "\n"
    "filters=<filename>\t(default: \"filters.txt\")\n"
    "\tBuild filter list from <filename>.\n"
    "filters-help\tDisplay filters usage message\n"
    "\n";

// The filters file syntax that readFilters and classIncluded put into effect: sign tokens, names
// with an optional leading or trailing '*', and the first matching filter deciding.
const char* const kFiltersText =
    "Filters\n"
    "~~~~~~~\n"
    "Filters are used to cut down on the amount of data that is collected\n"
    "by k5profile because otherwise the sheer amount of data collected\n"
    "would be unmanageable.\n"
    "\n"
    "Filters are specified in a plain text file (default of \"filters.txt\")\n"
    "specified by the \"filters=\" option. Each line of a filters file should\n"
    "contain one filter of the format:\n"
    "('+' | '-') (<name> ['*'] | '*')\n"
    "\n"
    "Where <name> is the first (n > 1) characters of the '/' separated fully\n"
    "qualified name of a class(es) or package of interest. A '+' indicates\n"
    "that information about matching classes should be collected while a '-'\n"
    "indicates that it should be ignored.  Finally, the '*' character matches\n"
    "any character 0 or more times.  Patterns are matched in the order\n"
    "that they appear in the file, with the first pattern to match taking effect.\n"
    "\n"
    "For example:\n"
    "\t+ java/lang/String\n"
    "\t+ com/zel/k5/k5profiled/test*\n"
    "\t- *\n"
    "\n"
    "This filter specification includes information about java.lang.String and\n"
    "all the classes from com.zel.k5.k5profiled.test but excludes all other classes,\n"
    "including java.lang.String(Builder|Buffer).\n";

// Answers the text after `prefix` when `piece` starts with it, else null; "file=" alone answers an
// empty string, not null, so it still counts as a file option.
static const char* afterPrefix(const char* piece, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(piece, prefix, n) == 0 ? piece + n : nullptr;
}

// Splits `copy` in place by writing NULs over its commas, so every string stored in `out` points
// into `copy`, which must outlive `out`. Later pieces overwrite earlier ones, e.g. "file=a,file=b"
// keeps "b". An empty piece, as in "" or "stderr,", is unknown and answers false.
bool parseOptions(char* copy, ProfileOptions* out) {
  char* piece = copy;
  while (piece != nullptr) {
    char* comma = std::strchr(piece, ',');
    if (comma != nullptr) *comma = '\0';
    const char* value;
    if (std::strcmp(piece, "help") == 0) {
      out->help = true;
    } else if (std::strcmp(piece, "filters-help") == 0) {
      out->filtersHelp = true;
    } else if (std::strcmp(piece, "quiet") == 0) {
      out->quiet = true;
    } else if (std::strcmp(piece, "stderr") == 0) {
      out->toStderr = true;
    } else if ((value = afterPrefix(piece, "file=")) != nullptr) {
      out->fileName = value;
    } else if ((value = afterPrefix(piece, "server=")) != nullptr) {
      // Host before the first colon, port after it; without a colon there is no port and
      // the server option does not count as an output.
      char* host = piece + std::strlen("server=");
      char* colon = std::strchr(host, ':');
      out->serverHost = host;
      out->serverPort = nullptr;
      if (colon != nullptr) {
        *colon = '\0';
        out->serverPort = colon + 1;
      }
    } else if ((value = afterPrefix(piece, "mode=")) != nullptr) {
      // Each piece only sets its own flag: "mode=memory,mode=execution" leaves no method
      // events and no memory events, and any other value leaves both as they were.
      if (std::strcmp(value, "execution") == 0) out->noMemoryEvents = true;
      if (std::strcmp(value, "memory") == 0) out->noExecutionEvents = true;
    } else if ((value = afterPrefix(piece, "filters=")) != nullptr) {
      out->filtersFile = value;
    } else {
      // An unknown piece ends parsing at once; fields set by the pieces before it stay set.
      return false;
    }
    piece = comma != nullptr ? comma + 1 : nullptr;
  }
  // Only an output choice or a help request makes the options usable: "mode=memory" or
  // "filters=f.txt" alone answers false.
  return out->help || out->filtersHelp || out->toStderr || out->quiet || out->fileName != nullptr ||
         (out->serverHost != nullptr && out->serverPort != nullptr);
}

// ---- Filters -------------------------------------------------------------------------------

static char* copyText(const char* text, size_t length) {
  // One extra byte for the terminating NUL; answers null when allocation fails.
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

// Grows the array by doubling from 8, then splits the stars off the name: "com/foo*" becomes a
// Prefix filter with needle "com/foo", "*Test" a Suffix, "*x*" a Substring with needle "x". A lone
// "*" is only leading (the end > start test stops it being trailing too) and is caught by its name
// in filterMatches. An empty name gives an Exact filter that matches only an empty class name.
bool appendFilter(FilterList* list, bool include, const char* name) {
  if (list->count == list->capacity) {
    size_t capacity = list->capacity == 0 ? 8 : list->capacity * 2;
    Filter* items = static_cast<Filter*>(std::realloc(list->items, capacity * sizeof(Filter)));
    if (items == nullptr) return false;
    list->items = items;
    list->capacity = capacity;
  }
  size_t length = std::strlen(name);
  const char* start = name;
  const char* end = name + length;
  bool leading = length > 0 && *start == '*';
  if (leading) ++start;
  bool trailing = end > start && end[-1] == '*';
  if (trailing) --end;
  Filter f;
  f.include = include;
  f.name = copyText(name, length);
  f.needle = copyText(start, static_cast<size_t>(end - start));
  // On a failed copy both strings are freed and the count is unchanged, though the array may
  // already have grown.
  if (f.name == nullptr || f.needle == nullptr) {
    std::free(f.name);
    std::free(f.needle);
    return false;
  }
  f.needleLength = static_cast<size_t>(end - start);
  f.mode = leading && trailing ? MatchMode::Substring
           : leading           ? MatchMode::Suffix
           : trailing          ? MatchMode::Prefix
                               : MatchMode::Exact;
  // The list owns the name and needle strings from here; freeFilters releases them.
  list->items[list->count++] = f;
  return true;
}

// Resets the list to empty, so it can be filled again or freed twice without harm to its counts.
void freeFilters(FilterList* list) {
  for (size_t i = 0; i < list->count; ++i) {
    std::free(list->items[i].name);
    std::free(list->items[i].needle);
  }
  std::free(list->items);
  *list = FilterList{};
}

namespace {

constexpr intptr_t kBlockSize = 2048;
// A token buffer needs kMaxToken + 1 bytes, so each of the two buffers in readFilters is one block
// long.
constexpr size_t kMaxToken = 2047;

// Buffers the ReadBlock callback one block at a time; position indexes the next unread byte of the
// first `length` bytes of block, and `ended` stops the callback being called again after the input
// has run out.
struct TokenReader {
  ReadBlock read;
  void* context;
  char block[kBlockSize];
  intptr_t length = 0;
  intptr_t position = 0;
  bool ended = false;
};

// The same six characters the C locale's isspace accepts, without depending on the locale.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next character, or -1 at the end of the input.
int nextChar(TokenReader* r) {
  if (r->position == r->length) {
    if (r->ended) return -1;
    intptr_t n = r->read(r->context, r->block, kBlockSize);
    if (n <= 0) {  // -1 marks the end; an empty read cannot make progress either
      r->ended = true;
      return -1;
    }
    r->length = n;
    r->position = 0;
  }
  // The cast keeps bytes of 0x80 and above positive, so they are never mistaken for the -1 end
  // marker.
  return static_cast<unsigned char>(r->block[r->position++]);
}

// Only valid straight after nextChar answered a character, when position is at least 1 within the
// current block.
void pushBack(TokenReader* r) { --r->position; }

// Reads a token of at most kMaxToken characters after skipping white space; a longer run of
// characters is cut and its rest starts the next token. Empty at the end of the input.
void readToken(TokenReader* r, char token[kMaxToken + 1]) {
  int c;
  do {
    c = nextChar(r);
  } while (c != -1 && isBlank(static_cast<char>(c)));
  size_t n = 0;
  while (c != -1 && !isBlank(static_cast<char>(c))) {
    // At 2047 characters the character just read is pushed back, so a 3000-character run becomes
    // tokens of 2047 and 953 characters.
    if (n == kMaxToken) {
      pushBack(r);
      break;
    }
    token[n++] = static_cast<char>(c);
    c = nextChar(r);
  }
  // At the end of input the token is empty, which readFilters takes as neither sign.
  token[n] = '\0';
}

}  // namespace

// Reads sign and name tokens in pairs, e.g. "+ a - b" appends two filters. Reading stops without
// error at the first token that is not exactly "+" or "-", including "+a" written as one token and
// the empty token at the end; false means only an allocation failed. Filters appended before a
// failure stay in the list.
bool readFilters(FilterList* list, ReadBlock read, void* context) {
  // The reader holds a 2 KB block, so it lives on the heap; nothrow turns an allocation failure
  // into a false result.
  TokenReader* reader = new (std::nothrow) TokenReader{read, context, {}, 0, 0, false};
  // One allocation holds both token buffers: the sign in the first half and the name from its
  // middle.
  char* sign = static_cast<char*>(std::malloc(2 * (kMaxToken + 1)));
  if (reader == nullptr || sign == nullptr) {
    delete reader;
    std::free(sign);
    return false;
  }
  char* name = sign + kMaxToken + 1;
  bool ok = true;
  for (;;) {
    readToken(reader, sign);
    bool include = std::strcmp(sign, "+") == 0;
    if (!include && std::strcmp(sign, "-") != 0) break;
    readToken(reader, name);
    if (!appendFilter(list, include, name)) {
      ok = false;
      break;
    }
  }
  delete reader;
  std::free(sign);
  return ok;
}

// `length` is strlen(className). Suffix compares the needle with the last needleLength bytes, so
// "*Test" matches "a/BTest"; Substring searches the whole NUL-terminated name with strstr.
static bool filterMatches(const Filter& f, const char* className, size_t length) {
  if (std::strcmp(f.name, "*") == 0) return true;
  switch (f.mode) {
    case MatchMode::Exact:
      return length == f.needleLength && std::memcmp(className, f.needle, length) == 0;
    case MatchMode::Suffix:
      return length >= f.needleLength &&
             std::memcmp(className + length - f.needleLength, f.needle, f.needleLength) == 0;
    case MatchMode::Prefix:
      return length >= f.needleLength && std::memcmp(className, f.needle, f.needleLength) == 0;
    case MatchMode::Substring:
      return f.needleLength == 0 || std::strstr(className, f.needle) != nullptr;
  }
  return false;
}

// The first matching filter decides and no match means included. With "+ java/lang/String" and "-
// *", "java/lang/StringBuilder" fails the Exact length test and then matches "*", so it is
// excluded.
bool classIncluded(const FilterList& list, const char* className) {
  if (className == nullptr) className = "";
  size_t length = std::strlen(className);
  for (size_t i = 0; i < list.count; ++i) {
    if (filterMatches(list.items[i], className, length)) return list.items[i].include;
  }
  return true;
}

// ---- Identifier sets -----------------------------------------------------------------------

static constexpr uintptr_t kTombstone = ~static_cast<uintptr_t>(0);

// Multiplicative hash; masking with capacity - 1 needs a power-of-two capacity, which idSetGrow
// keeps (64, then doublings).
static size_t slotOf(uintptr_t id, size_t capacity) {
  uint64_t h = static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 17) & (capacity - 1);
}

// Doubles from 64, but when fewer than half the slots hold live ids it rehashes at the same size
// only to drop tombstones: capacity 64, used 20, filled 48 keeps 64 and resets filled to 20. On
// allocation failure the set is unchanged.
static bool idSetGrow(IdSet* set) {
  size_t capacity = set->capacity == 0 ? 64 : set->capacity * 2;
  if (set->used * 2 < set->capacity) capacity = set->capacity;  // mostly tombstones: rehash only
  uintptr_t* slots = static_cast<uintptr_t*>(std::calloc(capacity, sizeof(uintptr_t)));
  if (slots == nullptr) return false;
  for (size_t i = 0; i < set->capacity; ++i) {
    uintptr_t id = set->slots[i];
    // Empty slots and tombstones are not carried over, so after the rehash `filled` equals `used`.
    if (id == 0 || id == kTombstone) continue;
    size_t s = slotOf(id, capacity);
    while (slots[s] != 0) s = (s + 1) & (capacity - 1);
    slots[s] = id;
  }
  std::free(set->slots);
  set->slots = slots;
  set->capacity = capacity;
  set->filled = set->used;
  return true;
}

// Probes linearly until it finds the id or an empty slot, walking past tombstones; the load limit
// in idSetAdd keeps at least one empty slot, so the loop ends. 0 and the tombstone value are never
// members.
bool idSetContains(const IdSet& set, uintptr_t id) {
  if (id == 0 || id == kTombstone || set.capacity == 0) return false;
  for (size_t s = slotOf(id, set.capacity);; s = (s + 1) & (set.capacity - 1)) {
    if (set.slots[s] == id) return true;
    if (set.slots[s] == 0) return false;
  }
}

bool idSetAdd(IdSet* set, uintptr_t id) {
  if (id == 0) return true;
  if (id == kTombstone) return true;  // not an object address; never stored
  if (idSetContains(*set, id)) return true;
  // `filled` counts tombstones too, since they lengthen probe chains. With capacity 64, adding at
  // filled 48 grows (49 * 4 = 196 > 192) while filled 47 does not; an empty set always grows to 64
  // first.
  if ((set->filled + 1) * 4 > set->capacity * 3 && !idSetGrow(set)) return false;
  size_t s = slotOf(id, set->capacity);
  while (set->slots[s] != 0 && set->slots[s] != kTombstone) s = (s + 1) & (set->capacity - 1);
  // Reusing a tombstone leaves `filled` as it is; only a fresh slot raises it.
  if (set->slots[s] == 0) ++set->filled;
  set->slots[s] = id;
  ++set->used;
  return true;
}

// Marks the slot as a tombstone rather than emptying it, so later ids whose probe chains pass
// through it are still found; `used` drops, `filled` does not.
bool idSetRemove(IdSet* set, uintptr_t id) {
  if (id == 0 || id == kTombstone || set->capacity == 0) return false;
  for (size_t s = slotOf(id, set->capacity);; s = (s + 1) & (set->capacity - 1)) {
    if (set->slots[s] == id) {
      set->slots[s] = kTombstone;
      --set->used;
      return true;
    }
    if (set->slots[s] == 0) return false;
  }
}

void idSetFree(IdSet* set) {
  std::free(set->slots);
  *set = IdSet{};
}

// ---- Time text -----------------------------------------------------------------------------

// Two decimal digits per table entry: "00" to "99".
static const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `value` so that they end just before `end`; answers where
// they start.
static char* digitsBefore(char* end, uint64_t value) {
  // Two digits per step from the back: 12345 writes "45", then "23", then "1", giving "12345".
  while (value >= 100) {
    unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    end -= 2;
    end[0] = kDigitPairs[pair];
    end[1] = kDigitPairs[pair + 1];
  }
  // The last one or two digits; a value of 0 writes "0".
  if (value >= 10) {
    unsigned pair = static_cast<unsigned>(value) * 2;
    end -= 2;
    end[0] = kDigitPairs[pair];
    end[1] = kDigitPairs[pair + 1];
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// The signed decimal text of `value` ending just before `end` (at most 20 characters).
static char* signedBefore(char* end, int64_t value) {
  // Negating in unsigned arithmetic handles the most negative int64, whose magnitude
  // 9223372036854775808 does not fit in int64.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* start = digitsBefore(end, magnitude);
  if (value < 0) *--start = '-';
  return start;
}

// 10^0 through 10^19, the largest power of ten that fits in 64 bits; decimalDigits indexes it by
// its guess.
static const uint64_t kPowersOf10[20] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};

static inline unsigned decimalDigits(uint64_t value) {
  value |= 1;  // the same count (no power of ten is odd), and 0 counts as one digit
  unsigned bits = 64u - static_cast<unsigned>(__builtin_clzll(value));
  unsigned guess = (bits * 1233u) >> 12;  // about log10 of 2^bits
  // 999 has 10 bits, guess (10 * 1233) >> 12 = 3, and 999 < 1000 gives 3 digits; 1000 gives 4. The
  // largest 64-bit value has guess 19 and 20 digits.
  return guess + 1u - (value < kPowersOf10[guess] ? 1u : 0u);
}

// `twoDigits` must be below 100.
static inline void putPair(char* at, uint32_t twoDigits) { std::memcpy(at, kDigitPairs + twoDigits * 2, 2); }

// Exactly eight digits, zero-padded.
static inline void putEight(char* at, uint32_t value) {
  // Requires value below 10^8; 12345678 splits into 1234 and 5678 and is written "12", "34", "56",
  // "78", with zero padding inside each pair.
  uint32_t high = value / 10000;
  uint32_t low = value % 10000;
  putPair(at, high / 100);
  putPair(at + 2, high % 100);
  putPair(at + 4, low / 100);
  putPair(at + 6, low % 100);
}

// The decimal digits of the value at `at`, eight at a time in 32-bit arithmetic; answers the
// position after them.
static char* putUnsigned(char* at, uint64_t value) {
  // The length is known first, so digits are written backwards from `end` without reversing.
  // 12345678901 has 11 digits: "45678901", then "23", then "1".
  char* end = at + decimalDigits(value);
  char* p = end;
  // Zero-padded eight-digit groups keep inner zeros: 100000001 writes "00000001" and then "1".
  while (value >= 100000000ull) {
    p -= 8;
    putEight(p, static_cast<uint32_t>(value % 100000000ull));
    value /= 100000000ull;
  }
  uint32_t rest = static_cast<uint32_t>(value);
  while (rest >= 100) {
    p -= 2;
    putPair(p, rest % 100);
    rest /= 100;
  }
  if (rest >= 10) {
    putPair(p - 2, rest);
  } else {
    p[-1] = static_cast<char>('0' + rest);
  }
  return end;
}

// The text is seconds since the epoch with nine decimals: startMillis 1700000000123 and elapsed
// 456789 give total 1700000000123456789, written "1700000000.123456789". No NUL-free overflow
// check is made on the multiplication.
size_t formatTimeText(int64_t startMillis, uint64_t elapsedNanos, char out[kTimeTextSize]) {
  long long total = static_cast<long long>(startMillis) * 1000000LL + static_cast<long long>(elapsedNanos);
  long long seconds = total / 1000000000LL;
  long long nanos = total % 1000000000LL;
  if (total >= 0) {
    // The usual case: at most 10 + 1 + 9 characters; ten-digit seconds (from 2001 to 2286)
    // as two digits and eight without a loop.
    char* p;
    if (seconds >= 1000000000LL && seconds < 10000000000LL) {
      // For ten-digit seconds `high` is 10 to 99, as 17 for 1700000000 with eight digits
      // "00000000" after it.
      uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(seconds) / 100000000u);
      putPair(out, high);
      putEight(out + 2, static_cast<uint32_t>(static_cast<uint64_t>(seconds) % 100000000u));
      p = out + 10;
    } else {
      p = putUnsigned(out, static_cast<uint64_t>(seconds));
    }
    *p++ = '.';
    // `nanos` is below 10^9: its first digit, then eight padded digits, so 5 becomes "000000005".
    uint32_t n = static_cast<uint32_t>(nanos);
    *p++ = static_cast<char>('0' + n / 100000000u);
    putEight(p, n % 100000000u);
    p += 8;
    *p = '\0';
    return static_cast<size_t>(p - out);
  }
  // As "%lld.%09lld": a negative remainder keeps its sign in front of its padded digits.
  char text[48];
  char* end = text + sizeof(text);
  // Division truncates toward zero, so a negative total leaves seconds and nanos both zero or
  // negative: total -5 gives seconds 0, nanos -5 and the text "0.-00000005".
  char* p = digitsBefore(end, nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos));
  // Zero-padded to nine characters, a minus sign counted among them.
  while (end - p < (nanos < 0 ? 8 : 9)) *--p = '0';
  if (nanos < 0) *--p = '-';
  *--p = '.';
  p = signedBefore(p, seconds);
  size_t length = static_cast<size_t>(end - p);
  // The text is cut to fit `out` with its NUL.
  if (length > kTimeTextSize - 1) length = kTimeTextSize - 1;
  std::memcpy(out, p, length);
  out[length] = '\0';
  return length;
}

// ---- Hosts ---------------------------------------------------------------------------------

bool parseDottedQuad(const char* text, uint32_t* address) {
  uint32_t result = 0;
  const char* p = text;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (*p != '.') return false;
      ++p;
    }
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    result = (result << 8) | value;
  }
  if (*p != '\0') return false;
  *address = result;
  return true;
}

// Digits only, 0 to 65535, with 0 accepted; checking after each digit stops a long digit string
// from overflowing `value`.
bool parsePort(const char* text, uint16_t* port) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (value > 65535) return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

// ---- XML records ---------------------------------------------------------------------------

static bool reserve(Record* r, size_t more) {
  // Once an allocation has failed every later append is dropped, and printLocked reports the
  // record instead of writing it. The extra byte keeps room for the NUL; doubling needs a nonzero
  // capacity, which recordBegin sets.
  if (r->failed) return false;
  if (r->length + more + 1 <= r->capacity) return true;
  size_t capacity = r->capacity * 2;
  while (capacity < r->length + more + 1) capacity *= 2;
  char* data = static_cast<char*>(std::malloc(capacity));
  if (data == nullptr) {
    r->failed = true;
    return false;
  }
  std::memcpy(data, r->data, r->length);
  // The inline buffer belongs to the record and is never freed.
  if (r->data != r->inlineBuffer) std::free(r->data);
  r->data = data;
  r->capacity = capacity;
  return true;
}

static void append(Record* r, const char* text, size_t n) {
  if (!reserve(r, n)) return;
  std::memcpy(r->data + r->length, text, n);
  r->length += n;
  // Keeping the data NUL-terminated lets the stderr printer write record.data as a C string.
  r->data[r->length] = '\0';
}

static void appendText(Record* r, const char* text) { append(r, text, std::strlen(text)); }

static void appendCodePoint(Record* r, uint32_t c) {
  char bytes[kUtf8MaxBytes];
  // Appends as many encoded bytes as putUtf8 answers.
  append(r, bytes, putUtf8(c, bytes));
}

// Decodes one character of modified UTF-8 (the VM's form of names: NUL as two bytes,
// supplementary characters as surrogate pairs); 0xFFFD for a malformed sequence.
static uint32_t decodeOne(const unsigned char*& p) {
  unsigned char b = *p;
  if (b < 0x80) {
    ++p;
    return b;
  }
  // The lead byte gives the count of continuation bytes; a stray continuation byte or a lead of
  // 0xF8 and above becomes 0xFFFD and consumes one byte.
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) {
    ++p;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
  // four-byte sequences.
  uint32_t c = b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    // A bad continuation byte, including the terminating NUL, stops decoding there with p left on
    // it, so the input is never read past its end and that byte is decoded next.
    if ((p[i] & 0xC0) != 0x80) {
      p += i;
      return 0xFFFD;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  p += extra + 1;
  return c;
}

// The Char production of XML 1.0; anything else, such as a decoded NUL (C0 80) or a lone
// surrogate, is written as 0xFFFD.
static bool xmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Starts in the inline buffer and overwrites `data`, so a heap buffer from an earlier record must
// be released with recordFree first.
void recordBegin(Record* r, const char* element) {
  r->data = r->inlineBuffer;
  r->capacity = sizeof(r->inlineBuffer);
  r->length = 0;
  r->failed = false;
  r->data[0] = '\0';
  append(r, "<", 1);
  appendText(r, element);
}

void recordText(Record* r, const char* attribute, const char* value) {
  append(r, " ", 1);
  appendText(r, attribute);
  append(r, "=\"", 2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(value != nullptr ? value : "");
  while (*p != '\0') {
    // Plain characters go in runs.
    const unsigned char* run = p;
    while (*p >= 0x20 && *p < 0x80 && *p != '&' && *p != '<' && *p != '>' && *p != '"') ++p;
    if (p != run) append(r, reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (*p == '\0') break;
    uint32_t c = decodeOne(p);
    // D83D followed by DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; without a following
    // low surrogate p stays put and the high surrogate becomes 0xFFFD.
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate joins the low surrogate that follows it.
      const unsigned char* q = p;
      uint32_t low = *q != '\0' ? decodeOne(q) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        p = q;
      }
    }
    switch (c) {
      case '&': appendText(r, "&amp;"); break;
      case '<': appendText(r, "&lt;"); break;
      case '>': appendText(r, "&gt;"); break;
      case '"': appendText(r, "&quot;"); break;
      // Tab, newline and carriage return are written as character references because XML
      // attribute-value normalization would turn them into spaces.
      case '\t': appendText(r, "&#9;"); break;
      case '\n': appendText(r, "&#10;"); break;
      case '\r': appendText(r, "&#13;"); break;
      default: appendCodePoint(r, xmlChar(c) ? c : 0xFFFD); break;
    }
  }
  append(r, "\"", 1);
}

void recordInt(Record* r, const char* attribute, int64_t value) {
  // Room for `="`, at most 20 characters of a signed 64-bit value and the closing quote.
  char text[32];
  char* p = putLiteral(text, "=\"");
  p = putDecimal(p, value);
  p = putLiteral(p, "\"");
  append(r, " ", 1);
  appendText(r, attribute);
  append(r, text, static_cast<size_t>(p - text));
}

// Writes no NUL and answers the position after the last character.
char* putDecimal(char* at, int64_t value) {
  if (value < 0) {
    *at++ = '-';
    return putUnsigned(at, 0 - static_cast<uint64_t>(value));
  }
  return putUnsigned(at, static_cast<uint64_t>(value));
}

void numberTextsClear(NumberTexts* cache) {
  // A length of 0 marks an empty entry.
  for (NumberTexts::Entry& entry : cache->entries) entry.length = 0;
}

char* putDecimalCached(NumberTexts* cache, char* at, int64_t value) {
  // Identifiers are addresses: multiply so their upper bits spread over the slot number.
  uint64_t slot = (static_cast<uint64_t>(value) * 0x9E3779B97F4A7C15ull) >> 56;
  NumberTexts::Entry& entry = cache->entries[slot];
  // A hit needs the full value to match; a different value in the same entry is simply overwritten
  // below.
  if (entry.length != 0 && entry.value == value) {
    // Copies the whole kNumberTextRoom bytes of the entry, so `at` needs that much room even when
    // the number is shorter; the answer still advances by the text's length only.
    std::memcpy(at, entry.text, kNumberTextRoom);
    return at + entry.length;
  }
  char* end = putDecimal(entry.text, value);
  entry.value = value;
  entry.length = static_cast<uint32_t>(end - entry.text);
  std::memcpy(at, entry.text, kNumberTextRoom);
  return at + entry.length;
}

// Each record is one self-closing element on its own line.
void recordEnd(Record* r) { append(r, " />\n", 4); }

// Returns the record to its inline buffer, so calling it again frees nothing more.
void recordFree(Record* r) {
  if (r->data != r->inlineBuffer) std::free(r->data);
  r->data = r->inlineBuffer;
  r->capacity = sizeof(r->inlineBuffer);
  r->length = 0;
}

}  // namespace xt
