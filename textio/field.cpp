// SPDX-License-Identifier: Apache-2.0
#include "textio/field.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUENDREL_WIDE_FIELDS 1
// GCC 12's 512-bit intrinsics start some results from a deliberately
// undefined register, which its uninitialised-use warning reports inside the
// header wherever they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace quendrel {

namespace {

constexpr std::uint64_t sign_mask = 0x8000'0000'0000'0000;
constexpr std::uint64_t exponent_mask = 0x7ff0'0000'0000'0000;
constexpr std::uint64_t fraction_mask = 0x000f'ffff'ffff'ffff;

// "00" "01" ... "99": two digits at a time for the mantissa and the exponent.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The five digits d1 ... d5 as one number in [10000, 99999], and q.
struct decimal {
  std::uint32_t digits;
  int q;
};

// Writes everything after "   0." / "  -0.": the digits and the exponent part.
void put_digits_and_exponent(decimal d, char* out) {
  out[5] = static_cast<char>('0' + d.digits / 10000);
  const std::uint32_t low = d.digits % 10000;
  std::memcpy(out + 6, digit_pairs + 2 * (low / 100), 2);
  std::memcpy(out + 8, digit_pairs + 2 * (low % 100), 2);
  const char q_sign = d.q < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(d.q < 0 ? -d.q : d.q);
  if (magnitude <= 99) {
    out[10] = 'E';
    out[11] = q_sign;
  } else {
    // Three exponent digits leave no room for the letter.
    out[10] = q_sign;
    out[11] = static_cast<char>('0' + magnitude / 100);
  }
  std::memcpy(out + 12, digit_pairs + 2 * (magnitude % 100), 2);
}

// Rounding by std::to_chars: "d.dddde+XX" is d1.d2d3d4d5 x 10^X, correctly
// rounded from the exact value with ties to even, and q = X + 1.
// Requires a finite a > 0.
decimal general_digits(double a) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, 4);
  std::uint32_t digits = static_cast<std::uint32_t>(text[0] - '0');
  for (int i = 2; i <= 5; ++i) digits = digits * 10 + static_cast<std::uint32_t>(text[i] - '0');
  int x = 0;
  for (const char* p = text + 8; p < result.ptr; ++p) x = x * 10 + (*p - '0');
  if (text[7] == '-') x = -x;
  return {digits, x + 1};
}

// 10^0 ... 10^22: every one is exact in a double (5^22 < 2^53).
constexpr double exact_powers_of_ten[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
constexpr int largest_exact_power = 22;

constexpr std::uint32_t characters_of(const char (&text)[5]) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(text[i]);
  return word;
}

// The double nearest to 10^p for -22 <= p <= 44: exact up to 10^22, then
// the one rounding of an exact product or of an exact quotient.
constexpr double nearest_power_of_ten(int p) {
  if (p < 0) return 1.0 / exact_powers_of_ten[-p];
  if (p <= largest_exact_power) return exact_powers_of_ten[p];
  return exact_powers_of_ten[largest_exact_power] * exact_powers_of_ten[p - largest_exact_power];
}

// A double within an ulp of 10^p for -44 <= p <= 44. The decade edges need
// not be exact: a k off by one near an edge is caught by the range test on
// the scaled value.
constexpr double near_power_of_ten(int p) {
  return p < -largest_exact_power ? 1.0 / nearest_power_of_ten(-p) : nearest_power_of_ten(p);
}

constexpr int floor_log10_pow2(int e2) { return (e2 * 78913) >> 18; }  // exact for |e2| <= 1650

// "E+qq" / "E-qq": the fast path's q = k + 1 stays within -39 ... 28.
constexpr std::uint32_t exponent_part_of(int q) {
  const int m = q < 0 ? -q : q;
  const char text[5] = {'E', q < 0 ? '-' : '+', static_cast<char>('0' + m / 10),
                        static_cast<char>('0' + m % 10)};
  return characters_of(text);
}

