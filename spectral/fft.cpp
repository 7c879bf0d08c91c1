// SPDX-License-Identifier: Apache-2.0
#include "spectral/fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <utility>

#include "spectral/large_pages.h"

// Three forms of the butterfly give the same bits: four doubles wide (AVX2,
// chosen at run time), two wide (SSE2, every x86-64) and scalar. Defining
// QUENDREL_FFT_NO_AVX2 or QUENDREL_FFT_SCALAR builds without the wider
// forms, so the tests can be run on each.
#if defined(__SSE2__) && !defined(QUENDREL_FFT_SCALAR)
#define QUENDREL_FFT_SSE2 1
#include <emmintrin.h>
#endif
#if defined(QUENDREL_FFT_SSE2) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(QUENDREL_FFT_NO_AVX2)
#define QUENDREL_FFT_AVX2 1
#include <immintrin.h>
#endif

namespace quendrel {

namespace {

constexpr double pi = 3.141592653589793;

// A twiddle factor U = (ur, ui) is kept as two pairs, w0 = (ur, ui) and
// w1 = (-ui, ur), so that one complex product is two pair products and a sum.
#if defined(QUENDREL_FFT_SSE2)

using pair = __m128d;
inline pair make_pair(double first, double second) { return _mm_set_pd(second, first); }
inline pair load_pair(const double* p) { return _mm_load_pd(p); }

// x[p] = x[i] - T and x[i] = x[i] + T with T = x[p] * U, computed as
// T = (br, br) * w0 + (bi, bi) * w1. Operand for operand these are the
// products and sums of T.re = br*ur - bi*ui and T.im = br*ui + bi*ur: bi*(-ui)
// is -(bi*ui) exactly and a + (-b) is a - b, so the bits are the same,
// signed zeros included.
inline void butterfly(double* xi, double* xp, pair w0, pair w1) {
  const __m128d b = _mm_loadu_pd(xp);
  const __m128d t =
      _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(b, b), w0), _mm_mul_pd(_mm_unpackhi_pd(b, b), w1));
  const __m128d a = _mm_loadu_pd(xi);
  _mm_storeu_pd(xp, _mm_sub_pd(a, t));
  _mm_storeu_pd(xi, _mm_add_pd(a, t));
}

#else

struct pair {
  double first, second;
};
inline pair make_pair(double first, double second) { return {first, second}; }
inline pair load_pair(const double* p) { return {p[0], p[1]}; }

inline void butterfly(double* xi, double* xp, pair w0, pair) {
  const double ur = w0.first;
  const double ui = w0.second;
  const double tr = xp[0] * ur - xp[1] * ui;
  const double ti = xp[0] * ui + xp[1] * ur;
  xp[0] = xi[0] - tr;
  xp[1] = xi[1] - ti;
  xi[0] = xi[0] + tr;
  xi[1] = xi[1] + ti;
}

#endif

// U = U * W: the running product that stands in for a cosine and a sine per
// factor. Every path makes U_j by exactly this recurrence.
inline void rotate(double& ur, double& ui, double wr, double wi) {
  const double next_re = wr * ur - wi * ui;
  ui = wi * ur + wr * ui;
  ur = next_re;
}

// A division, not a product with 1/n: that is how the scaling is defined
// (for a power of two both give the same bits, but nothing relies on that).
void scale_down(double* x, int n) {
  const double dn = n;
  for (int k = 0; k < 2 * n; ++k) x[k] = x[k] / dn;
}

