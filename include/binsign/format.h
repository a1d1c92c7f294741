/* SPDX-License-Identifier: MIT */
/*
 * The signed image format, for C and C++ alike.
 *
 *   offset 0     image bytes 0..31
 *   offset 32    signed length T, 4 bytes, least significant byte first
 *   offset 36    image bytes 36..L-1
 *   offset L     marker 00 44 4E 45            -+
 *   offset L+4   SHA-1 of bytes 0..L+3         | 36-byte trailer
 *   offset L+24  twelve zero bytes             -+
 *
 * An image shorter than 36 bytes is padded with zeros to 36 bytes first, so
 * the smallest signed image is 72 bytes long.
 */
#ifndef BINSIGN_FORMAT_H
#define BINSIGN_FORMAT_H

#define BINSIGN_LENGTH_FIELD_OFFSET 32u
#define BINSIGN_LENGTH_FIELD_SIZE 4u
#define BINSIGN_TRAILER_SIZE 36u
#define BINSIGN_MARKER_SIZE 4u
#define BINSIGN_DIGEST_SIZE 20u
#define BINSIGN_FILL_SIZE 12u
#define BINSIGN_MARKER_0 0x00u
#define BINSIGN_MARKER_1 0x44u
#define BINSIGN_MARKER_2 0x4Eu
#define BINSIGN_MARKER_3 0x45u
#define BINSIGN_SMALLEST_SIGNED_LENGTH 72u

#endif