// The scale for k is the double nearest to 10^(4-k), times 2^32. So
// y = |x| x scale carries at most two errors of 2^-53 relative, the rounded
// factor and the rounded product; |x| >= 2^-132 keeps the product far from
// the subnormals, and the power of two changes no rounding. With y < 2^17
// that is an error under 2^-35 in units of y, which the tie margin of
// format_field allows for.
constexpr field_detail::fast_tables make_tables() {
  using namespace field_detail;
  fast_tables t{};
  for (int e2 = fast_e2_low; e2 <= fast_e2_high; ++e2) {
    const int g = floor_log10_pow2(e2);
    binade& b = t.binades[e2 - fast_e2_low];
    b.next_decade_bits = std::bit_cast<std::uint64_t>(near_power_of_ten(g + 1));
    b.scale[0] = nearest_power_of_ten(4 - g) * 0x1p32;
    b.scale[1] = nearest_power_of_ten(3 - g) * 0x1p32;
    b.exponent[0] = exponent_part_of(g + 1);
    b.exponent[1] = exponent_part_of(g + 2);
  }
  for (int p = 0; p < 100; ++p) {
    t.digit_pair[p] = static_cast<std::uint16_t>(('0' + p / 10) | (('0' + p % 10) << 8));
  }
  return t;
}

// Every k the binades can give lies where the scales above are exact or
// rounded once.
static_assert(floor_log10_pow2(field_detail::fast_e2_low) >= -40);
static_assert(floor_log10_pow2(field_detail::fast_e2_high) + 1 <= 26);