// The counting form of the bit-reversal permutation; element n-1 stays put.
void bit_reverse(double* x, int n) {
  int j = 0;
  for (int i = 0; i < n - 1; ++i) {
    if (i < j) {
      std::swap(x[2 * i], x[2 * j]);
      std::swap(x[2 * i + 1], x[2 * j + 1]);
    }
    int k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

// Twiddle factors U_0 ... U_{half-1} of one stage, two factors (j even) to a
// group of eight doubles: w0 of U_j, w0 of U_{j+1}, w1 of U_j, w1 of U_{j+1}.
// A four-wide butterfly loads the group's two halves, a two-wide one a pair
// from each. Only stages of more than two blocks use the table (see
// fft_stages), so an eighth of the transform's length is enough.
constexpr int table_capacity = max_nfft / 8;

// The factors of the inverse stages, kept: stage l's U_0 ... U_{half-1} as
// (re, im) pairs from pair `half` on, so that stage l takes doubles
// 2 half ... 4 half - 1. A stage's factors do not depend on the length being
// transformed, only on half; they are made once, by the same recurrence, the
// first time an inverse transform reaches the stage, and read by every later
// one (the synthesis runs 32 inverse transforms of one length). The
// recurrence is a chain of dependent products, slower than the butterflies it
// feeds; reading its results back gives the same bits.
//
// The twiddle table lies in the same storage, behind every kept stage (see
// place_twiddle): up to half the longest length, the kept factors and the
// table of a transform share one large page, where apart they would take a
// large page and a few dozen small ones. Both belong to the scratch
// (transform_scratch::factors); a scratch for transforms of up to `points`
// keeps stages up to points / 2 and a table of points / 8 groups.
constexpr std::size_t factor_entries(int points) {
  return 2 * static_cast<std::size_t>(points) +
         4 * static_cast<std::size_t>(std::min(points / 8, table_capacity));
}

// Puts the twiddle table of a transform of n points behind the kept stages:
// those of this length end by 2n, those kept for a longer one may reach
// further. (Past max_nfft no stage of this length is kept beyond the
// longest, whose end is the table's place.) Stages kept later, for a longer
// length, may cover where the table was; it is filled anew for every stage.
void place_twiddle(transform_scratch& s, int n) {
  std::ptrdiff_t start = 2 * static_cast<std::ptrdiff_t>(n);
  if (s.stages_kept != 0) {
    start = std::max(start, std::ptrdiff_t{2} << (63 - std::countl_zero(s.stages_kept)));
  }
  start = std::min(start, std::ptrdiff_t{2} * s.points);
  double* const factor_storage = s.factors;
  s.twiddle = factor_storage + start;
  // Whole large pages up to the end of the table (spectral/large_pages.h),
  // asked for before anything here is first touched; but not the large page
  // beyond the kept stages, which only the longest length reaches and whose
  // table takes a quarter of it.
  if (s.factors_advised_to == nullptr) s.factors_advised_to = factor_storage;
  const double* const end =
      std::min(s.twiddle + std::min(n, s.points) / 2, factor_storage + 2 * s.points);
  if (end > s.factors_advised_to) {
    prefer_large_pages(factor_storage, end);
    s.factors_advised_to = end;
  }
}

const double* kept_inverse_factors(transform_scratch& s, int l, double wr, double wi) {
  const int half = 1 << (l - 1);
  double* const factors = s.factors + 2 * half;
  if ((s.stages_kept >> l & 1) == 0) {
    double ur = 1.0;
    double ui = 0.0;
    for (int j = 0; j < half; ++j) {
      factors[2 * j] = ur;
      factors[2 * j + 1] = ui;
      rotate(ur, ui, wr, wi);
    }
    s.stages_kept |= 1ul << l;
  }
  return factors;
}

// Where a stage's factors come from: the running product, or a kept table.
struct recurrence {
  double wr, wi;
  double ur = 1.0, ui = 0.0;
  // U_j, then steps to U_{j+1}.
  void next(double& re, double& im) {
    re = ur;
    im = ui;
    rotate(ur, ui, wr, wi);
  }
};
struct kept_factors {
  const double* u;
  void next(double& re, double& im) {
    re = u[0];
    im = u[1];
    u += 2;
  }
};

// half is even: stages with a table have at least two factors.
template <class Factors>
void fill_table(double* twiddle, int half, Factors factors) {
  for (int j = 0; j < half; j += 2) {
    double* group = twiddle + 4 * j;
    double ur, ui;
    factors.next(ur, ui);
    group[0] = ur;
    group[1] = ui;
    group[4] = -ui;
    group[5] = ur;
    factors.next(ur, ui);
    group[2] = ur;
    group[3] = ui;
    group[6] = -ui;
    group[7] = ur;
  }
}

// Which blocks of a stage get their butterflies: every block, or only those
// a live map marks (see the sparse fft_stages in fft.h). A block left out
// holds only (+0.0, +0.0), which its butterflies would leave as it is.
struct every_block {
  bool operator()(int) const { return true; }
};
struct live_blocks {
  const unsigned char* live;
  bool operator()(int block) const { return live[block] != 0; }
};

// A stage factor by factor: for each j, the butterflies of all blocks at
// stride le. With one or two blocks this still runs through memory in order,
// and the recurrence overlaps the butterflies instead of running ahead alone.
// Also the path for stages longer than the table.
template <class Factors, class Blocks>
void stage_by_factor(double* x, int n, int l, Factors factors, Blocks in_use) {
  const int le = 1 << l;
  const int half = le / 2;
  for (int j = 0; j < half; ++j) {
    double ur, ui;
    factors.next(ur, ui);
    const pair w0 = make_pair(ur, ui);
    const pair w1 = make_pair(-ui, ur);
    for (int i = j; i < n; i += le) {
      if (in_use(i >> l)) butterfly(x + 2 * i, x + 2 * (i + half), w0, w1);
    }
  }
}

// A stage block by block, from the table. Each butterfly has its own pair
// (i, i+half) that no other butterfly of the stage touches, so the order
// across blocks does not change any value. half is even.
template <class Blocks>
void stage_by_block(const double* twiddle, double* x, int n, int l, Blocks in_use) {
  const int le = 1 << l;
  const int half = le / 2;
  for (int start = 0; start < n; start += le) {
    if (!in_use(start >> l)) continue;
    double* lo = x + 2 * start;
    double* hi = lo + 2 * half;
    for (int j = 0; j < half; j += 2) {
      const double* group = twiddle + 4 * j;
      butterfly(lo + 2 * j, hi + 2 * j, load_pair(group), load_pair(group + 4));
      butterfly(lo + 2 * j + 2, hi + 2 * j + 2, load_pair(group + 2), load_pair(group + 6));
    }
  }
}

#if defined(QUENDREL_FFT_AVX2)

// The same butterflies four doubles wide, two factors at once; the
// operations per element are those of the two-wide form above. (No fused
// multiply-add: the target enables AVX2 only.)
__attribute__((target("avx2"))) inline void butterfly_x2(double* xi, double* xp, __m256d w0,
                                                         __m256d w1) {
  const __m256d b = _mm256_loadu_pd(xp);
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_movedup_pd(b), w0),
                                  _mm256_mul_pd(_mm256_permute_pd(b, 0xF), w1));
  const __m256d a = _mm256_loadu_pd(xi);
  _mm256_storeu_pd(xp, _mm256_sub_pd(a, t));
  _mm256_storeu_pd(xi, _mm256_add_pd(a, t));
}

