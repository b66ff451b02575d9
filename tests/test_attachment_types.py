"""Attachment types by the system's media type table, through the send command."""

from fixtures.send import config_text, parse_message


def test_attachment_types_by_extension_in_any_case(postwick, smtp_server, tls_certs, tmp_path):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    names = ["report.pdf", "Photo.PNG", "rows.csv", "thing.unknownext", "README"]
    for name in names:
        (tmp_path / name).write_bytes(b"data")
    args = [arg for name in names for arg in ("-f", str(tmp_path / name))]
    result = postwick.run("send", "--to", "ann@x.test", "--subject", "types", *args,
                          env={"SSL_CERT_FILE": tls_certs.ca})
    assert result.returncode == 0, result.stdout.decode()
    [received] = server.messages
    parts = [p for p in parse_message(received).walk()
             if p.get_content_disposition() == "attachment"]
    assert [(p.get_filename(), p.get_content_type()) for p in parts] == [
        ("report.pdf", "application/pdf"), ("Photo.PNG", "image/png"), ("rows.csv", "text/csv"),
        ("thing.unknownext", "application/octet-stream"), ("README", "application/octet-stream")]
