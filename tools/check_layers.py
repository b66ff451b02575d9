#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a layer above its own.

The layers, bottom to top: base, config, records and templates (side by side),
mail and bounces (side by side), send, batch, server, cli, and main.cpp on
top. A file may include headers of its own layer and of those below; layers
side by side include neither one another. Test files (*_test.cpp, test_support.*) follow
the same rule and may include the test helpers as well. Includes are checked
whether written with quotes or angle brackets; an angle-bracket include whose
first folder is no layer is a system or library header and is skipped.

    tools/check_layers.py [SRC_DIR]    (default: the src/ beside this folder)
"""
import pathlib
import re
import sys

RANKS = {
    "base": 0,
    "config": 1,
    "records": 2,
    "templates": 2,
    "mail": 3,
    "bounces": 3,
    "send": 4,
    "batch": 5,
    "server": 6,
    "cli": 7,
}
TOP = len(RANKS)  # main.cpp
TEST_HELPERS = {"base/test_support.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".cpp", ".in"}


def is_test_file(path: pathlib.Path) -> bool:
    return path.stem.endswith("_test") or path.stem == "test_support"


def rank_of(relative: pathlib.PurePath) -> int | None:
    """The layer rank of a path under src/, or None for an unknown folder."""
    if len(relative.parts) == 1:
        return TOP if relative.name == "main.cpp" else None
    return RANKS.get(relative.parts[0])


def folder_of(relative: pathlib.PurePath) -> str:
    return relative.parts[0] if len(relative.parts) > 1 else "main"


def violations(src: pathlib.Path) -> list[str]:
    found = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(src)
        own = rank_of(relative)
        if own is None:
            found.append(f"{relative}: not in any layer (add its folder to tools/check_layers.py)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            quoted, angled = match.groups()
            header = quoted or angled
            target_path = pathlib.PurePath(header)
            target = rank_of(target_path)
            if angled is not None and (target is None or len(target_path.parts) == 1):
                continue  # a system or library header
            if is_test_file(path) and header in TEST_HELPERS:
                continue
            line = text.count("\n", 0, match.start()) + 1
            shown = f'"{header}"' if quoted is not None else f"<{header}>"
            if target is None:
                found.append(f"{relative}:{line}: includes {shown}, which is in no layer")
            elif target > own:
                found.append(f"{relative}:{line}: includes {shown} from a layer above "
                             f"its own ({folder_of(relative)})")
            elif target == own and folder_of(target_path) != folder_of(relative):
                found.append(f"{relative}:{line}: includes {shown} from {folder_of(target_path)}, "
                             f"which stands beside its own layer ({folder_of(relative)})")
    return found


def main() -> int:
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parent.parent / "src")
    found = violations(src)
    for problem in found:
        print(problem)
    if found:
        print(f"{len(found)} layer violation(s); order: base -> config -> records, templates "
              "(side by side, neither includes the other) -> mail, bounces (likewise) -> send -> batch -> "
              "server -> cli "
              "-> main.cpp")
        return 1
    print("layers ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