// butterfly_x2 on values held in registers: xi, xp = xi + T, xi - T.
__attribute__((target("avx2"))) inline void butterfly_in_registers(__m256d& xi, __m256d& xp,
                                                                   __m256d w0, __m256d w1) {
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_movedup_pd(xp), w0),
                                  _mm256_mul_pd(_mm256_permute_pd(xp, 0xF), w1));
  xp = _mm256_sub_pd(xi, t);
  xi = _mm256_add_pd(xi, t);
}

template <class Factors, class Blocks>
__attribute__((target("avx2"))) void stage_by_factor_x2(double* x, int n, int l, Factors factors,
                                                        Blocks in_use) {
  const int le = 1 << l;
  const int half = le / 2;
  for (int j = 0; j < half; j += 2) {
    double ur0, ui0, ur, ui;
    factors.next(ur0, ui0);
    factors.next(ur, ui);
    const __m256d w0 = _mm256_set_pd(ui, ur, ui0, ur0);
    const __m256d w1 = _mm256_set_pd(ur, -ui, ur0, -ui0);
    for (int i = j; i < n; i += le) {
      if (in_use(i >> l)) butterfly_x2(x + 2 * i, x + 2 * (i + half), w0, w1);
    }
  }
}

template <class Blocks>
__attribute__((target("avx2"))) void stage_by_block_x2(const double* twiddle, double* x, int n,
                                                       int l, Blocks in_use) {
  const int le = 1 << l;
  const int half = le / 2;
  for (int start = 0; start < n; start += le) {
    if (!in_use(start >> l)) continue;
    double* lo = x + 2 * start;
    double* hi = lo + 2 * half;
    for (int j = 0; j < half; j += 2) {
      const double* group = twiddle + 4 * j;
      butterfly_x2(lo + 2 * j, hi + 2 * j, _mm256_load_pd(group), _mm256_load_pd(group + 4));
    }
  }
}

bool four_wide() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

#endif

}  // namespace

std::size_t scratch_work_size(int points) {
  // The synthesis' groups (band_group_size) fill the whole of it from
  // max_nfft / 2 on; below that a group of four bands is the most.
  if (points >= max_nfft / 2) return 2 * static_cast<std::size_t>(transform_work_points);
  return in_large_pages<double>(2 * static_cast<std::size_t>(points) * 4);
}

std::size_t scratch_factor_size(int points) {
  return in_large_pages<double>(factor_entries(points));
}

