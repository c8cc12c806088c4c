#include "gates/literal_scan.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>

// AVX2 code is compiled for its own functions only and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define DALVO_SCAN_AVX2 1
#else
#define DALVO_SCAN_AVX2 0
#endif

namespace dalvo {
namespace {

constexpr uint64_t kWholeBlock = ~uint64_t{0};

// Bit i of each mask stands for byte i of a 64-byte block.
struct BlockMasks {
  uint64_t quote = 0, backslash = 0, control = 0, nonAscii = 0, colon = 0, brace = 0;
};

#if defined(__SSE2__)
BlockMasks classify(const unsigned char* p) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                colon = _mm_set1_epi8(':'), brace = _mm_set1_epi8('{'), ctl = _mm_set1_epi8(0x1F);
  BlockMasks m;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [k](__m128i x) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x))) << (16 * k);
    };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.colon |= bits(_mm_cmpeq_epi8(v, colon));
    m.brace |= bits(_mm_cmpeq_epi8(v, brace));
    m.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    m.nonAscii |= bits(v);
  }
  return m;
}
#else
BlockMasks classify(const unsigned char* p) {
  BlockMasks m;
  for (int i = 0; i < 64; ++i) {
    const unsigned char c = p[i];
    const uint64_t bit = uint64_t{1} << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == ':') m.colon |= bit;
    if (c == '{') m.brace |= bit;
    if (c < 0x20) m.control |= bit;
    if (c >= 0x80) m.nonAscii |= bit;
  }
  return m;
}
#endif

#if DALVO_SCAN_AVX2
[[gnu::target("avx2")]] inline uint64_t halfBits(__m256i x, int half) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(x))) << (32 * half);
}

[[gnu::target("avx2")]] inline BlockMasks classifyAvx2(const unsigned char* p) {
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'),
                colon = _mm256_set1_epi8(':'), brace = _mm256_set1_epi8('{'),
                ctl = _mm256_set1_epi8(0x1F);
  BlockMasks m;
  for (int half = 0; half < 2; ++half) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
    m.quote |= halfBits(_mm256_cmpeq_epi8(v, quote), half);
    m.backslash |= halfBits(_mm256_cmpeq_epi8(v, backslash), half);
    m.colon |= halfBits(_mm256_cmpeq_epi8(v, colon), half);
    m.brace |= halfBits(_mm256_cmpeq_epi8(v, brace), half);
    m.control |= halfBits(_mm256_cmpeq_epi8(_mm256_max_epu8(v, ctl), ctl), half);
    m.nonAscii |= halfBits(v, half);
  }
  return m;
}
#endif

// What a literal's blocks showed so far. The loops below keep it in
// registers: the rare cases that read the page's bytes are functions of
// their own that return what they found.
struct ScanState {
  uint64_t nextEscaped = 0;  // the next block starts with a character escaped by the last one
  uint64_t colonBefore = 0;  // the last block ended with a colon
  uint64_t control = 0, nonAscii = 0;
  bool unicodeEscape = false, badEscape = false;
  size_t close = std::string_view::npos;
  size_t rawAnchor = std::string_view::npos;
};

struct Escapes {
  uint64_t escaped;  // the characters a backslash escapes
  uint64_t next;     // 1 when the next block's first character is one
};

// The escapes of a block with these backslashes, given whether its first
// character is escaped by the block before; runs of backslashes included.
[[gnu::always_inline]] inline Escapes escapesIn(uint64_t backslash, uint64_t firstEscaped) {
  constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  const uint64_t potential = backslash & ~firstEscaped;
  const uint64_t codes = (((potential << 1) | kOddBits) - potential) ^ kOddBits;
  return {codes ^ (backslash | firstEscaped), (codes & backslash) >> 63};
}

enum EscapeKinds : unsigned { kUnicodeEscape = 1, kBadEscape = 2 };

// The kinds among the escapes (one bit each) of the block at page[at]
// other than \" and \\.
unsigned escapeKinds(std::string_view page, size_t at, uint64_t escapes) {
  unsigned kinds = 0;
  for (; escapes != 0; escapes &= escapes - 1) {
    switch (page[at + std::countr_zero(escapes)]) {
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        kinds |= kUnicodeEscape;
        break;
      default:
        kinds |= kBadEscape;
    }
  }
  return kinds;
}

