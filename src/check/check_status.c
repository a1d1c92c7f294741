/* SPDX-License-Identifier: MIT */
/* The names of the check's statuses, integrity and keyed alike. */
#include "binsign/check.h"

/*@ assigns \nothing;
    ensures \valid_read(\result);
*/
const char* binsign_check_status_name(binsign_check_status status) {
  /* The names one after another, each found by its offset, in the order of
   * the values, which run from 0 without gaps; the last one for any other
   * value. */
  static const char names[] =
      "ok\0area too small\0length out of range\0unsigned\0digest mismatch\0"
      "fill not zero\0read failed\0buffer too small\0invalid argument\0hash failed\0"
      "no keyed block\0keyed block malformed\0no valid signature\0manifest invalid\0"
      "image digest mismatch\0type not allowed\0rollback\0wrong device class\0"
      "required algorithm missing\0unknown status";
  static const uint16_t starts[] = {0,   3,   18,  38,  47,  63,  77,  89,  106, 123,
                                    135, 150, 172, 191, 208, 230, 247, 256, 275, 302};
  unsigned index = (unsigned)status;
  if (index > (unsigned)BINSIGN_CHECK_REQUIRED_ALGORITHM_MISSING + 1u)
    index = (unsigned)BINSIGN_CHECK_REQUIRED_ALGORITHM_MISSING + 1u;
  return names + starts[index];
}
