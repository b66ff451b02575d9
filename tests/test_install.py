"""`cmake --install` and the Debian packages that CPack makes from the same
build folder: what lands where, that the unpacked program runs, and that the
unpacked /usr/sbin/sendmail of postwick-sendmail delivers a message."""

import gzip
import os
import pathlib
import shutil
import subprocess

import pytest

from fixtures.send import config_text, fetched_mailx

ROOT = pathlib.Path(__file__).parent.parent
BUILD = pathlib.Path(os.environ.get("POSTWICK_BUILD_DIR", ROOT / "build"))

INSTALLED = sorted([
    "bin/postwick",
    "share/man/man1/postwick.1.gz",
    "share/bash-completion/completions/postwick",
    "share/zsh/vendor-completions/_postwick",
    "share/doc/postwick/copyright",
    "share/doc/postwick/changelog.gz",
    "lib/systemd/user/postwick-queue.service",
    "lib/systemd/user/postwick-queue.timer",
])


def run(*args, **kwargs):
    result = subprocess.run(args, capture_output=True, timeout=600, **kwargs)
    assert result.returncode == 0, (result.stdout + result.stderr).decode(errors="replace")
    return result.stdout.decode()


def files_below(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if not p.is_dir())


def check_tree(prefix):
    """The installed files under `prefix`, whatever put them there."""
    assert files_below(prefix) == INSTALLED
    assert run(str(prefix / "bin/postwick"), "version") == "postwick v0.3.1\n"
    man = gzip.decompress((prefix / "share/man/man1/postwick.1.gz").read_bytes())
    assert man == (ROOT / "docs/postwick.1").read_bytes()
    assert (prefix / "share/bash-completion/completions/postwick").read_bytes() == \
        (ROOT / "completions/postwick.bash").read_bytes()
    changelog = gzip.decompress((prefix / "share/doc/postwick/changelog.gz").read_bytes())
    # The newest entry names the version that the program reports.
    assert changelog.startswith(b"postwick (0.3.1) ")


