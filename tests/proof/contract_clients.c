/* SPDX-License-Identifier: MIT */
/* A caller of the check's inner function that relies on its contract and
 * nothing else: WP proves each assertion below from Check's postconditions
 * alone (its body is not looked at), so a postcondition weakened in
 * check.c fails here even though the check itself still proves. */
#include "check.c"

void contract_clients(const source* from, uint32_t area_size, hasher* hash,
                      uint32_t* signed_length) {
  binsign_check_status status = Check(from, area_size, hash, signed_length);
  /*@ assert client_in_range: status == BINSIGN_CHECK_OK ==>
               72 <= binsign_proof_limit <= area_size &&
               (signed_length != \null ==> *signed_length == binsign_proof_limit); */
  /*@ assert client_digest: status == BINSIGN_CHECK_OK ==>
               \forall integer j; 0 <= j < 20 ==>
                 binsign_proof_stored[j] == binsign_proof_digest[j]; */
  /*@ assert client_fill: status == BINSIGN_CHECK_OK ==>
               \forall integer j; 20 <= j < 32 ==> binsign_proof_stored[j] == 0; */
  (void)status;
}
