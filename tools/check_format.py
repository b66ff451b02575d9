#!/usr/bin/env python3
"""Fails when a C++ file under the given root differs from what clang-format
makes of it with the root's .clang-format; lists the files that differ.

usage: check_format.py ROOT            check ROOT's src/, fuzz/, bench/ and tests/
       check_format.py --self-test     a planted misformatted file must fail"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

CLANG_FORMAT = "clang-format-16"
FOLDERS = ("src", "fuzz", "bench", "tests")


def differing(root: pathlib.Path) -> list[pathlib.Path]:
    files = sorted(p for folder in FOLDERS for p in (root / folder).rglob("*")
                   if p.suffix in (".cpp", ".h") and "node_modules" not in p.parts)
    bad = []
    for path in files:
        result = subprocess.run([CLANG_FORMAT, "--dry-run", "-Werror", "--style=file", str(path)],
                                capture_output=True)
        if result.returncode != 0:
            bad.append(path)
    return bad


def self_test(root: pathlib.Path) -> int:
    with tempfile.TemporaryDirectory() as scratch:
        tree = pathlib.Path(scratch)
        shutil.copy(root / ".clang-format", tree / ".clang-format")
        (tree / "src").mkdir()
        (tree / "src" / "good.cpp").write_text("int answer() {\n  return 42;\n}\n")
        (tree / "src" / "bad.cpp").write_text("int  answer( ) { return 42 ; }\n")
        if differing(tree) != [tree / "src" / "bad.cpp"]:
            print("the check did not single out the planted file", file=sys.stderr)
            return 1
    return 0


def main() -> int:
    here = pathlib.Path(__file__).resolve().parent.parent
    if sys.argv[1:] == ["--self-test"]:
        return self_test(here)
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here
    bad = differing(root)
    for path in bad:
        print(f"not formatted: {path.relative_to(root)} (run {CLANG_FORMAT} -i on it)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