namespace {

alignas(large_page) double transform_work[2 * transform_work_points];
static_assert(sizeof transform_work % large_page == 0);
alignas(large_page) double factor_storage[in_large_pages<double>(factor_entries(max_nfft))];
int written_storage[max_nfft + 1];
unsigned char live_storage[max_nfft / 2];

}  // namespace

transform_scratch& engine_scratch() {
  static transform_scratch s{max_nfft, transform_work, factor_storage, written_storage,
                             live_storage};
  return s;
}

int reverse_bits(int i, int m) {
  if (m == 0) return 0;
  unsigned v = static_cast<unsigned>(i);
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  v = (v >> 16) | (v << 16);
  return static_cast<int>(v >> (32 - m));
}

namespace {

// Stage l (blocks of le = 2^l) of either direction. Stage 1 (one factor,
// blocks side by side) and the stages of one or two blocks run factor by
// factor; the others block by block from the table. The factors do not
// depend on which blocks are in use.
template <class Factors, class Blocks>
void stage_with(transform_scratch& s, double* x, int l, int n, Factors factors, Blocks in_use) {
  const int le = 1 << l;
  const int half = le / 2;
  const bool blocked = l > 1 && le <= n / 4 && half <= table_capacity;
  if (blocked) fill_table(s.twiddle, half, factors);
#if defined(QUENDREL_FFT_AVX2)
  if (four_wide() && blocked) {
    stage_by_block_x2(s.twiddle, x, n, l, in_use);
    return;
  }
  if (four_wide() && l > 1) {
    stage_by_factor_x2(x, n, l, factors, in_use);
    return;
  }
#endif
  if (blocked) {
    stage_by_block(s.twiddle, x, n, l, in_use);
  } else {
    stage_by_factor(x, n, l, factors, in_use);
  }
}

// do_block(block) for each block of 2^shift points a live map marks, found
// from the positions, each once: its mark is taken off as it is done. The
// blocks of a stage may be done in any order, and asking each block costs
// more than the few butterflies of a band.
template <class DoBlock>
void each_live_block(std::span<const int> positions, int shift, unsigned char* live,
                     DoBlock&& do_block) {
  for (const int p : positions) {
    const int block = p >> shift;
    if (live[block] == 0) continue;
    live[block] = 0;
    do_block(block);
  }
}

// Stage 1 (either direction: its one factor is U_0 = (1, 0), as stage makes
// it) over the blocks a live map marks.
void first_stage_at(double* x, std::span<const int> positions, unsigned char* live) {
  const double ur = 1.0;
  const double ui = 0.0;
  const pair w0 = make_pair(ur, ui);
  const pair w1 = make_pair(-ui, ur);
  each_live_block(positions, 1, live, [&](int block) {
    butterfly(x + 4 * static_cast<std::ptrdiff_t>(block),
              x + 4 * static_cast<std::ptrdiff_t>(block) + 2, w0, w1);
  });
}

template <class Blocks>
void stage(transform_scratch& s, double* x, int l, int n, bool forward, Blocks in_use) {
  const int half = 1 << (l - 1);
  const double angle = pi / static_cast<double>(half);
  const double wr = std::cos(angle);
  const double wi = forward ? -std::sin(angle) : std::sin(angle);
  // Stage 1 has the one factor (1, 0); the forward direction runs once a run.
  if (forward || l == 1 || half > max_nfft / 2) {
    stage_with(s, x, l, n, recurrence{wr, wi}, in_use);
  } else {
    stage_with(s, x, l, n, kept_factors{kept_inverse_factors(s, l, wr, wi)}, in_use);
  }
}

}  // namespace

#if defined(QUENDREL_FFT_AVX2)

// Points of a stretch that the early dense stages of an inverse transform
// work through together (64 KiB): stage after stage inside the stretch while
// it is in the cache, then the next stretch, instead of one pass over the
// whole sequence per stage. Each butterfly still meets the values its stage
// gives it, as the butterflies of one stage in one stretch need nothing from
// another stretch.
constexpr int stretch_points = 4096;

// The kept factors U_j, U_j+1 of a stage as the two operands of
// butterfly_x2: w0 = (ur_j, ui_j, ur_j+1, ui_j+1) as stored, and
// w1 = (-ui_j, ur_j, -ui_j+1, ur_j+1) by swapping each pair and flipping the
// sign bit of its first element, which is what -ui is.
struct kept_pair {
  __m256d w0, w1;
};
__attribute__((target("avx2"))) inline kept_pair load_kept(const double* u) {
  const __m256d flip = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
  const __m256d w0 = _mm256_load_pd(u);
  return {w0, _mm256_xor_pd(_mm256_permute_pd(w0, 0x5), flip)};
}

