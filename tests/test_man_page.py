"""The manual page docs/postwick.1: free of mandoc warnings, and naming every
command, send option and templates subcommand of the usage text."""

import pathlib
import subprocess

PAGE = pathlib.Path(__file__).parent.parent / "docs" / "postwick.1"


def test_mandoc_lint_is_clean():
    result = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", str(PAGE)],
                            capture_output=True, timeout=60)
    assert (result.returncode, result.stdout + result.stderr) == (0, b"")


def test_documents_everything_the_usage_text_lists(usage):
    # The words of the page with the hyphen escapes, font changes and quotes taken out.
    text = PAGE.read_text().replace("\\-", "-")
    for markup in ("\\fB", "\\fI", "\\fR", '"'):
        text = text.replace(markup, " ")
    words = set(text.split())
    missing = [word for word in usage.commands + usage.send_options +
               usage.templates_subcommands if word not in words]
    assert missing == []
