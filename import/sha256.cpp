// SPDX-License-Identifier: Apache-2.0
// The hash of the published standard: 512-bit blocks, 64 rounds, the
// message padded with a one bit, zeros and its length in bits (64 bits,
// big-endian).
#include "import/sha256.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Set only on x86 builds, where cpuid.h and the SHA intrinsics exist; elsewhere only the portable
// compress is compiled and the flag to sha256_hex is ignored.
#define QUENDREL_SHA_X86 1
#endif

namespace quendrel::import {

namespace {

// One constant per round, added to that round's message word in both compress routines; the
// SHA-instruction path loads them four at a time from consecutive entries, so their order matters
// there too.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Rotate right; every caller passes n between 2 and 25, so neither shift is ever by 32 bits.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into the state h in place; sha256_hex calls it once per block in order,
// so h carries the running hash from one call to the next.
void compress(std::array<std::uint32_t, 8>& h, const unsigned char* block) {
  std::uint32_t w[64];
  // The first 16 schedule words are the block's bytes read big-endian, whatever the host's byte
  // order.
  for (int i = 0; i < 16; ++i) {
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
           static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 |
           static_cast<std::uint32_t>(block[4 * i + 3]);
  }
  // The other 48 words are expanded from earlier ones; every sum wraps modulo 2^32 because the
  // arithmetic is unsigned.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // Working copies of the state; k here is the eighth state word, not a round constant.
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = k + s1 + choose + round_constants[static_cast<std::size_t>(i)] + w[i];
    const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    // Each round shifts every word one place down; only a and e take new values.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the state rather than stored over it, which is what chains one
  // block to the next.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

#if QUENDREL_SHA_X86
// The same rounds with the x86 SHA extensions: the state is kept as the
// word pairs ABEF and CDGH the instructions take; each group of 4 message
// words is W[g] = msg2(msg1(W[g-4], W[g-3]) + (W[g-1]:W[g-2] >> 32 bits), W[g-1]).
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_instructions(
    std::array<std::uint32_t, 8>& h, const unsigned char* block) {
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
  t = _mm_shuffle_epi32(t, 0xB1);                  // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);        // EFGH
  __m128i state0 = _mm_alignr_epi8(t, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, t, 0xF0);       // CDGH
  // The state before the rounds, kept for the add at the end, as in compress.
  const __m128i abef = state0;
  const __m128i cdgh = state1;

  __m128i w[16];
  // The block as four vectors of four words, reordered by byte_order so each lane holds the word
  // compress builds from the same four bytes.
  for (int g = 0; g < 4; ++g) {
    w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)),
                            byte_order);
  }
  for (int g = 4; g < 16; ++g) {
    w[g] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w[g - 4], w[g - 3]),
                                              _mm_alignr_epi8(w[g - 1], w[g - 2], 4)),
                                w[g - 1]);
  }
  // Each pass does four rounds: rnds2 does two with the low two words of m, and the shuffle brings
  // the high two down. Each call leaves the new ABEF in the register it writes while the old ABEF
  // serves as the next CDGH, so after both calls state0 is ABEF again.
  for (int g = 0; g < 16; ++g) {
    __m128i m = _mm_add_epi32(w[g], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                        &round_constants[4 * static_cast<std::size_t>(g)])));
    state1 = _mm_sha256rnds2_epu32(state1, state0, m);
    m = _mm_shuffle_epi32(m, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, m);
  }
  state0 = _mm_add_epi32(state0, abef);
  state1 = _mm_add_epi32(state1, cdgh);

  t = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);   // DCHG
  state0 = _mm_blend_epi16(t, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, t, 8);     // HGFE
  // Stored back in the order h[0] to h[7] that compress and sha256_hex use.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

// Asks CPUID leaf 1 for SSSE3 and SSE4.1 and leaf 7 for the SHA extensions, the three features the
// target attribute of compress_sha_instructions needs; false when either leaf cannot be read.
bool has_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c >> 9) & 1u;
  const bool sse41 = (c >> 19) & 1u;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3 && sse41 && ((b >> 29) & 1u);
}
#endif

}  // namespace

std::string sha256_hex(std::string_view bytes, bool use_sha_instructions) {
  void (*rounds)(std::array<std::uint32_t, 8>&, const unsigned char*) = compress;
#if QUENDREL_SHA_X86
  // CPUID is asked once per process; every later call reuses the static answer.
  static const bool available = has_sha_instructions();
  if (use_sha_instructions && available) rounds = compress_sha_instructions;
#else
  (void)use_sha_instructions;
#endif
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 64;
  for (std::size_t i = 0; i < whole; ++i) rounds(h, data + 64 * i);

  // The tail, the one bit, zeros, and the length: one or two blocks.
  unsigned char tail[128] = {};
  // Example: 100 bytes give one whole block and rest 36, and 36 + 1 + 8 = 45 fits one block; with
  // rest 56, 56 + 1 + 8 = 65 needs a second block. Empty input gives rest 0 and a single padded
  // block.
  const std::size_t rest = bytes.size() - 64 * whole;
  if (rest > 0) std::memcpy(tail, data + 64 * whole, rest);
  // rest is at most 63, so the 0x80 byte always lands in the first 64 bytes; the buffer's zero
  // initialisation supplies the padding zeros.
  tail[rest] = 0x80;
  const std::size_t tail_size = rest + 1 + 8 <= 64 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i)
    tail[tail_size - 1 - static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
  rounds(h, tail);
  if (tail_size == 128) rounds(h, tail + 64);

  static constexpr char hex[] = "0123456789abcdef";
  std::string out(64, '0');
  // Each state word gives 8 hex digits, most significant nibble first, so the text is the words
  // written big-endian one after another.
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 8; ++j) out[8 * i + j] = hex[(h[i] >> (28 - 4 * j)) & 0xf];
  }
  return out;
}

}  // namespace quendrel::import
