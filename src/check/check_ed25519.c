/* SPDX-License-Identifier: MIT */
/* Ed25519 verification (RFC 8032, 5.1.7) for the keyed check: the group
 * on the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in extended
 * coordinates (X:Y:Z:T), x = X/Z, y = Y/Z, xy = T/Z, with the addition
 * and doubling formulas of Hisil, Wong, Carter and Dawson ("Twisted
 * Edwards curves revisited", 2008), and [S]B - [k]A by Straus' method over
 * width-4 NAFs of both scalars. Nothing here is secret, so nothing needs
 * to take constant time. */
#include "binsign/check.h"
#include "check_field25519.h"
#include "check_scalar25519.h"

typedef binsign_check_fe fe;

#ifdef __GNUC__
#define BINSIGN_OUT_OF_LINE __attribute__((noinline))
#else
#define BINSIGN_OUT_OF_LINE
#endif

static const binsign_check_fe kD = {{0x35978A3u, 0x0D37284u, 0x3156EBDu, 0x06A0A0Eu, 0x001C029u,
                                     0x179E898u, 0x3A03CBBu, 0x1CE7198u, 0x2E2B6FFu, 0x1480DB3u}};
static const binsign_check_fe kD2 = {{0x2B2F159u, 0x1A6E509u, 0x22ADD7Au, 0x0D4141Du, 0x0038052u,
                                      0x0F3D130u, 0x3407977u, 0x19CE331u, 0x1C56DFFu, 0x0901B67u}};
static const binsign_check_fe kSqrtM1 = {{0x20EA0B0u, 0x186C9D2u, 0x08F189Du, 0x035697Fu,
                                          0x0BD0C60u, 0x1FBD7A7u, 0x2804C9Eu, 0x1E16569u,
                                          0x004FC1Du, 0x0AE0C92u}};

typedef struct point {
  fe x, y, z, t;
} point;

/* A point ready to be added: Y + X, Y - X, 2Z, 2dT. */
typedef struct cached {
  fe ypx, ymx, z2, t2d;
} cached;

/* An affine point ready to be added (Z = 1): y + x, y - x, 2dxy. */
typedef struct affine {
  fe ypx, ymx, xy2d;
} affine;

/* B, 3B, 5B and 7B, B the base point of RFC 8032 (y = 4/5, x even). */
static const affine kBase[4] = {
    {{{0x18C3B85u, 0x124F1BDu, 0x1C325F7u, 0x037DC60u, 0x33E4CB7u, 0x03D42C2u, 0x1A44C32u,
       0x14CA4E1u, 0x3A33D4Bu, 0x01F3E74u}},
     {{0x340913Eu, 0x00E4175u, 0x3D673A2u, 0x02E8A05u, 0x3F4E67Cu, 0x08F8A09u, 0x0C21A34u,
       0x04CF4B8u, 0x1298F81u, 0x113F4BEu}},
     {{0x37AAA68u, 0x0448161u, 0x093D579u, 0x11E6556u, 0x09B67A0u, 0x143598Cu, 0x1BEE5EEu,
       0x0B50B43u, 0x289F0C6u, 0x1BC45EDu}}},
    {{{0x0EE9730u, 0x16C2A13u, 0x17155E4u, 0x1874432u, 0x0096A10u, 0x1016732u, 0x1A8014Fu,
       0x11E9823u, 0x1B9A80Fu, 0x1E85938u}},
     {{0x0FCD265u, 0x047FA29u, 0x34FAACCu, 0x1EF2E0Du, 0x0EF4D4Fu, 0x14BD6BDu, 0x0F98D10u,
       0x14C5026u, 0x07555BDu, 0x0AAE456u}},
     {{0x1D0D889u, 0x1A4CFC3u, 0x34C4295u, 0x110E1AEu, 0x162508Cu, 0x0F2DB4Cu, 0x072A2C6u,
       0x098DA2Eu, 0x2F12B9Bu, 0x168A09Au}}},
    {{{0x0A5BB33u, 0x0AF1102u, 0x1A05442u, 0x01E3AF7u, 0x2354123u, 0x0BFEC44u, 0x1F5862Du,
       0x0DD7BA3u, 0x3146E20u, 0x0A51733u}},
     {{0x047D6BAu, 0x060B0E9u, 0x136EFF2u, 0x08A5939u, 0x3540053u, 0x064A087u, 0x2788E5Cu,
       0x0BE7C67u, 0x33EB1B5u, 0x05529F9u}},
     {{0x12A8285u, 0x0F6FC60u, 0x23F9797u, 0x03E85EEu, 0x09C3820u, 0x1BDA72Du, 0x1B3858Du,
       0x0D35683u, 0x296B3BBu, 0x10EAAF9u}}},
    {{{0x04EA3BFu, 0x0973425u, 0x01A4D63u, 0x1D59CEEu, 0x1D1C0D4u, 0x0542E49u, 0x1294114u,
       0x04FCE36u, 0x29283C9u, 0x1186FA9u}},
     {{0x23221B1u, 0x1CB26AAu, 0x074F74Du, 0x099DDD1u, 0x1B28085u, 0x0192C3Au, 0x13B27C9u,
       0x0FC13BDu, 0x1D2E531u, 0x075BB75u}},
     {{0x1B8B3A2u, 0x0DB7200u, 0x0935E30u, 0x03829F5u, 0x2CC0D7Du, 0x077ADF3u, 0x220DD2Cu,
       0x014EA53u, 0x1C6A0F9u, 0x1EA7EECu}}},
};

