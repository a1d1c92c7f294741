#!/usr/bin/env python3
"""Block rates of every SHA-1 backend this CPU has, side by side with
OpenSSL's SHA-1 on the same CPU, alternating round by round; medians in
MB/s (10^6 bytes a second) on 1 MiB buffers, with ratios.

OpenSSL runs twice: as it is, and with the SHA extensions masked
(OPENSSL_ia32cap=":~0x20000000"), which is what the SIMD backend is meant
to match on CPUs without them.

  backend_rates.py SHA1_BENCH [ROUNDS]
"""
import json
import os
import re
import statistics
import subprocess
import sys

bench = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def backends():
    out = subprocess.run([bench, "--benchmark_list_tests"], capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"BlocksThroughput/([^/]+)/1048576", out)]


def backend_rate(name):
    out = subprocess.run([bench, f"--benchmark_filter=BlocksThroughput/{name}/1048576$",
                          "--benchmark_min_time=1", "--benchmark_format=json"],
                         capture_output=True, text=True).stdout
    result = json.loads(out)["benchmarks"][0]
    return None if result.get("error_occurred") else result["bytes_per_second"] / 1e6


def openssl_rate(mask):
    env = dict(os.environ)
    if mask:
        env["OPENSSL_ia32cap"] = ":~0x20000000"
    out = subprocess.run(["openssl", "speed", "-evp", "sha1", "-bytes", "1048576", "-seconds", "1"],
                         capture_output=True, text=True, env=env).stdout
    return float(out.strip().splitlines()[-1].split()[-1].rstrip("k")) / 1000


names = [n for n in backends() if backend_rate(n) is not None]
rates = {n: [] for n in names}
rates["openssl"] = []
rates["openssl, SHA extensions masked"] = []
for _ in range(rounds):
    for name in names:
        rates[name].append(backend_rate(name))
    rates["openssl"].append(openssl_rate(False))
    rates["openssl, SHA extensions masked"].append(openssl_rate(True))
median = {name: statistics.median(r) for name, r in rates.items()}
print(f"  1 MiB buffers, {rounds} alternating rounds, medians")
for name, rate in median.items():
    print(f"    {name:34s} {rate:8.0f} MB/s")
masked = median["openssl, SHA extensions masked"]
for name in names:
    print(f"    {name} / masked openssl: {median[name] / masked:.3f}")