// Where the first escaped anchor that ends at one of the braces (bits of the
// block at page[at]) starts, counted from the literal's text at
// page[literal]; npos if none.
size_t anchorAt(std::string_view page, size_t literal, size_t at, uint64_t braces) {
  constexpr size_t n = kEscapedServerAnchor.size();
  for (; braces != 0; braces &= braces - 1) {
    const size_t end = at + std::countr_zero(braces) + 1;
    if (end - literal >= n && page.substr(end - n, n) == kEscapedServerAnchor)
      return end - n - literal;
  }
  return std::string_view::npos;
}

// Takes the masks of the block at page[at] of the literal whose text starts
// at page[literal]; the bits in inPage are the page's bytes. True once the
// block held the closing quote.
[[gnu::always_inline]] inline bool takeBlock(ScanState& s, std::string_view page, size_t literal,
                                             size_t at, const BlockMasks& m, uint64_t inPage) {
  // Both readings are worked out before the last block's carry is known, so
  // that the blocks do not wait for each other.
  const Escapes plain = escapesIn(m.backslash, 0), carried = escapesIn(m.backslash, 1);
  const uint64_t escaped = s.nextEscaped ? carried.escaped : plain.escaped;
  s.nextEscaped = s.nextEscaped ? carried.next : plain.next;

  const uint64_t closing = m.quote & ~escaped & inPage;
  uint64_t body = inPage;
  if (closing) [[unlikely]] {
    const int i = std::countr_zero(closing);
    body = (uint64_t{1} << i) - 1;
    s.close = at + i;
  }
  s.control |= m.control & body;
  s.nonAscii |= m.nonAscii & body;
  // Escaped quotes and backslashes are most of them; the rest are few.
  if (const uint64_t others = escaped & ~(m.quote | m.backslash) & body) [[unlikely]] {
    const unsigned kinds = escapeKinds(page, at, others);
    s.unicodeEscape |= (kinds & kUnicodeEscape) != 0;
    s.badEscape |= (kinds & kBadEscape) != 0;
  }
  // Each ":{" is checked for the whole escaped anchor before it.
  const uint64_t braces = m.brace & ((m.colon << 1) | s.colonBefore) & body;
  s.colonBefore = m.colon >> 63;
  if (braces && s.rawAnchor == std::string_view::npos) [[unlikely]]
    s.rawAnchor = anchorAt(page, literal, at, braces);
  return closing != 0;
}

LiteralScan result(const ScanState& s) {
  LiteralScan r;
  r.close = s.close;
  r.control = s.control != 0;
  r.nonAscii = s.nonAscii != 0;
  r.badEscape = s.badEscape;
  r.unicodeEscape = s.unicodeEscape;
  r.rawAnchor = s.rawAnchor;
  return r;
}

const unsigned char* blockAt(std::string_view page, size_t at) {
  return reinterpret_cast<const unsigned char*>(page.data()) + at;
}

// The last bytes of the page, fewer than 64, from page[at] on: copied into
// a block padded with zeros.
LiteralScan scanTail(ScanState& s, std::string_view page, size_t literal, size_t at) {
  const size_t n = page.size() - at;
  if (n == 0) return result(s);
  unsigned char block[64] = {};
  std::memcpy(block, blockAt(page, at), n);
  takeBlock(s, page, literal, at, classify(block), (uint64_t{1} << n) - 1);
  return result(s);
}

// One loop per instruction set, each with its classifier inlined.
LiteralScan scanLiteralPortable(std::string_view page, size_t from) {
  ScanState s;
  size_t at = from;
  for (; page.size() - at >= 64; at += 64)
    if (takeBlock(s, page, from, at, classify(blockAt(page, at)), kWholeBlock)) return result(s);
  return scanTail(s, page, from, at);
}

#if DALVO_SCAN_AVX2
[[gnu::target("avx2")]] LiteralScan scanLiteralAvx2(std::string_view page, size_t from) {
  ScanState s;
  size_t at = from;
  for (; page.size() - at >= 64; at += 64)
    if (takeBlock(s, page, from, at, classifyAvx2(blockAt(page, at)), kWholeBlock))
      return result(s);
  return scanTail(s, page, from, at);
}
#endif

}  // namespace

LiteralScan scanLiteral(std::string_view page, size_t from) {
#if DALVO_SCAN_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return scanLiteralAvx2(page, from);
#endif
  return scanLiteralPortable(page, from);
}

}  // namespace dalvo
