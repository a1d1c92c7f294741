/* SPDX-License-Identifier: MIT */
/* The SHA-1 block function: one per core family, all with this one
 * signature, chosen here and only here from the compiler's own macros.
 * Every file of the folder is compiled for every core; the files for other
 * cores compile to nothing. BINSIGN_CHECK_SMALL (size first) and
 * BINSIGN_CHECK_PORTABLE_SHA1 force the portable C one. */
#ifndef BINSIGN_CHECK_SHA1_BLOCKS_H
#define BINSIGN_CHECK_SHA1_BLOCKS_H

#include <stdint.h>

/* The assembly is GCC-style inline assembly (GCC, Clang), and the ARM
 * files byte-swap words loaded little-endian. */
#if defined(BINSIGN_CHECK_SMALL) || defined(BINSIGN_CHECK_PORTABLE_SHA1) || !defined(__GNUC__) || \
    defined(__ARMEB__)
#define BINSIGN_CHECK_SHA1_PORTABLE 1
#elif defined(__thumb2__) && (defined(__ARM_ARCH_7M__) || defined(__ARM_ARCH_7EM__) || \
                              defined(__ARM_ARCH_8M_MAIN__) || defined(__ARM_ARCH_8_1M_MAIN__))
#define BINSIGN_CHECK_SHA1_ARMV7M 1
#elif defined(__thumb__) && (defined(__ARM_ARCH_6M__) || defined(__ARM_ARCH_8M_BASE__))
#define BINSIGN_CHECK_SHA1_ARMV6M 1
#elif defined(__riscv) && defined(__riscv_xlen) && __riscv_xlen == 32
#define BINSIGN_CHECK_SHA1_RV32 1
#else
#define BINSIGN_CHECK_SHA1_PORTABLE 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Hashes `blocks` (at least one) whole 64-byte blocks at `data`, any
 * alignment, into `state`: it reads those 64 * blocks bytes and nothing
 * beyond them (no read-ahead), and writes the five state words only. The
 * portable function is analysed against this contract; the assembly ones
 * are held to it by the tests that compare them with the portable one. */
/*@ requires valid_state: \valid(state + (0 .. 4));
    requires some_blocks: blocks >= 1;
    requires readable_blocks: \valid_read(data + (0 .. 64 * blocks - 1));
    requires separate: \separated(state + (0 .. 4), data + (0 .. 64 * blocks - 1));
    assigns state[0 .. 4] \from state[0 .. 4], data[0 .. 64 * blocks - 1];
*/
void binsign_check_sha1_blocks(uint32_t state[5], const uint8_t* data, uint32_t blocks);

#ifdef __cplusplus
}
#endif

#endif