def test_cmake_install_uses_the_standard_places(tmp_path):
    run("cmake", "--install", str(BUILD), "--prefix", str(tmp_path / "prefix"))
    check_tree(tmp_path / "prefix")


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    run("cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out))
    debs = {run("dpkg-deb", "-f", str(deb), "Package").strip(): deb for deb in out.glob("*.deb")}
    assert sorted(debs) == ["postwick", "postwick-sendmail"]
    return debs


@pytest.fixture(scope="module")
def package(packages):
    return packages["postwick"]


def test_package_unpacks_and_runs(package, tmp_path):
    assert package.name.startswith("postwick_0.3.1_")
    run("dpkg-deb", "-x", str(package), str(tmp_path))
    check_tree(tmp_path / "usr")
    # Everything below /usr, owned by root.
    listing = run("dpkg-deb", "-c", str(package)).splitlines()
    assert all(line.split()[1] == "root/root" and line.split()[5].startswith("./usr")
               for line in listing), listing


def test_package_control_fields(package):
    fields = run("dpkg-deb", "-f", str(package), "Package", "Version", "Section",
                 "Architecture", "Depends")
    assert "Package: postwick\nVersion: 0.3.1\nSection: mail\n" in fields
    assert "Architecture: " + run("dpkg", "--print-architecture") in fields
    # Worked out by dpkg-shlibdeps from the libraries the program links.
    depends = fields.split("Depends: ", 1)[1]
    for library in ("libc6", "libssl3", "libcurl4", "libstdc++6"):
        assert library + " (>= " in depends, depends
    assert "media-types" in depends.split(", "), depends



@pytest.mark.skipif(shutil.which("lintian") is None, reason="lintian is not installed")
def test_packages_meet_debians_policy(packages):
    result = subprocess.run(["lintian", "--fail-on", "error,warning", *map(str, packages.values())],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr

def test_sendmail_package_makes_postwick_the_system_sendmail(packages, tmp_path, postwick,
                                                            smtp_server, tls_certs):
    deb = packages["postwick-sendmail"]
    assert deb.name == "postwick-sendmail_0.3.1_all.deb"
    fields = run("dpkg-deb", "-f", str(deb), "Depends", "Provides", "Conflicts", "Replaces")
    assert fields == ("Depends: postwick (= 0.3.1)\nProvides: mail-transport-agent\n"
                      "Conflicts: mail-transport-agent\nReplaces: mail-transport-agent\n")
    root = tmp_path / "root"
    for name in ("postwick", "postwick-sendmail"):
        run("dpkg-deb", "-x", str(packages[name]), str(root))
    assert os.readlink(root / "usr/sbin/sendmail") == "../bin/postwick"
    assert os.readlink(root / "usr/lib/sendmail") == "../sbin/sendmail"
    assert (root / "usr/share/man/man8/sendmail.8.gz").resolve() == \
        root / "usr/share/man/man1/postwick.1.gz"

    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    message = b"From: cron@x.test\nTo: root@y.test\nSubject: Job\n\nIt ran.\n"
    result = subprocess.run([str(root / "usr/sbin/sendmail"), "-t"], input=message,
                            capture_output=True, timeout=60, cwd=postwick.home,
                            env={**postwick.env, "SSL_CERT_FILE": tls_certs.ca})
    assert (result.returncode, result.stderr) == (0, b"")
    [received] = server.messages
    assert received.rcpt_tos == ["root@y.test"]
    assert received.data.startswith(message.replace(b"\n", b"\r\n").split(b"\r\n\r\n")[0])


MAILX = fetched_mailx()


def installs_for_real():
    """A real install changes the machine: only as root, on one with no
    postwick and no mail transport agent installed (a fresh Debian root)."""
    if os.geteuid() != 0 or os.path.lexists("/usr/sbin/sendmail") or not MAILX:
        return False
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}\\n", "postwick", "postwick-sendmail",
                             "bsd-mailx"], capture_output=True, text=True).stdout
    return " installed" not in status


@pytest.mark.skipif(not installs_for_real(),
                    reason="installs the packages: needs root, no mail transport agent and "
                           "bsd-mailx's .deb fetched by ./dev test")
def test_installed_packages_deliver_through_usr_sbin_sendmail(packages, postwick, smtp_server,
                                                             tls_certs):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    env = {**postwick.env, "SSL_CERT_FILE": tls_certs.ca}

    def deliver(command, message):
        result = subprocess.run(command, input=message, capture_output=True, timeout=60,
                                cwd=postwick.home, env=env)
        assert (result.returncode, result.stderr) == (0, b"")
        return server.messages[-1]

    try:
        run("dpkg", "-i", str(packages["postwick"]), str(packages["postwick-sendmail"]))
        # bsd-mailx needs a mail transport agent: postwick-sendmail is one.
        run("dpkg", "-i", str(MAILX))
        assert os.path.realpath("/usr/sbin/sendmail") == "/usr/bin/postwick"

        job = deliver(["/usr/sbin/sendmail", "-t"],
                      b"From: cron@x.test\nTo: root@y.test\nSubject: Job\n\nIt ran.\n")
        assert job.rcpt_tos == ["root@y.test"]
        assert job.data.startswith(b"From: cron@x.test\r\nTo: root@y.test\r\nSubject: Job\r\n")
        assert job.data.endswith(b"\r\n\r\nIt ran.\r\n")

        # mail calls /usr/sbin/sendmail, which it was not told of.
        note = deliver(["mail", "-s", "Backup", "bob@y.test"], b"Done.\n")
        assert note.rcpt_tos == ["bob@y.test"]
        assert b"\r\nSubject: Backup\r\n" in note.data and note.data.endswith(b"\r\n\r\nDone.\r\n")
    finally:
        subprocess.run(["dpkg", "--purge", "bsd-mailx", "postwick-sendmail", "postwick"],
                       capture_output=True, timeout=600)
    assert not os.path.lexists("/usr/sbin/sendmail")
