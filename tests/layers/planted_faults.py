#!/usr/bin/env python3
"""Runs tools/check_layers.py on small source trees in a temporary folder:
one that keeps the layer order must pass, and each tree with one planted
fault (an upward include, written with quotes or angle brackets, or an
include between side-by-side layers: records and templates, mail and bounces) must fail
and name the file. Exits non-zero when the checker misses a fault."""

import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check_layers.py"

# Every tree holds these files; a case adds one line to one of them.
FILES = {
    "base/strings.h": '#pragma once\n#include <string>\n',
    "config/config.h": '#pragma once\n#include "base/strings.h"\n',
    "records/sent_log.h": '#pragma once\n#include <base/strings.h>\n',
    "templates/template_store.h": '#pragma once\n#include "config/config.h"\n',
    "mail/composer.cpp": '#include <gtest/gtest.h>\n#include "templates/template_store.h"\n',
    "bounces/classify_message.h": '#pragma once\n#include "records/sent_log.h"\n',
    "send/send_road.h": '#pragma once\n#include "mail/composer.h"\n',
    "batch/batch_send.h": '#pragma once\n#include "send/send_road.h"\n',
    "cli/commands.h": '#pragma once\n#include <nlohmann/json.hpp>\n#include "mail/composer.h"\n',
    "main.cpp": '#include "cli/commands.h"\n#include <cli/commands.h>\n',
}

# (the file, the line planted in it)
FAULTS = {
    "upward, quoted": ("mail/composer.cpp", '#include "cli/commands.h"'),
    "upward, angle brackets": ("base/strings.h", "#include <cli/commands.h>"),
    "upward, angle brackets with blanks": ("config/config.h", "  #  include<records/sent_log.h>"),
    "records includes templates": ("records/sent_log.h", '#include "templates/template_store.h"'),
    "templates includes records": ("templates/template_store.h", "#include <records/sent_log.h>"),
    "bounces includes mail": ("bounces/classify_message.h", '#include "mail/composer.h"'),
    "mail includes bounces": ("mail/composer.cpp", "#include <bounces/classify_message.h>"),
    "bounces includes send": ("bounces/classify_message.h", '#include "send/send_road.h"'),
    "send includes batch": ("send/send_road.h", '#include "batch/batch_send.h"'),
    "batch includes cli": ("batch/batch_send.h", "#include <cli/commands.h>"),
    "a folder that is no layer": ("cli/commands.h", '#include "extra/thing.h"'),
}


def check(files: dict[str, str]) -> subprocess.CompletedProcess:
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp) / "src"
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        return subprocess.run([sys.executable, str(CHECKER), str(src)],
                              capture_output=True, text=True)


def main() -> int:
    failures = []
    clean = check(FILES)
    if clean.returncode != 0:
        failures.append(f"the clean tree fails:\n{clean.stdout}")
    for name, (file, line) in FAULTS.items():
        files = dict(FILES)
        files[file] += line + "\n"
        result = check(files)
        if result.returncode != 1 or not result.stdout.startswith(file + ":"):
            failures.append(f"{name}: not caught (status {result.returncode}):\n{result.stdout}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"the clean tree passes and {len(FAULTS)} planted faults are caught")
    return 0


if __name__ == "__main__":
    sys.exit(main())