static void SetSmall(fe* f, uint32_t value) {
  unsigned i;
  f->v[0] = value;
  for (i = 1; i < 10; ++i) f->v[i] = 0;
}

static void Negate(fe* out, const fe* f) {
  fe zero;
  SetSmall(&zero, 0);
  binsign_check_fe_sub(out, &zero, f);
}

/* P = 2P. With H = A + B and F = C - G, the four products are each the
 * negative of the paper's, which leaves the point as it is. T only
 * `with_t`: a doubling needs no T, an addition does. In place, P's own
 * coordinates holding the intermediate values (A in T, C and then F in Z,
 * E in X, G in Y) to keep the frame small. */
static void Double(point* p, int with_t) {
  fe h;
  binsign_check_fe_sq(&p->t, &p->x); /* A */
  binsign_check_fe_sq(&h, &p->y);    /* B */
  binsign_check_fe_sq(&p->z, &p->z);
  binsign_check_fe_add(&p->z, &p->z, &p->z); /* C */
  binsign_check_fe_add_loose(&p->x, &p->x, &p->y);
  binsign_check_fe_sq(&p->x, &p->x);
  binsign_check_fe_sub(&p->y, &h, &p->t);          /* G */
  binsign_check_fe_add(&h, &p->t, &h);             /* H */
  binsign_check_fe_sub_loose(&p->x, &p->x, &h);    /* E, into products alone */
  binsign_check_fe_sub_loose(&p->z, &p->z, &p->y); /* F, into products alone */
  if (with_t) binsign_check_fe_mul(&p->t, &p->x, &h);
  binsign_check_fe_mul(&p->x, &p->x, &p->z);
  binsign_check_fe_mul(&p->z, &p->z, &p->y);
  binsign_check_fe_mul(&p->y, &p->y, &h);
}

/* P = P + Q, or P - Q when `negative`: -Q has its Y + X and Y - X swapped
 * and its T negated, which swaps the sum and the difference of D and C.
 * Q as (Y + X, Y - X, 2dT, 2Z), or with `z2` NULL an affine Q (Z = 1).
 * T only `with_t`, as for a doubling. In place, to keep the frame small:
 * A = (Y1 - X1)(Y2 - X2) and B = (Y1 + X1)(Y2 + X2) are this frame's,
 * C = 2d T1 T2 goes into Y and D = 2 Z1 Z2 into Z, and then E into X, H
 * into B, F into A and G into Z. */
static void Add(point* p, const fe* ypx, const fe* ymx, const fe* t2d, const fe* z2, int negative,
                int with_t) {
  fe a, b;
  binsign_check_fe_sub_loose(&a, &p->y, &p->x);
  binsign_check_fe_mul(&a, &a, negative ? ypx : ymx);
  binsign_check_fe_add_loose(&b, &p->y, &p->x);
  binsign_check_fe_mul(&b, &b, negative ? ymx : ypx);
  binsign_check_fe_mul(&p->y, &p->t, t2d);
  if (z2 != NULL) {
    binsign_check_fe_mul(&p->z, &p->z, z2);
  } else {
    binsign_check_fe_add(&p->z, &p->z, &p->z);
  }
  /* E, H, F and G go into products alone: loose. */
  binsign_check_fe_sub_loose(&p->x, &b, &a);
  binsign_check_fe_add_loose(&b, &b, &a);
  if (negative) {
    binsign_check_fe_add_loose(&a, &p->z, &p->y);
    binsign_check_fe_sub_loose(&p->z, &p->z, &p->y);
  } else {
    binsign_check_fe_sub_loose(&a, &p->z, &p->y);
    binsign_check_fe_add_loose(&p->z, &p->z, &p->y);
  }
  if (with_t) binsign_check_fe_mul(&p->t, &p->x, &b);
  binsign_check_fe_mul(&p->x, &p->x, &a);
  binsign_check_fe_mul(&p->y, &p->z, &b);
  binsign_check_fe_mul(&p->z, &a, &p->z);
}

