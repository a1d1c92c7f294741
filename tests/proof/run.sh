#!/usr/bin/env bash
# The device-side check library under Frama-C: EVA over every entry point
# (eva_main.c) and over the portable block function (blocks_main.c), for
# 32-bit and 64-bit size_t; WP, with the library's own ACSL, over the
# functions that carry a contract, the portable block function against its
# contract, a caller that relies on Check's postconditions
# (contract_clients.c), and the HSS verifier's offsets and lengths. Prints each run's figures, and last
#   eva: N alarms
#   wp: P/T goals proved
# N counts the alarms, every property of the harness EVA could not show
# (unknown or invalid, the stubs' assertions and the contracts of the calls
# included), every invalid one, and every warning; a loop invariant,
# assertion or postcondition of the library that EVA leaves unknown is
# WP's to prove, and WP proves it. Exits 0 only for N = 0 and P = T.
#
#   tests/proof/run.sh [-DNAME=VALUE ...]   (bounds, e.g. -DMEMORY_MAX=80)
#
# With BINSIGN_WP_CACHE_DIR set, WP keeps the provers' answers there, keyed
# by the exact goal, prover and time limit: a goal proved before is answered
# from it, any other goal goes to the provers (CI keeps one on its machine).
# With BINSIGN_EVA_CACHE_DIR set, each EVA run's log is kept there under a
# digest of everything its result depends on: Frama-C's version, the run's
# options and every file below src/check, include/binsign and tests/proof.
# A run with the same digest reads the log back instead of analysing again,
# and the figures say so; a change to any of those files runs EVA again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WHY3CONFIG=$work/why3.conf
why3 config detect >"$work/why3-detect.log" 2>&1

cpp="-Iinclude -Isrc/check -DBINSIGN_CHECK_PORTABLE_SHA1 $*"
# One cache folder per machine model: the two WP runs go side by side.
wp_cache() {
  if [ -n "${BINSIGN_WP_CACHE_DIR:-}" ]; then
    mkdir -p "$BINSIGN_WP_CACHE_DIR/$1"
    printf '%s\n' -wp-cache update -wp-cache-dir "$BINSIGN_WP_CACHE_DIR/$1"
  fi
}
library=(src/check/check.c src/check/check_sha1.c src/check/check_status.c)
# The harness functions gather each call's results into one state (slevel
# 0): without it every path of one call is carried into the next call and
# the work multiplies. A call's returns are kept apart by value, so a
# harness assertion after it sees each status on its own.
harness_slevel="eva_main:0,Memory:0,ReadMode:0,MemoryCalls:0,ReadCalls:0,DamagedFill:0,DamagedMarker:0"