// The digits of five_digit_characters for every n it is given.
constexpr bool five_digits_are_exact() {
  for (std::uint64_t n = 10000; n <= 99999; ++n) {
    const std::uint64_t t1 = n * 429497;
    const std::uint64_t t2 = (t1 & 0xffff'ffff) * 100;
    const std::uint64_t t3 = (t2 & 0xffff'ffff) * 100;
    if ((t1 >> 32) != n / 10000 || (t2 >> 32) != n / 100 % 100 || (t3 >> 32) != n % 100)
      return false;
  }
  return true;
}
static_assert(five_digits_are_exact());

}  // namespace

// Also the way out of format_field for every value its fast path leaves:
// the special values, zeros and subnormals, magnitudes outside 10^-40 ...
// 10^27, and values near a tie or a decade edge.
void format_field_general(double x, char* out) {
  // Decode bits into sign, exponent and fraction.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits & sign_mask) != 0;
  const std::uint64_t exponent = bits & exponent_mask;
  const std::uint64_t fraction = bits & fraction_mask;

  // Special values first: a NaN shows no sign, an infinity its word.
  if (exponent == exponent_mask) {
    if (fraction != 0) {
      std::memcpy(out, "           NaN", field_width);
    } else {
      std::memcpy(out, negative ? "     -Infinity" : "      Infinity", field_width);
    }
    return;
  }

  // The sign mark follows the sign bit, so -0.0 keeps its "-".
  std::memcpy(out, negative ? "  -0." : "   0.", 5);
  if (exponent == 0 && fraction == 0) {
    std::memcpy(out + 5, "00000E+00", 9);
    return;
  }
  put_digits_and_exponent(general_digits(std::bit_cast<double>(bits & ~sign_mask)), out);
}

constinit const field_detail::fast_tables field_detail::tables = make_tables();

namespace {

#if defined(QUENDREL_WIDE_FIELDS)

#define QUENDREL_WIDE_TARGET __attribute__((target("avx512f,avx512dq,avx512bw,avx512vbmi")))

// Byte i of eight fields side by side (112 bytes) is byte i % 14 of field
// i / 14, and format_field's two stores make a field's bytes 0 ... 5 those of
// its head word and bytes 6 ... 13 those of its tail word. With the eight
// head words as the first 64 bytes of a two-register table and the eight
// tail words as the next 64, this is the table byte for output byte i.
constexpr unsigned char gather_index(int i) {
  const int field = i / field_width;
  const int j = i % field_width;
  return static_cast<unsigned char>(j < 6 ? 8 * field + j : 64 + 8 * field + (j - 6));
}

struct byte_indices {
  alignas(64) unsigned char first[64];
  alignas(64) unsigned char second[64];
};

constexpr byte_indices make_byte_indices() {
  byte_indices t{};
  for (int i = 0; i < 64; ++i) {
    t.first[i] = gather_index(i);
    t.second[i] = i < 8 * field_width - 64 ? gather_index(64 + i) : 0;
  }
  return t;
}

constexpr byte_indices output_bytes = make_byte_indices();

// Two digit characters for each p in [0, 99], as digit_pair holds them.
QUENDREL_WIDE_TARGET inline __m512i pair_characters(__m512i p) {
  const __m512i tens = _mm512_srli_epi64(_mm512_mul_epu32(p, _mm512_set1_epi64(205)), 11);
  const __m512i ones = _mm512_sub_epi64(p, _mm512_mul_epu32(tens, _mm512_set1_epi64(10)));
  return _mm512_add_epi64(_mm512_add_epi64(tens, _mm512_slli_epi64(ones, 8)),
                          _mm512_set1_epi64(0x3030));
}

// Eight fields, each lane taking format_field's steps (see field.h) on one
// value: the binade, the decade edge and the scale of the lane's table
// entry, its exponent part, the one product, the truncation to 32.32 fixed point,
// the three tests that send a value to format_field_general, the rounding,
// and the digits by the same multiplications. The digit pairs come from
// arithmetic instead of the pair table: tens = p x 205 / 2^11 is p / 10 for
// every p below 100. A lane that fails a test is written again afterwards
// by format_field_general, the value's own way out of format_field.
QUENDREL_WIDE_TARGET void format_eight(const double* x, char* out) {
  using namespace field_detail;
  const __m512i bits = _mm512_loadu_si512(x);
  const __m512i magnitude = _mm512_and_si512(bits, _mm512_set1_epi64(0x7fff'ffff'ffff'ffff));

  __m512i b =
      _mm512_sub_epi64(_mm512_srli_epi64(magnitude, 52), _mm512_set1_epi64(1023 + fast_e2_low));
  __mmask8 fast = _mm512_cmplt_epu64_mask(b, _mm512_set1_epi64(fast_binades));
  b = _mm512_maskz_mov_epi64(fast, b);  // a lane that is leaving anyway reads binade 0

  // A binade is four 8-byte words: the decade edge, then the two scales.
  const void* const base = tables.binades;
  const __m512i words = _mm512_slli_epi64(b, 2);
  const __m512i edge = _mm512_i64gather_epi64(words, base, 8);
  const __mmask8 above = _mm512_cmpge_epu64_mask(magnitude, edge);
  const __m512i side = _mm512_maskz_mov_epi64(above, _mm512_set1_epi64(1));
  // Both scales are fetched at once, not the one the edge picks after it.
  const __m512d scale_below =
      _mm512_i64gather_pd(_mm512_add_epi64(words, _mm512_set1_epi64(1)), base, 8);
  const __m512d scale_above =
      _mm512_i64gather_pd(_mm512_add_epi64(words, _mm512_set1_epi64(2)), base, 8);
  const __m512d scale = _mm512_mask_blend_pd(above, scale_below, scale_above);

  // The exponent part the binade holds for q = k + 1, k = g or g + 1, made
  // here from g = floor(e2 log10 2) as the table was: "E", the sign of q,
  // and the two digits of |q| (below 40).
  const __m512i e2 = _mm512_add_epi64(b, _mm512_set1_epi64(fast_e2_low));
  const __m512i g = _mm512_srai_epi64(_mm512_mul_epi32(e2, _mm512_set1_epi64(78913)), 18);
  const __m512i q = _mm512_add_epi64(_mm512_add_epi64(g, side), _mm512_set1_epi64(1));
  const __m512i q_sign = _mm512_mask_blend_epi64(_mm512_cmplt_epi64_mask(q, _mm512_setzero_si512()),
                                                 _mm512_set1_epi64('+'), _mm512_set1_epi64('-'));
  const __m512i exponent =
      _mm512_or_si512(_mm512_set1_epi64('E'),
                      _mm512_or_si512(_mm512_slli_epi64(q_sign, 8),
                                      _mm512_slli_epi64(pair_characters(_mm512_abs_epi64(q)), 16)));

  const __m512d y_fixed = _mm512_mul_pd(_mm512_castsi512_pd(magnitude), scale);
  const __m512i z = _mm512_cvttpd_epi64(y_fixed);

  constexpr std::int64_t y_low = std::int64_t{10000} << 32;
  constexpr std::int64_t y_span = std::int64_t{90000} << 32;
  fast &= _mm512_cmplt_epu64_mask(_mm512_sub_epi64(z, _mm512_set1_epi64(y_low)),
                                  _mm512_set1_epi64(y_span));
  const __m512i low_word = _mm512_set1_epi64(0xffff'ffff);
  const __m512i fraction = _mm512_and_si512(z, low_word);
  const __m512i from_half =
      _mm512_and_si512(_mm512_sub_epi64(fraction, _mm512_set1_epi64(0x8000'0000 - 4)), low_word);
  fast &= _mm512_cmpgt_epu64_mask(from_half, _mm512_set1_epi64(8));
  const __m512i digits =
      _mm512_add_epi64(_mm512_srli_epi64(z, 32), _mm512_srli_epi64(fraction, 31));
  fast &= _mm512_cmpneq_epu64_mask(digits, _mm512_set1_epi64(100000));

  // The products take the low 32 bits of each lane, which is the "& 0xffffffff"
  // of five_digit_characters.
  const __m512i t1 = _mm512_mul_epu32(digits, _mm512_set1_epi64(429497));
  const __m512i t2 = _mm512_mul_epu32(t1, _mm512_set1_epi64(100));
  const __m512i t3 = _mm512_mul_epu32(t2, _mm512_set1_epi64(100));
  const __m512i d1 = _mm512_add_epi64(_mm512_srli_epi64(t1, 32), _mm512_set1_epi64('0'));
  const __m512i d2_d3 = pair_characters(_mm512_srli_epi64(t2, 32));
  const __m512i d4_d5 = pair_characters(_mm512_srli_epi64(t3, 32));

  const __m512i sign_fill = _mm512_srai_epi64(bits, 63);
  const __m512i prefix = _mm512_add_epi64(
      _mm512_set1_epi64(0x2e'3020'2020),
      _mm512_and_si512(sign_fill, _mm512_set1_epi64(std::int64_t{'-' - ' '} << 16)));
  const __m512i head = _mm512_or_si512(
      prefix, _mm512_or_si512(_mm512_slli_epi64(d1, 40), _mm512_slli_epi64(d2_d3, 48)));
  const __m512i tail = _mm512_or_si512(
      d2_d3, _mm512_or_si512(_mm512_slli_epi64(d4_d5, 16), _mm512_slli_epi64(exponent, 32)));

  const __m512i first = _mm512_permutex2var_epi8(head, _mm512_load_si512(output_bytes.first), tail);
  const __m512i second =
      _mm512_permutex2var_epi8(head, _mm512_load_si512(output_bytes.second), tail);
  _mm512_storeu_si512(out, first);
  _mm512_mask_storeu_epi8(out + 64, (__mmask64{1} << (8 * field_width - 64)) - 1, second);

  for (unsigned left = static_cast<unsigned char>(~fast); left != 0; left &= left - 1) {
    const int lane = std::countr_zero(left);
    format_field_general(x[lane], out + lane * field_width);
  }
}

bool wide_fields() {
  static const bool available =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return available;
}

#endif

}  // namespace

void format_fields(const double* x, int count, char* out) {
  int i = 0;
#if defined(QUENDREL_WIDE_FIELDS)
  if (wide_fields()) {
    for (; i + 8 <= count; i += 8) format_eight(x + i, out + i * field_width);
  }
#endif
  for (; i < count; ++i) format_field(x[i], out + i * field_width);
}

}  // namespace quendrel
