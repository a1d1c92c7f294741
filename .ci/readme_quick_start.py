#!/usr/bin/env python3
"""Runs the README's Quick start as a newcomer would and compares what each
command prints with what the README shows.

Every ```console block of the Quick start section is run in one scratch
folder, each `$ COMMAND` by the shell, with the release executables first on
the PATH; the lines that follow a command, up to the next one, are its
expected output, byte for byte apart from the console's CR LF.
"""
import os
import re
import subprocess
import sys
import tempfile


def quick_start_commands(readme):
    section = readme.split("## Quick start", 1)[1].split("\n## ", 1)[0]
    steps = []
    for block in re.findall(r"```console\n(.*?)```", section, re.S):
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append([line[2:], []])
            elif steps:
                steps[-1][1].append(line)
    return steps


def main():
    readme_path, executables = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(readme_path, encoding="utf-8") as readme:
        steps = quick_start_commands(readme.read())
    if not steps:
        sys.exit("no console commands found in the README's Quick start")
    env = dict(os.environ, PATH=executables + os.pathsep + os.environ["PATH"])
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for command, expected in steps:
            run = subprocess.run(command, shell=True, cwd=scratch, env=env,
                                 capture_output=True, check=False)
            got = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
            if run.returncode != 0 or got != expected:
                failed += 1
                print(f"FAILED: $ {command} (exit {run.returncode})")
                print("  expected:\n    " + "\n    ".join(expected))
                print("  got:\n    " + "\n    ".join(got))
                print("  standard error: " + run.stderr.decode("utf-8", "replace"))
            else:
                print(f"ok: $ {command}")
    print(f"{len(steps) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
