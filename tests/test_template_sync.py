"""postwick templates sync against the fake service."""

import json

import pytest

KEY = "tvm_live_0123456789abcdef"


def linked(postwick):
    postwick.write_config(json.dumps({"host": "h", "port": 25, "api_key": KEY}))


def sync(postwick, tavomi):
    return postwick.run("templates", "sync", env=tavomi.proxy_env)


def test_merge_keeps_local_templates_and_adds_new_ones(postwick, tavomi):
    linked(postwick)
    local = [{"name": "welcome", "subject": "Local", "body": "mine", "updated": "2025-01-01T00:00:00Z"}]
    postwick.templates_path.write_text(json.dumps(local))
    tavomi.templates(
        {"welcome": ("remote {{.name}}", "2026-01-01"),
         "invoice": ("<p>Invoice {{.number}} for {{.name}}</p>", "2026-02-03T04:05:06.789Z")},
        builtin=[{"name": "builtin-one"}, "anything"])
    result = sync(postwick, tavomi)
    assert result.returncode == 0
    assert result.stdout.decode() == "✓ Synced 2 templates (local: 1, remote: 2, total: 2)\n"
    stored = json.loads(postwick.templates_path.read_text())
    assert stored[0] == {**local[0]}
    assert stored[1] == {
        "name": "invoice", "subject": "Template: invoice",
        "body": "<p>Invoice {{.number}} for {{.name}}</p>",
        "html": "<p>Invoice {{.number}} for {{.name}}</p>",
        "vars": ["number", "name"], "updated": "2026-02-03T04:05:06.789Z"}
    assert "\\u003cp\\u003e" in postwick.templates_path.read_text()
    for method, path, query, headers, host in tavomi.requests:
        assert headers["Authorization"] == f"Bearer {KEY}"
        assert headers["Accept"] == "application/json"
    again = sync(postwick, tavomi)
    assert again.stdout.decode() == "✓ Synced 2 templates (local: 2, remote: 2, total: 2)\n"


def test_empty_account_writes_null(postwick, tavomi):
    linked(postwick)
    tavomi.templates({})
    result = sync(postwick, tavomi)
    assert result.stdout.decode() == "✓ Synced 0 templates (local: 0, remote: 0, total: 0)\n"
    assert postwick.templates_path.read_text() == "null"


def test_names_are_one_path_segment_and_bad_entries_are_skipped(postwick, tavomi):
    linked(postwick)
    tavomi.answer("/api/v2/templates", body={"custom_templates": [
        "bare string", {"name": 5}, {"name": "../../admin?x=1#y"}, {"name": ".."},
        {"name": "gone"}, {"name": "broken"}, {"name": "fine"}]})
    tavomi.answer("/api/v2/templates/..%2F..%2Fadmin%3Fx%3D1%23y/content", body={"content": "ok"})
    tavomi.answer("/api/v2/templates/%2E%2E/content", body={"content": "dots"})
    tavomi.answer("/api/v2/templates/gone/content", status=404, body={"error": "no"})
    tavomi.answer("/api/v2/templates/broken/content", body="not json")
    tavomi.answer("/api/v2/templates/fine/content", body={"content": "hi"})
    result = sync(postwick, tavomi)
    assert result.returncode == 0
    assert result.stdout.decode() == (
        "  Warning: could not fetch gone: server returned 404\n"
        "  Warning: could not parse broken content\n"
        "✓ Synced 3 templates (local: 0, remote: 3, total: 3)\n")
    names = [t["name"] for t in json.loads(postwick.templates_path.read_text())]
    assert names == ["../../admin?x=1#y", "..", "fine"]


# The list answer is read by the rules of the program's own files: keys exact
# or without regard to case, the later of two for one field winning.
@pytest.mark.parametrize("body, expected", [
    ('{"custom_templates": [{"name": "old"}], "Custom_Templates": [{"NAME": "new"}]}',
     "✓ Synced 1 templates (local: 0, remote: 1, total: 1)\n"),
    ('{"custom_templates": [{"name": "old"}], "custom_templates": null}',
     "✓ Synced 0 templates (local: 0, remote: 0, total: 0)\n"),
    ("[]", "Error parsing templates: cannot decode array into the template list of type object\n"),
    ('{"builtin_templates": "x", "custom_templates": []}',
     'Error parsing templates: cannot decode string into field "builtin_templates" of type list\n'),
])
def test_list_answer_decoding(postwick, tavomi, body, expected):
    linked(postwick)
    tavomi.answer("/api/v2/templates", body=body)
    tavomi.answer("/api/v2/templates/new/content", body={"content": "hi"})
    assert sync(postwick, tavomi).stdout.decode() == expected


def test_refusals_leave_the_file_untouched(postwick, tavomi):
    assert sync(postwick, tavomi).stdout == b"Not linked to Tavomi. Run 'postwick link' first.\n"
    linked(postwick)
    postwick.templates_path.write_text("[]")
    cases = [
        (401, "Server returned 401 — templates unavailable.\n"
              "Invalid API key. Run 'postwick unlink' then 'postwick link' to re-authenticate.\n"),
        (403, "Server returned 403 — templates unavailable.\n"),
        (500, "Server returned 500 — templates unavailable.\n"),
    ]
    for status, expected in cases:
        tavomi.answer("/api/v2/templates", status=status, body={})
        result = sync(postwick, tavomi)
        assert (result.returncode, result.stdout.decode()) == (0, expected)
    tavomi.answer("/api/v2/templates", body="[")
    assert sync(postwick, tavomi).stdout.decode().startswith("Error parsing templates: ")

    offline = postwick.run("templates", "sync", env={"http_proxy": "http://127.0.0.1:9", "no_proxy": ""})
    text = offline.stdout.decode()
    assert text.startswith("Error fetching templates: ")
    assert text.endswith("Using offline mode — sync will retry later.\n")
    assert KEY not in text
    assert postwick.templates_path.read_text() == "[]"

    tavomi.templates({"x": ("y", "z")})
    postwick.templates_path.write_text("{oops")
    assert sync(postwick, tavomi).stdout.decode().startswith("Error: invalid templates: ")
    assert postwick.templates_path.read_text() == "{oops"
    postwick.write_config("{bad")
    assert sync(postwick, tavomi).stdout.decode().startswith("Error loading config: invalid config: ")
