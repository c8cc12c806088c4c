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
  uint64_t quote = 0, backslash = 0;
  uint64_t unusual = 0;      // a control character or a byte beyond ASCII
  uint64_t anchorBrace = 0;  // a brace right after a colon, where an anchor may end
};

// The classifiers read the block's 64 bytes at p and the byte before it.
#if defined(__SSE2__)
BlockMasks classify(const unsigned char* p) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                colon = _mm_set1_epi8(':'), brace = _mm_set1_epi8('{'), space = _mm_set1_epi8(0x20);
  BlockMasks m;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k - 1));
    auto bits = [k](__m128i x) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x))) << (16 * k);
    };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    // Signed: the bytes beyond ASCII are the negative ones.
    m.unusual |= bits(_mm_cmplt_epi8(v, space));
    m.anchorBrace |= bits(_mm_and_si128(_mm_cmpeq_epi8(before, colon), _mm_cmpeq_epi8(v, brace)));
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
    if (c < 0x20 || c >= 0x80) m.unusual |= bit;
    if (c == '{' && p[i - 1] == ':') m.anchorBrace |= bit;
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
                space = _mm256_set1_epi8(0x20);
  BlockMasks m;
  for (int half = 0; half < 2; ++half) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half - 1));
    m.quote |= halfBits(_mm256_cmpeq_epi8(v, quote), half);
    m.backslash |= halfBits(_mm256_cmpeq_epi8(v, backslash), half);
    // Signed: the bytes beyond ASCII are the negative ones.
    m.unusual |= halfBits(_mm256_cmpgt_epi8(space, v), half);
    m.anchorBrace |= halfBits(
        _mm256_and_si256(_mm256_cmpeq_epi8(before, colon), _mm256_cmpeq_epi8(v, brace)), half);
  }
  return m;
}
#endif

// What a literal's blocks showed so far. The loops below keep it in
// registers: the rare cases that read the page's bytes are functions of
// their own that return what they found.
struct ScanState {
  uint64_t nextEscaped = 0;  // the next block starts with a character escaped by the last one
  uint64_t unusual = 0;
  unsigned escapeKinds = 0;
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
  s.unusual |= m.unusual & body;
  // Escaped quotes and backslashes are most of them; the rest are few.
  if (const uint64_t others = escaped & ~(m.quote | m.backslash) & body) [[unlikely]]
    s.escapeKinds |= escapeKinds(page, at, others);
  // Each ":{" is checked for the whole escaped anchor before it.
  if (const uint64_t braces = m.anchorBrace & body) [[unlikely]] {
    if (s.rawAnchor == std::string_view::npos) s.rawAnchor = anchorAt(page, literal, at, braces);
  }
  return closing != 0;
}

LiteralScan result(const ScanState& s, std::string_view page, size_t literal) {
  LiteralScan r;
  r.close = s.close;
  r.badEscape = (s.escapeKinds & kBadEscape) != 0;
  r.unicodeEscape = (s.escapeKinds & kUnicodeEscape) != 0;
  r.rawAnchor = s.rawAnchor;
  // Which of the two the unusual bytes are is worked out only where there
  // are some.
  if (s.unusual != 0) {
    const size_t end = s.close == std::string_view::npos ? page.size() : s.close;
    unsigned control = 0, nonAscii = 0;
    for (size_t i = literal; i < end; ++i) {
      const auto c = static_cast<unsigned char>(page[i]);
      control |= c < 0x20;
      nonAscii |= c >= 0x80;
    }
    r.control = control != 0;
    r.nonAscii = nonAscii != 0;
  }
  return r;
}

const unsigned char* blockAt(std::string_view page, size_t at) {
  return reinterpret_cast<const unsigned char*>(page.data()) + at;
}

// The last bytes of the page, fewer than 64, from page[at] on: copied, with
// the byte before them, into a block padded with zeros.
LiteralScan scanTail(ScanState& s, std::string_view page, size_t literal, size_t at) {
  const size_t n = page.size() - at;
  if (n == 0) return result(s, page, literal);
  unsigned char block[1 + 64] = {};
  std::memcpy(block, blockAt(page, at - 1), n + 1);
  takeBlock(s, page, literal, at, classify(block + 1), (uint64_t{1} << n) - 1);
  return result(s, page, literal);
}

// The loop for processors with AVX2, its classifier inlined;
// scanLiteralPortable is the same with the baseline one.
#if DALVO_SCAN_AVX2
[[gnu::target("avx2")]] LiteralScan scanLiteralAvx2(std::string_view page, size_t from) {
  ScanState s;
  size_t at = from;
  for (; page.size() - at >= 64; at += 64)
    if (takeBlock(s, page, from, at, classifyAvx2(blockAt(page, at)), kWholeBlock))
      return result(s, page, from);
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

LiteralScan scanLiteralPortable(std::string_view page, size_t from) {
  ScanState s;
  size_t at = from;
  for (; page.size() - at >= 64; at += 64)
    if (takeBlock(s, page, from, at, classify(blockAt(page, at)), kWholeBlock))
      return result(s, page, from);
  return scanTail(s, page, from, at);
}

}  // namespace dalvo
