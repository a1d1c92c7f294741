#!/usr/bin/env bash
# Shows that the proof catches real faults and weakened contracts: each
# one-line change below is made to a copy of the tree, and run.sh (at
# smaller bounds, for time) must fail on it. Prints, per fault, the alarms and unproved goals it gave.
#
#   tests/proof/faults.sh [PATTERN]   (only the changes whose name has PATTERN)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# MEMORY_MAX reaches an image of 96 bytes, whose 64 bytes of content the
# built-in SHA-1 takes as a whole block straight from the caller's bytes.
bounds=(-DMEMORY_MAX=96 -DREAD_MAX=80 -DBUFFER_MAX=66)
only=${1:-}

# name|file under src/check|text to find|what it becomes. The first ones
# are faults in the code; the last ones weaken a contract that the proof
# relies on, which must fail as well.
faults=(
  "the length bound relaxed by 4|check.c|length > area_size) {|length > area_size + 4u) {"
  "the fill loop skipping its last byte|check.c|i < BINSIGN_FILL_SIZE; ++i) fill_differs|i < BINSIGN_FILL_SIZE - 1; ++i) fill_differs"
  "the signed length written before the verdict|check.c|  status = Verdict(bytes, digest);|  if (signed_length != NULL) *signed_length = length; status = Verdict(bytes, digest);"
  "an engine call after a failed update|check.c|    if (failed != 0) return failed;|    (void)failed;"
  "the built-in SHA-1 hashing one block too many|check_sha1.c|binsign_check_sha1_blocks(sha1->state, data, take / 64u);|binsign_check_sha1_blocks(sha1->state, data, take / 64u + 1u);"
  "the field's limb 0 left unmasked after a product|check_field25519.c|  out->v[0] = (uint32_t)top & MASK26;|  out->v[0] = (uint32_t)top;"
  "the field's 2p a bit short in limb 1|check_field25519.c|  out->v[1] = f->v[1] + TWO_P_ODD - g->v[1];|  out->v[1] = f->v[1] + 0x1FFFFFEu - g->v[1];"
  "a product's wrap factor 190 for 19|check_field25519.c|  g19[9] = 19u * g[9];|  g19[9] = 190u * g[9];"
  "the NAF window reading a byte past the scalar|check_ed25519.c|  if (i < 248) window|  if (i < 256) window"
  "the SHA-256 buffer filled a byte too far|check_sha256.c|      for (i = 0; i < take; ++i) sha256->block[(used + i) % 64u] = data[i];|      for (i = 0; i <= take; ++i) sha256->block[(used + i) % 64u] = data[i];"
  "the HSS path read a node past its end|check_hss.c|12u + N + N * (chains + j)|12u + N + N * (chains + j + 1u)"
  "the HSS digits one byte short of Q's checksum|check_hss.c|  uint8_t digits[N + 2];|  uint8_t digits[N + 1];"
  "the HSS key's LM-OTS type checked one too high|check_hss.c|(type_index > 3u|(type_index > 4u"
  "the HSS lower key's room checked a byte short|check_hss.c|left < length + LMS_KEY_SIZE) return|left < length + LMS_KEY_SIZE - 1u) return"
  "the HSS leaf number let one past the tree|check_hss.c|if (q >= 1u << height|if (q > 1u << height"
  "B's multiple taken at the digit, not half of it|check_ed25519.c|    if (ds > 0) AddAffine(p, &kBase[ds / 2], 0, 0);|    if (ds > 0) AddAffine(p, &kBase[ds], 0, 0);"
  "the block function's readable bytes dropped from its contract|check_sha1_blocks.h|    requires readable_blocks: \\valid_read(data + (0 .. 64 * blocks - 1));|"
  "the HSS signature length's postcondition dropped|check_hss.c|    ensures \\result == lms_length(type_index, tree);|"
  "Check's fill postcondition weakened to true|check.c|(\\forall integer j; 20 <= j < 32 ==> binsign_proof_stored[j] == 0);|\\true;"
)

status=0
for fault in "${faults[@]}"; do
  IFS='|' read -r name file from to <<<"$fault"
  [[ "$name" == *"$only"* ]] || continue
  copy=$work/tree
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r "$root/include" "$root/src" "$root/tests" "$copy/"
  python3 - "$copy/src/check/$file" "$from" "$to" <<'EOF'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(f"the line to change is not there once: {old!r}")
open(path, "w").write(text.replace(old, new))
EOF
  echo "== $name"
  if bash "$copy/tests/proof/run.sh" "${bounds[@]}" >"$work/log" 2>&1; then
    echo "NOT CAUGHT"
    status=1
  fi
  grep -E '^  (alarm|not shown):|^\[wp\] \[Failed\]|^  \[wp\] \[|^eva:|^wp:' "$work/log" | sort -u | head -12
done
exit "$status"