# The digest of the inputs every EVA run shares; each run adds its options.
eva_inputs=$( (frama-c -version && find src/check include/binsign tests/proof -type f -print0 |
  LC_ALL=C sort -z | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1)

# run_eva NAME FRAMA-C-ARGUMENT...: frama-c's output in $work/NAME.log.
run_eva() {
  local name=$1 key="" cache=${BINSIGN_EVA_CACHE_DIR:-}
  shift
  if [ -n "$cache" ]; then
    key=$(printf '%s\n' "$eva_inputs" "$@" | sha256sum | cut -d' ' -f1)
    if [ -f "$cache/$key.log" ]; then
      cp "$cache/$key.log" "$work/$name.log"
      touch "$work/$name.cached"
      return 0
    fi
  fi
  frama-c "$@" >"$work/$name.log" 2>&1
  if [ -n "$cache" ] && grep -q "ANALYSIS SUMMARY" "$work/$name.log"; then
    mkdir -p "$cache"
    cp "$work/$name.log" "$cache/$key.log.$$" && mv "$cache/$key.log.$$" "$cache/$key.log"
  fi
}

eva() {
  local machdep=$1
  # The HSS verifier over any key, signature and length: each parameter
  # set's states kept apart (the verifier's split annotations), the level
  # loop's by a slevel of its own. Alongside the runs below.
  run_eva "eva-hss-$machdep" -machdep "$machdep" -cpp-extra-args="$cpp" src/check/check_hss.c \
    src/check/check_sha256.c tests/proof/hss_main.c -eva -main hss_main -eva-slevel 50 \
    -eva-slevel-function FromMemory:200,binsign_check_hss_verify_read:1000 \
    -eva-no-show-progress &
  # The block function's body is left out of this run, so EVA takes it at
  # its contract (the body is analysed on its own below): hashing through
  # its 80 rounds for every length would take the run past its time. The
  # slevel keeps the paths of one check apart: loops of up to 64
  # iterations and the status splits of every callback.
  run_eva "eva-$machdep" -machdep "$machdep" -cpp-extra-args="$cpp" "${library[@]}" \
    tests/proof/eva_main.c -eva -main eva_main -eva-slevel 100 \
    -eva-split-return full -eva-slevel-function "$harness_slevel" -eva-no-show-progress
  # The Ed25519 field arithmetic, unsigned overflow warned on: no limb
  # ever wraps, and each operation's result is within the bounds it takes.
  run_eva "eva-field-$machdep" -machdep "$machdep" -cpp-extra-args="$cpp" \
    src/check/check_field25519.c tests/proof/field_main.c -eva -main field_main \
    -warn-unsigned-overflow -eva-slevel 50 -eva-no-show-progress
  # The Ed25519 verifier over any signature, key and message: the point
  # arithmetic's loops are unrolled far enough to keep every table index
  # and every byte read apart.
  run_eva "eva-verify-$machdep" -machdep "$machdep" -cpp-extra-args="$cpp" \
    src/check/check_ed25519.c src/check/check_field25519.c src/check/check_scalar25519.c \
    src/check/check_sha512.c tests/proof/verify_main.c -eva -main verify_main -eva-slevel 2000 \
    -eva-no-show-progress
  run_eva "eva-sha256-$machdep" -machdep "$machdep" -cpp-extra-args="$cpp" \
    src/check/check_sha256.c tests/proof/sha256_main.c -eva -main sha256_main -eva-slevel 300 \
    -eva-no-show-progress
  run_eva "eva-blocks-$machdep" -machdep "$machdep" -cpp-extra-args="$cpp" \
    src/check/sha1_blocks_portable.c tests/proof/blocks_main.c -eva -main blocks_main \
    -eva-slevel 400 -eva-no-show-progress
  wait
}

wp() {
  local machdep=$1
  local cache
  mapfile -t cache < <(wp_cache "$machdep")
  # Typed+cast: the callbacks take void pointers to the bytes. Calls
  # through a function pointer are checked against the `calls` clauses
  # instead of RTE's \valid_function, which WP does not implement.
  frama-c -machdep "$machdep" -cpp-extra-args="$cpp" src/check/check.c src/check/check_status.c \
    -wp -wp-rte \
    -rte-no-pointer-call -wp-model Typed+cast -wp-prover cvc4,z3 -wp-timeout 10 -wp-par 1 "${cache[@]}" \
    >"$work/wp-$machdep.log" 2>&1
  # The portable block function's body against the contract that EVA
  # takes it at above: a precondition dropped from the contract leaves a
  # read in the body unproved.
  frama-c -machdep "$machdep" -cpp-extra-args="$cpp" src/check/sha1_blocks_portable.c -wp -wp-rte \
    -wp-model Typed+cast -wp-prover cvc4,z3 -wp-timeout 10 -wp-par 1 "${cache[@]}" \
    >"$work/wp-blocks-$machdep.log" 2>&1
  # The HSS verifier's lengths, offsets and type codes: every read of the
  # signature within its LMS signature and each of those within the whole
  # (Take's precondition at each call), q below the tree's leaves, the
  # leaf's node number without wrapping. The tables' values are read off
  # their initialisers; the SHA-256 is taken at its contracts.
  frama-c -machdep "$machdep" -cpp-extra-args="$cpp" src/check/check_hss.c -wp -wp-rte \
    -wp-init-const -wp-fct binsign_check_hss_verify_read,VerifyLms,LmsLength,Pad,Head,BeginHash,Big32,PutBig32 \
    -wp-model Typed+cast -wp-prover cvc4,z3 -wp-timeout 10 -wp-par 1 "${cache[@]}" \
    >"$work/wp-hss-$machdep.log" 2>&1
  # A caller that relies on Check's postconditions alone: a postcondition
  # weakened in check.c leaves one of its assertions unproved.
  frama-c -machdep "$machdep" -cpp-extra-args="$cpp" tests/proof/contract_clients.c -wp \
    -wp-fct contract_clients -wp-prop client_in_range,client_digest,client_fill \
    -wp-model Typed+cast -wp-prover cvc4,z3 -wp-timeout 10 -wp-par 1 "${cache[@]}" \
    >"$work/wp-clients-$machdep.log" 2>&1
}

start=$SECONDS
for machdep in x86_32 x86_64; do
  eva "$machdep" &
done
wait
for machdep in x86_32 x86_64; do
  wp "$machdep" &
done
wait

python3 - "$work" <<'EOF'
import pathlib, re, sys
work = pathlib.Path(sys.argv[1])
alarms = proved = total = cached = eva_replayed = 0
eva_runs = len(list(work.glob("eva-*.log")))
for log in sorted(work.glob("eva-*.log")):
    text = log.read_text()
    if "ANALYSIS SUMMARY" not in text:
        print(f"{log.stem}: no summary\n{text[-2000:]}")
        alarms += 1
        continue
    found = sum(int(n) for n in re.findall(r"(\d+) alarms? generated", text))
    warnings = sum(int(e) + int(w) for e, w in re.findall(r"(\d+) errors?\s+(\d+) warnings?", text))
    coverage = re.search(r"(\d+) statements reached \(out of (\d+)\)", text)
    # Every message, its lines joined; a property's status is one of them.
    messages = [" ".join(m.split()) for m in re.split(r"\n(?=\[)", text)]
    unproven = 0
    for message in messages:
        m = re.match(r"\[eva:alarm\] (\S+?):\d+: Warning: (.*got status (\w+).*)", message)
        if not m:
            continue
        where, what, status = m.groups()
        wp_proves = (where.startswith("src/check/") and status == "unknown" and
                     re.search(r"loop invariant|postcondition|assertion", what))
        if not wp_proves:
            unproven += 1
            print(f"  not shown: {message}")
    replayed = log.with_suffix(".cached").exists()
    eva_replayed += replayed
    print(f"{log.stem}: {found} alarms, {unproven} properties not shown, {warnings} errors and warnings,"
          f" {coverage.group(1)} of {coverage.group(2)} statements reached" +
          (" (the log of an earlier run on the same inputs)" if replayed else ""))
    for message in messages:
        if message.startswith("[eva:alarm]") and "got status" not in message:
            print(f"  alarm: {message}")
    alarms += found + unproven + warnings
for log in sorted(work.glob("wp-*.log")):
    text = log.read_text()
    m = re.search(r"Proved goals:\s+(\d+) / (\d+)", text)
    if not m:
        print(f"{log.stem}: no result\n{text[-2000:]}")
        total += 1
        continue
    print(f"{log.stem}: {m.group(1)} of {m.group(2)} goals proved")
    for line in re.findall(r"\[wp\] \[(?:Failed|Unknown|Timeout)\].*", text):
        print("  " + line)
    proved += int(m.group(1))
    total += int(m.group(2))
    cached += len(re.findall(r"\[wp\] \[[^]]+\] Goal .*: Valid .*\(cached\)", text))
print(f"eva: {alarms} alarms" +
      (f" ({eva_replayed} of {eva_runs} runs read back from the cache)" if eva_replayed else ""))
print(f"wp: {proved}/{total} goals proved" +
      (f" ({cached} by provers' answers from the cache)" if cached else ""))
sys.exit(0 if alarms == 0 and proved == total else 1)
EOF
status=$?
echo "proof: $((SECONDS - start)) s" >&2
exit $status
