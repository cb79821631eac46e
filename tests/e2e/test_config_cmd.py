"""The "config" command through the real program."""

import json


def default_file(data_dir, sep):
    """The default configuration file for a data directory, byte for byte."""
    q = json.dumps(data_dir)[1:-1]
    s = json.dumps(sep)[1:-1]
    return (
        "{\n"
        '  "listen_addr": "0.0.0.0:2222",\n'
        '  "max_connections": 100,\n'
        '  "idle_timeout": "10m0s",\n'
        '  "host_keys": {\n'
        f'    "ed25519_path": "{q}{s}host_ed25519",\n'
        f'    "rsa_path": "{q}{s}host_rsa",\n'
        '    "rsa_bits": 4096\n'
        "  },\n"
        '  "crypto": {\n'
        '    "ciphers": [\n'
        '      "aes128-gcm@openssh.com",\n'
        '      "aes256-gcm@openssh.com",\n'
        '      "chacha20-poly1305@openssh.com",\n'
        '      "aes128-ctr",\n'
        '      "aes192-ctr",\n'
        '      "aes256-ctr"\n'
        "    ],\n"
        '    "macs": [\n'
        '      "hmac-sha2-256-etm@openssh.com",\n'
        '      "hmac-sha2-256"\n'
        "    ],\n"
        '    "key_exchanges": [\n'
        '      "curve25519-sha256",\n'
        '      "curve25519-sha256@libssh.org",\n'
        '      "ecdh-sha2-nistp256",\n'
        '      "ecdh-sha2-nistp384"\n'
        "    ]\n"
        "  },\n"
        f'  "data_dir": "{q}{s}data",\n'
        f'  "log_dir": "{q}{s}logs",\n'
        f'  "users_file": "{q}{s}users.json",\n'
        '  "rate_limit": {\n'
        '    "enabled": true,\n'
        '    "max_attempts": 10,\n'
        '    "window_seconds": 600,\n'
        '    "ban_seconds": 60\n'
        "  },\n"
        '  "web_ui": {\n'
        '    "enabled": true,\n'
        '    "listen_addr": "127.0.0.1:8443",\n'
        '    "admin_user": "admin",\n'
        '    "admin_hash": ""\n'
        "  },\n"
        '  "logging": {\n'
        '    "level": "info",\n'
        '    "file_path": "",\n'
        '    "max_size_mb": 50,\n'
        '    "enable_event_log": true,\n'
        '    "log_file_ops": true,\n'
        '    "syslog": {\n'
        '      "enabled": false,\n'
        '      "address": "",\n'
        '      "protocol": "udp",\n'
        '      "facility": 16,\n'
        '      "tag": "tollvane"\n'
        "    }\n"
        "  }\n"
        "}"
    )


def test_config_without_subcommand(tollvane):
    p = tollvane.run("config")
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr == b"Usage: tollvane config <init|show|set|hostkeys>\n"
    p = tollvane.run("config", "list")
    assert (p.returncode, p.stderr) == (1, b"Unknown config command: list\n")


def test_init_writes_the_default_file_once(tollvane):
    d = tollvane.data_dir
    cfg_path = d + tollvane.sep + "tollvane.json"
    p = tollvane.run("config", "init", "ignored")
    assert (p.returncode, p.stderr) == (0, b"")
    assert p.stdout == (f"Config file created: {cfg_path}\n"
                        f"Data directory: {d}{tollvane.sep}data\n"
                        "Listen address: 0.0.0.0:2222\n").encode()
    written = (tollvane.data_dir_unix / "tollvane.json").read_bytes()
    assert written == default_file(d, tollvane.sep).encode()
    for sub in ("data", "logs"):
        assert (tollvane.data_dir_unix / sub).is_dir()

    p = tollvane.run("config", "init")
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr == f"Config file already exists: {cfg_path}\n".encode()
    assert (tollvane.data_dir_unix / "tollvane.json").read_bytes() == written


def test_init_ignores_environment_overrides(tollvane):
    p = tollvane.run("config", "init", env={"TOLLVANE_PORT": "2200", "TOLLVANE_LISTEN_ADDR": "1.2.3.4:5"})
    assert p.returncode == 0
    assert p.stdout.endswith(b"Listen address: 0.0.0.0:2222\n")
    assert b"2200" not in (tollvane.data_dir_unix / "tollvane.json").read_bytes()


def test_show_without_file_prints_defaults(tollvane):
    p = tollvane.run("config", "show", env={"TOLLVANE_PORT": "2200"})
    assert (p.returncode, p.stderr) == (0, b"")
    assert p.stdout == default_file(tollvane.data_dir, tollvane.sep).encode() + b"\n"
    assert not tollvane.data_dir_unix.exists()


def test_show_applies_overrides_and_derived_log_file(tollvane):
    assert tollvane.run("config", "init").returncode == 0
    log_dir = tollvane.path(tollvane.tmp / "elsewhere")
    p = tollvane.run("config", "show",
                     env={"TOLLVANE_PORT": "2200", "TOLLVANE_LOG_DIR": log_dir, "TOLLVANE_MAX_CONN": "0"})
    assert (p.returncode, p.stderr) == (0, b"")
    shown = json.loads(p.stdout)
    assert shown["listen_addr"] == "0.0.0.0:2200"
    assert shown["log_dir"] == log_dir
    assert shown["logging"]["file_path"] == log_dir + tollvane.sep + "tollvane.log"
    assert shown["max_connections"] == 100
    assert p.stdout.endswith(b"\n}\n")


def test_show_reports_a_broken_file(tollvane):
    tollvane.data_dir_unix.mkdir(parents=True)
    (tollvane.data_dir_unix / "tollvane.json").write_bytes(b'{"idle_timeout": 600}')
    p = tollvane.run("config", "show")
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr.startswith(b"Error: failed to parse config: ")
    (tollvane.data_dir_unix / "tollvane.json").write_bytes(b'{"listen_addr": ""}')
    p = tollvane.run("config", "show")
    assert p.stderr == b"Error: invalid config: listen_addr is required\n"


def test_show_escapes_html_characters(tollvane):
    tollvane.data_dir_unix.mkdir(parents=True)
    (tollvane.data_dir_unix / "tollvane.json").write_text('{"web_ui": {"admin_user": "<a&b>"}}')
    p = tollvane.run("config", "show")
    assert b'"admin_user": "\\u003ca\\u0026b\\u003e"' in p.stdout


def test_hostkeys(tollvane):
    import subprocess
    p = tollvane.run("config", "hostkeys")
    assert (p.returncode, p.stdout) == (0, b"No host keys found. Run the server once to generate them.\n")
    assert not tollvane.data_dir_unix.exists(), "never creates keys"

    tollvane.data_dir_unix.mkdir(parents=True)
    expected = set()
    for name, kind in (("ed25519", "ed25519"), ("rsa", "rsa")):
        key = tollvane.data_dir_unix / f"host_{name}"
        subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-f", str(key)], check=True)
        fingerprint = subprocess.run(["ssh-keygen", "-lf", str(key)], check=True,
                                     capture_output=True, text=True).stdout.split()[1]
        expected.add(f"{name:<10} {fingerprint}")
    p = tollvane.run("config", "hostkeys")
    assert (p.returncode, p.stderr) == (0, b"")
    assert set(p.stdout.decode().splitlines()) == expected