#define AddCached(p, q, negative, with_t) \
  Add(p, &(q)->ypx, &(q)->ymx, &(q)->t2d, &(q)->z2, negative, with_t)
#define AddAffine(p, q, negative, with_t) \
  Add(p, &(q)->ypx, &(q)->ymx, &(q)->xy2d, NULL, negative, with_t)

/* RFC 8032, 5.1.3: x from x^2 = (y^2 - 1) / (d y^2 + 1), -1 when there
 * is no such x. As OpenSSL decodes a public key: y is taken modulo p (a y
 * of p or more is not refused), and a sign bit set for x = 0 gives x = 0.
 * Those encodings name points all the same, and a key's bytes are the key
 * store's, matched by their SHA-256, never the image's. */
BINSIGN_OUT_OF_LINE static int Decode(point* p, const uint8_t bytes[32]) {
  fe u, v, v3;
  const unsigned sign = bytes[31] >> 7;
  binsign_check_fe_from_bytes(&p->y, bytes);
  SetSmall(&p->z, 1);
  binsign_check_fe_sq(&u, &p->y);
  binsign_check_fe_mul(&v, &u, &kD);
  binsign_check_fe_sub(&u, &u, &p->z); /* y^2 - 1 */
  binsign_check_fe_add(&v, &v, &p->z); /* d y^2 + 1 */
  binsign_check_fe_sq(&v3, &v);
  binsign_check_fe_mul(&v3, &v3, &v); /* v^3 */
  binsign_check_fe_sq(&p->x, &v3);
  binsign_check_fe_mul(&p->x, &p->x, &v);
  binsign_check_fe_mul(&p->x, &p->x, &u);  /* u v^7 */
  binsign_check_fe_pow22523(&p->t, &p->x); /* T is free until the end */
  binsign_check_fe_mul(&p->x, &p->t, &v3);
  binsign_check_fe_mul(&p->x, &p->x, &u); /* u v^3 (u v^7)^((p - 5) / 8) */
  binsign_check_fe_sq(&v3, &p->x);
  binsign_check_fe_mul(&v3, &v3, &v); /* v x^2, v^3 no longer needed */
  if (!binsign_check_fe_equal(&v3, &u)) {
    Negate(&u, &u);
    if (!binsign_check_fe_equal(&v3, &u)) return -1;
    binsign_check_fe_mul(&p->x, &p->x, &kSqrtM1);
  }
  if ((unsigned)binsign_check_fe_is_odd(&p->x) != sign) Negate(&p->x, &p->x);
  binsign_check_fe_mul(&p->t, &p->x, &p->y);
  return 0;
}

/* Whether P's encoding is R's 32 bytes. Apart, so that its frame and the
 * multiplication's are never on the stack together. */
BINSIGN_OUT_OF_LINE static int Encodes(const point* p, const uint8_t r[32]) {
  fe inverse, x, y;
  uint8_t bytes[32];
  unsigned i;
  binsign_check_fe_invert(&inverse, &p->z);
  binsign_check_fe_mul(&x, &p->x, &inverse);
  binsign_check_fe_mul(&y, &p->y, &inverse);
  binsign_check_fe_to_bytes(bytes, &y);
  bytes[31] = (uint8_t)(bytes[31] | binsign_check_fe_is_odd(&x) << 7);
  for (i = 0; i < 32; ++i) {
    if (bytes[i] != r[i]) return -1;
  }
  return 0;
}

/* A scalar's width-w NAF (w 3 or 4, the scalar below 2^253): 256 digits,
 * each 0 or odd and below 2^(w - 1) in size. Read off the scalar's bits
 * with a carry: where bit i and the carry sum to an odd number, the window
 * of w bits from i plus the carry is the digit, less 2^w (and a carry on)
 * when above 2^(w - 1); the window's other digits are 0. Kept as two
 * bitmaps, where the digits are not 0 and the carry into each, the digit
 * itself taken again from the scalar when it is used: a quarter of the
 * stack that the digits would take. */
typedef struct naf {
  uint8_t nonzero[32], carry[32];
} naf;

/* The w bits of the scalar from bit i, plus the carry, modulo 2^w. */
static unsigned Window(const uint8_t scalar[32], unsigned i, unsigned carry, unsigned width) {
  unsigned window = scalar[i / 8];
  if (i < 248) window |= (unsigned)scalar[i / 8 + 1] << 8; /* byte i / 8 + 1 is in the scalar */
  return ((window >> (i % 8)) + carry) & ((1u << width) - 1u);
}