// Stages l and l + 1 of the inverse direction in one pass (2 <= l,
// 2^(l+1) <= n): in each block of stage l + 1, a = its first quarter, b, c and
// d the others. Stage l pairs a with b and c with d by U_j of stage l; then
// stage l + 1 pairs a with c by its U_j and b with d by its U_(j+half), on
// the values stage l has just given them, as two separate passes would.
//
// With a running sum (see fft.h), each step also adds a few of its terms,
// held in registers meanwhile.
template <bool with_sum>
__attribute__((target("avx2"))) void stage_pair_x2(const double* inverse_factors, double* x, int n,
                                                   int l, running_sum* beside) {
  const int le = 1 << l;
  const int half = le / 2;
  const double* u = inverse_factors + 2 * half;  // stage l
  const double* v = inverse_factors + 2 * le;    // stage l + 1
  double sum = 0.0;
  std::size_t next = 0;
  std::size_t end = 0;
  const double* terms = nullptr;
  if constexpr (with_sum) {
    sum = beside->sum;
    next = beside->next;
    end = beside->end;
    terms = beside->x;
  }
  for (int start = 0; start < n; start += 2 * le) {
    double* a = x + 2 * start;
    double* b = a + 2 * half;
    double* c = a + 2 * le;
    double* d = c + 2 * half;
    // The four values stay in registers between the two stages: each is
    // loaded and stored once, not once per butterfly.
    for (int j = 0; j < half; j += 2) {
      __m256d va = _mm256_loadu_pd(a + 2 * j);
      __m256d vb = _mm256_loadu_pd(b + 2 * j);
      __m256d vc = _mm256_loadu_pd(c + 2 * j);
      __m256d vd = _mm256_loadu_pd(d + 2 * j);
      const kept_pair w = load_kept(u + 2 * j);
      butterfly_in_registers(va, vb, w.w0, w.w1);
      butterfly_in_registers(vc, vd, w.w0, w.w1);
      const kept_pair near = load_kept(v + 2 * j);
      butterfly_in_registers(va, vc, near.w0, near.w1);
      const kept_pair far = load_kept(v + 2 * (j + half));
      butterfly_in_registers(vb, vd, far.w0, far.w1);
      _mm256_storeu_pd(a + 2 * j, va);
      _mm256_storeu_pd(b + 2 * j, vb);
      _mm256_storeu_pd(c + 2 * j, vc);
      _mm256_storeu_pd(d + 2 * j, vd);
      if constexpr (with_sum) {
        if (next + running_sum::terms_per_step <= end) {
          for (int t = 0; t < running_sum::terms_per_step; ++t, ++next)
            sum += terms[2 * next] * terms[2 * next];
        }
      }
    }
  }
  if constexpr (with_sum) {
    beside->sum = sum;
    beside->next = next;
  }
}

__attribute__((target("avx2"))) void inverse_stage_pair_x2(const double* inverse_factors, double* x,
                                                           int n, int l,
                                                           running_sum* beside = nullptr) {
  if (beside != nullptr) {
    stage_pair_x2<true>(inverse_factors, x, n, l, beside);
  } else {
    stage_pair_x2<false>(inverse_factors, x, n, l, nullptr);
  }
}

// Stages first ... last of the inverse direction (2 <= first, 2^last <=
// 2 stretch_points, 2^last <= n), stretch by stretch (of stretch_points, or
// of 2^last where that is longer), four doubles wide, with
// the factors read from the kept table: two stages to a pass, as
// inverse_stage_pair_x2 does them, and a last one alone.
__attribute__((target("avx2"))) void inverse_stages_by_stretch_x2(const double* inverse_factors,
                                                                  double* x, int n, int first,
                                                                  int last, running_sum* beside) {
  const int stretch = std::min(n, std::max(stretch_points, 1 << last));
  for (int start = 0; start < n; start += stretch) {
    double* const part = x + 2 * start;
    int l = first;
    for (; l + 1 <= last; l += 2) inverse_stage_pair_x2(inverse_factors, part, stretch, l, beside);
    if (l == last) {
      const int le = 1 << l;
      const int half = le / 2;
      const double* u = inverse_factors + 2 * half;
      for (int block = 0; block < stretch; block += le) {
        double* lo = part + 2 * block;
        double* hi = lo + 2 * half;
        for (int j = 0; j < half; j += 2) {
          const kept_pair w = load_kept(u + 2 * j);
          butterfly_x2(lo + 2 * j, hi + 2 * j, w.w0, w.w1);
        }
      }
    }
  }
}