static void Naf(naf* n, const uint8_t scalar[32], unsigned width) {
  unsigned carry = 0, i;
  for (i = 0; i < 32; ++i) n->nonzero[i] = n->carry[i] = 0;
  i = 0;
  while (i < 256) {
    if ((unsigned)(scalar[i / 8] >> (i % 8) & 1u) == carry) {
      ++i; /* even: digit 0, the carry goes on */
      continue;
    }
    n->nonzero[i / 8] = (uint8_t)(n->nonzero[i / 8] | 1u << (i % 8));
    n->carry[i / 8] = (uint8_t)(n->carry[i / 8] | carry << (i % 8));
    /* Odd, and below 2^w: a full window with a carry sums even. */
    carry = Window(scalar, i, carry, width) > 1u << (width - 1u);
    i += width;
  }
}

static int Digit(const naf* n, const uint8_t scalar[32], unsigned i, unsigned width) {
  unsigned digit;
  if ((n->nonzero[i / 8] >> (i % 8) & 1u) == 0) return 0;
  /* Odd where not 0, as the recoding made it: saying so lets the analysis
   * see the index into the table of odd multiples in range. */
  digit = Window(scalar, i, n->carry[i / 8] >> (i % 8) & 1u, width) | 1u;
  return digit > 1u << (width - 1u) ? (int)digit - (1 << width) : (int)digit;
}

/* A, decoded (Z = 1), and 3A, ready to be added. */
typedef struct multiples {
  affine a1;
  cached a3;
} multiples;

/* The multiples from the decoded A in `p`, which becomes 3A on the way.
 * Y + X and Y - X only ever go into products: loose. */
static void Multiples(multiples* m, point* p) {
  binsign_check_fe_add_loose(&m->a1.ypx, &p->y, &p->x);
  binsign_check_fe_sub_loose(&m->a1.ymx, &p->y, &p->x);
  binsign_check_fe_mul(&m->a1.xy2d, &p->t, &kD2);
  Double(p, 1);
  AddAffine(p, &m->a1, 0, 1);
  binsign_check_fe_add_loose(&m->a3.ypx, &p->y, &p->x);
  binsign_check_fe_sub_loose(&m->a3.ymx, &p->y, &p->x);
  binsign_check_fe_add_loose(&m->a3.z2, &p->z, &p->z);
  binsign_check_fe_mul(&m->a3.t2d, &p->t, &kD2);
}

/* P = [S]B - [k]A by Straus' method: A's odd multiples (width 3, to keep
 * the stack small) subtracted where k's digits are positive, B's from the
 * table. Apart, so that the digits' bitmaps are on the stack only here. */
BINSIGN_OUT_OF_LINE static void Combine(point* p, const multiples* m, const uint8_t k[32],
                                        const uint8_t s[32]) {
  naf naf_k, naf_s;
  int top;
  Naf(&naf_k, k, 3);
  Naf(&naf_s, s, 4);
  for (top = 255; top >= 0; --top) {
    if ((naf_k.nonzero[top / 8] | naf_s.nonzero[top / 8]) >> (top % 8) & 1) break;
  }
  SetSmall(&p->x, 0);
  SetSmall(&p->y, 1);
  SetSmall(&p->z, 1);
  SetSmall(&p->t, 0);
  for (; top >= 0; --top) {
    const int dk = Digit(&naf_k, k, (unsigned)top, 3);
    const int ds = Digit(&naf_s, s, (unsigned)top, 4);
    Double(p, dk != 0 || ds != 0);
    if (dk == 1 || dk == -1) AddAffine(p, &m->a1, dk > 0, ds != 0);
    if (dk == 3 || dk == -3) AddCached(p, &m->a3, dk > 0, ds != 0);
    if (ds > 0) AddAffine(p, &kBase[ds / 2], 0, 0);
    if (ds < 0) AddAffine(p, &kBase[-ds / 2], 1, 0);
  }
}

/* Each step apart, in this frame's point and multiples: the square root,
 * the tables and the inversion never on the stack together. */
BINSIGN_OUT_OF_LINE static int Recomputes(const uint8_t signature[64], const uint8_t k[32],
                                          const uint8_t public_key[32]) {
  point p;
  multiples m;
  if (Decode(&p, public_key) != 0) return -1;
  Multiples(&m, &p);
  Combine(&p, &m, k, signature + 32);
  return Encodes(&p, signature);
}

/* The hash first, so that SHA-512's state and the point's tables are
 * never on the stack together. */
int binsign_check_ed25519_verify(const uint8_t signature[64], const uint8_t public_key[32],
                                 const void* message, size_t size) {
  uint8_t k[32];
  if (!binsign_check_scalar_below_order(signature + 32)) return -1;
  binsign_check_ed25519_challenge(k, signature, public_key, message, size);
  return Recomputes(signature, k, public_key);
}