#endif

// Stages l ... m with every block in use. The inverse direction, four wide,
// works the early stages stretch by stretch and the later ones two at a time
// (each pass over the sequence costs more than its arithmetic).
void dense_stages(transform_scratch& s, double* x, int l, int m, int n, bool forward,
                  running_sum* beside = nullptr) {
#if defined(QUENDREL_FFT_AVX2)
  if (!forward && four_wide() && n <= max_nfft) {
    if (l == 1 && l <= m) stage(s, x, l++, n, forward, every_block{});
    for (int k = l; k <= m; ++k) {
      const double angle = pi / static_cast<double>(1 << (k - 1));
      kept_inverse_factors(s, k, std::cos(angle), std::sin(angle));
    }
    int last = l - 1;
    while (last < m && (2 << last) <= stretch_points) ++last;
    // One stage more in a stretch twice as long (still well inside the
    // cache) where that leaves the stages after it in pairs: a pass over
    // the whole sequence fewer.
    if (last >= l && last < m && (m - last) % 2 == 1) ++last;
    if (last >= l) {
      inverse_stages_by_stretch_x2(s.factors, x, n, l, last, beside);
      l = last + 1;
    }
    for (; l + 1 <= m; l += 2) inverse_stage_pair_x2(s.factors, x, n, l, beside);
  }
#else
  static_cast<void>(beside);
#endif
  for (; l <= m; ++l) stage(s, x, l, n, forward, every_block{});
}

void fft_stages(double* x, int m, int n, int direction) {
  fft_stages(engine_scratch(), x, m, n, direction);
}

void fft_stages(transform_scratch& s, double* x, int m, int n, int direction) {
  place_twiddle(s, n);
  dense_stages(s, x, 1, m, n, direction == 1);
}

void fft_stages(double* x, int m, int n, int direction, std::span<const int> positions,
                unsigned char* live) {
  fft_stages(engine_scratch(), x, m, n, direction, positions, live);
}

void fft_stages(transform_scratch& s, double* x, int m, int n, int direction,
                std::span<const int> positions, unsigned char* live, running_sum* beside) {
  place_twiddle(s, n);
  const bool forward = direction == 1;
  const int count = static_cast<int>(positions.size());
  // Marks the blocks of stage l in use; false once nearly every block is,
  // as asking then costs more than it spares. Block b of stage l holds
  // positions b * 2^l ... (b + 1) * 2^l - 1.
  auto sparse = [&](int l) {
    const int blocks = n >> l;
    if (8 * count >= 7 * blocks) return false;
    std::fill_n(live, blocks, 0);
    int in_use = 0;
    for (const int p : positions) {
      unsigned char& mark = live[p >> l];
      in_use += mark == 0;
      mark = 1;
    }
    return 8 * in_use < 7 * blocks;
  };
  int l = 1;
  while (l <= m) {
#if defined(QUENDREL_FFT_AVX2)
    // Inverse stages two at a time, over the blocks of the second stage in
    // use: a block of it in use holds the blocks of the first stage in use,
    // and any other block of the first stage it holds gives its zeros back
    // unchanged, so doing those too changes no value.
    if (!forward && four_wide() && l >= 2 && l + 1 <= m && sparse(l + 1)) {
      for (int k = l; k <= l + 1; ++k) {
        const double angle = pi / static_cast<double>(1 << (k - 1));
        kept_inverse_factors(s, k, std::cos(angle), std::sin(angle));
      }
      const int size = 2 << l;
      each_live_block(positions, l + 1, live, [&](int block) {
        inverse_stage_pair_x2(s.factors, x + 2 * static_cast<std::ptrdiff_t>(block) * size, size,
                              l);
      });
      l += 2;
      continue;
    }
#endif
    if (!sparse(l)) break;
    if (l == 1) {
      first_stage_at(x, positions, live);
    } else {
      stage(s, x, l, n, forward, live_blocks{live});
    }
    ++l;
  }
  dense_stages(s, x, l, m, n, forward, beside);
}

void fft(double* x, int m, int n, int direction) { fft(engine_scratch(), x, m, n, direction); }

void fft(transform_scratch& s, double* x, int m, int n, int direction) {
  if (direction == 1) scale_down(x, n);
  bit_reverse(x, n);
  fft_stages(s, x, m, n, direction);
}

}  // namespace quendrel
