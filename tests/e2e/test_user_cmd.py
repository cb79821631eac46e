"""The user commands and "config set" through the real program."""

import json
import os
import pty
import re
import select
import subprocess
import time

import bcrypt

USERADD_LISTING = (b"Usage of useradd:\n"
                   b"  -home string\n    \tHome directory (default: <data_dir>/<username>)\n"
                   b"  -password string\n    \tUser password (prompted if empty)\n"
                   b"  -readonly\n    \tRead-only access\n")


def users(tollvane):
    return json.loads((tollvane.data_dir_unix / "users.json").read_bytes())["users"]


def break_config(tollvane):
    tollvane.data_dir_unix.mkdir(parents=True, exist_ok=True)
    (tollvane.data_dir_unix / "tollvane.json").write_bytes(b"{")


def test_useradd_readonly_with_password_flag(tollvane):
    p = tollvane.run("useradd", "alice", "--readonly", "--password", "s3cret")
    home = tollvane.data_dir + tollvane.sep + "data" + tollvane.sep + "alice"
    assert p.returncode == 0, p.stderr
    assert p.stdout == f'User "alice" added successfully.\nHome directory: {home}\n'.encode()
    assert b'level=INFO msg="user added" username=alice\n' in p.stderr
    assert (tollvane.data_dir_unix / "data" / "alice").is_dir()
    [alice] = users(tollvane)
    assert alice["home_dir"] == home and alice["enabled"] is True
    assert alice["permissions"] == {"read": True, "write": False, "delete": False,
                                    "rename": False, "mkdir": False, "list_dir": True}
    assert "ip_whitelist" not in alice
    assert alice["password_hash"].startswith("$2a$12$") and len(alice["password_hash"]) == 60
    assert bcrypt.checkpw(b"s3cret", alice["password_hash"].encode())
    raw = (tollvane.data_dir_unix / "users.json").read_bytes()
    assert raw.startswith(b'{\n  "version": 1,\n  "users": [\n    {\n      "username": "alice",\n')
    assert raw.endswith(b"\n}")


def test_useradd_errors(tollvane):
    assert tollvane.run("useradd", "alice", "--password=x").returncode == 0
    other_home = tollvane.tmp / "other"
    p = tollvane.run("useradd", "--home", tollvane.path(other_home), "--password", "y", "alice")
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr.endswith(b'Error: user "alice" already exists\n')
    assert not other_home.exists()

    p = tollvane.run("useradd", "--readonly")
    assert (p.returncode, p.stderr) == (1, b"Usage: tollvane useradd <username> [options]\n")
    p = tollvane.run("useradd", "bad name!", "--password", "x")
    assert p.returncode == 1
    assert p.stderr.endswith(b'Error: invalid username "bad name!": use 1-64 letters, digits, '
                             b"'.', '_' or '-' (must start with a letter or digit)\n")


def test_flag_errors_and_help(tollvane):
    p = tollvane.run("useradd", "alice", "--xml")
    assert (p.returncode, p.stdout) == (2, b"")
    assert p.stderr == b"flag provided but not defined: -xml\n" + USERADD_LISTING
    p = tollvane.run("useradd", "alice", "--readonly=maybe")
    assert p.returncode == 2
    assert p.stderr.startswith(b'invalid boolean value "maybe" for -readonly: parse error\n')
    p = tollvane.run("useradd", "alice", "--home")
    assert (p.returncode, p.stderr) == (2, b"flag needs an argument: -home\n" + USERADD_LISTING)
    p = tollvane.run("useradd", "-h")
    assert (p.returncode, p.stderr) == (0, USERADD_LISTING)
    p = tollvane.run("userlist", "--xml")
    assert p.returncode == 2
    assert p.stderr == b"flag provided but not defined: -xml\nUsage of userlist:\n  -json\n    \tOutput as JSON\n"
    p = tollvane.run("usermod", "---x")
    assert p.returncode == 2 and p.stderr.startswith(b"bad flag syntax: ---x\nUsage of usermod:\n")
    assert not (tollvane.data_dir_unix / "users.json").exists()


def test_useradd_without_console_cannot_prompt(tollvane):
    for args in (["useradd", "alice"], ["useradd", "alice", "--password="]):
        p = tollvane.run(*args, stdin=subprocess.PIPE)
        assert p.returncode == 1
        assert p.stdout == b"Enter password: "
        assert p.stderr.startswith(b"Error: failed to read password: ")
    assert not (tollvane.data_dir_unix / "users.json").exists()


def test_order_of_errors(tollvane):
    long_password = "x" * 73
    break_config(tollvane)
    # useradd hashes before it reads the configuration ...
    p = tollvane.run("useradd", "alice", "--password", long_password)
    assert p.stderr.startswith(b"Error: failed to hash password: ")
    p = tollvane.run("useradd", "alice", "--password", "fine")
    assert p.stderr.startswith(b"Error loading config: failed to parse config: ")
    # ... usermod reads the configuration and the users file first.
    p = tollvane.run("usermod", "alice", "--password", long_password)
    assert p.stderr.startswith(b"Error loading config: ")
    (tollvane.data_dir_unix / "tollvane.json").write_bytes(b"{}")
    p = tollvane.run("usermod", "ghost", "--password", long_password)
    assert p.returncode == 1
    assert p.stderr.endswith(b"Error hashing password: failed to hash password: password length exceeds 72 bytes\n")
    (tollvane.data_dir_unix / "users.json").write_bytes(b"[")
    p = tollvane.run("userlist")
    assert p.returncode == 1 and p.stderr.startswith(b"Error: failed to parse users file: ")


def test_usermod_userdel(tollvane):
    assert tollvane.run("useradd", "alice", "--password", "one").returncode == 0
    before = users(tollvane)[0]
    time.sleep(0.01)
    p = tollvane.run("usermod", "alice", "--enable", "--disable", "--password", "two", "--home", "H")
    assert (p.returncode, p.stdout) == (0, b'User "alice" updated.\n')
    assert b'msg="user updated" username=alice' in p.stderr
    after = users(tollvane)[0]
    assert after["enabled"] is False and after["home_dir"] == "H"
    assert bcrypt.checkpw(b"two", after["password_hash"].encode())
    assert after["created_at"] == before["created_at"]
    assert after["updated_at"] != before["updated_at"]
    assert after["permissions"] == before["permissions"]

    p = tollvane.run("usermod", "ghost")
    assert (p.returncode, p.stderr.splitlines()[-1]) == (1, b'Error: user "ghost" not found')
    p = tollvane.run("userdel")
    assert (p.returncode, p.stderr) == (1, b"Usage: tollvane userdel <username>\n")
    p = tollvane.run("userdel", "alice", "extra")
    assert (p.returncode, p.stdout) == (0, b'User "alice" removed.\n')
    assert users(tollvane) == []
    assert (tollvane.data_dir_unix / "data" / "alice").is_dir(), "home is left alone"
    p = tollvane.run("userdel", "alice")
    assert p.stderr.endswith(b'Error: user "alice" not found\n')


def test_userlist(tollvane):
    p = tollvane.run("userlist")
    assert (p.returncode, p.stdout) == (0, b"No users configured.\n")
    p = tollvane.run("userlist", "--json")
    assert (p.returncode, p.stdout) == (0, b"null\n")

    long_name = "a" * 25
    assert tollvane.run("useradd", long_name, "--password", "x", "--home", "<&>").returncode == 0
    assert tollvane.run("useradd", "bob", "--password", "x", "--readonly").returncode == 0
    assert tollvane.run("usermod", "bob", "--disable").returncode == 0
    bob_home = tollvane.data_dir + tollvane.sep + "data" + tollvane.sep + "bob"
    p = tollvane.run("userlist", "extra")
    lines = p.stdout.decode().splitlines()
    assert lines[0] == "USERNAME             STATUS   HOME DIR"
    assert lines[1] == "--------             ------   --------"
    assert sorted(lines[2:]) == sorted([f"{long_name} enabled  <&>", f"bob                  disabled {bob_home}"])

    p = tollvane.run("userlist", "--json")
    listed = json.loads(p.stdout)
    assert [u["username"] for u in listed] == [line.split()[0] for line in lines[2:]]
    assert b'"home_dir": "\\u003c\\u0026\\u003e"' in p.stdout
    assert list(listed[0].keys()) == ["username", "home_dir", "enabled", "permissions"]
    assert p.stdout.startswith(b'[\n  {\n    "username": ')


def test_config_set(tollvane):
    p = tollvane.run("config", "set")
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr == (b"Usage: tollvane config set <key> [value]\n\nSupported keys:\n"
                        b"  listen_addr          SFTP listen address (e.g. 0.0.0.0:2222)\n"
                        b"  webui.listen_addr    Web UI listen address (localhost only)\n"
                        b"  webui.admin_user     Web UI admin username\n"
                        b"  webui.admin_hash     Web UI admin password (hashed before saving; prompted if omitted)\n")
    cfg = tollvane.data_dir_unix / "tollvane.json"
    p = tollvane.run("config", "set", "listen_addr")
    assert (p.returncode, p.stderr) == (1, b"Value required for listen_addr\n")
    assert not cfg.exists()
    p = tollvane.run("config", "set", "Listen_Addr", "x")
    assert p.stderr == b"Unknown config key: Listen_Addr (run 'tollvane config set' for supported keys)\n"

    p = tollvane.run("config", "set", "listen_addr", "0.0.0.0:22",
                     env={"TOLLVANE_LISTEN_ADDR": "9.9.9.9:9", "TOLLVANE_PORT": "99"})
    path = tollvane.data_dir + tollvane.sep + "tollvane.json"
    assert (p.returncode, p.stdout) == (0, f"Config updated: listen_addr ({path})\n".encode())
    saved = json.loads(cfg.read_bytes())
    assert saved["listen_addr"] == "0.0.0.0:22"
    assert saved["logging"]["file_path"] == ""
    assert b"9.9.9.9" not in cfg.read_bytes()

    for key, value in (("webui.listen_addr", "127.0.0.1:1"), ("webui.admin_user", "root")):
        assert tollvane.run("config", "set", key, value, "ignored").returncode == 0
    p = tollvane.run("config", "set", "webui.admin_password", "hunter2")
    assert p.returncode == 0
    web = json.loads(cfg.read_bytes())["web_ui"]
    assert (web["listen_addr"], web["admin_user"]) == ("127.0.0.1:1", "root")
    assert bcrypt.checkpw(b"hunter2", web["admin_hash"].encode())
    assert b"hunter2" not in cfg.read_bytes()

    p = tollvane.run("config", "set", "webui.admin_hash", stdin=subprocess.PIPE)
    assert p.returncode == 1 and p.stderr.startswith(b"Error: failed to read password: ")

    cfg.write_bytes(b"not json")
    p = tollvane.run("config", "set", "foo", "bar")
    assert p.returncode == 1 and p.stderr.startswith(b"Error loading config: failed to parse config: ")


def run_at_console(tollvane, args, typed):
    """Runs the program on a pseudo-terminal (a real console, also for Wine),
    types the given lines at its prompts and returns (exit code, screen)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(tollvane.command(*args), env=tollvane.env, stdin=slave, stdout=slave,
                            stderr=subprocess.PIPE, close_fds=True)
    os.close(slave)
    screen = b""
    pending = list(typed)
    deadline = time.time() + 60
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
        if pending and visible(screen).count(b"password:") > len(typed) - len(pending):
            # Give the program time to switch echo off, as a person would.
            time.sleep(0.5)
            os.write(master, pending.pop(0) + b"\r")
        if proc.poll() is not None and not ready:
            break
    proc.wait(timeout=30)
    os.close(master)
    return proc.returncode, visible(screen), proc.stderr.read()


def visible(screen):
    """The text on a terminal screen without control sequences and blanks
    (Wine's console draws through cursor movements)."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen).replace(b" ", b"")


def test_password_prompt_at_a_console(tollvane):
    code, screen, _ = run_at_console(tollvane, ["useradd", "alice"], [b"Pa55word", b"Pa55word"])
    assert code == 0, screen
    assert b"Enterpassword:" in screen and b"Confirmpassword:" in screen
    assert b"Pa55word" not in screen, "typed password was echoed"
    assert bcrypt.checkpw(b"Pa55word", users(tollvane)[0]["password_hash"].encode())

    code, screen, err = run_at_console(tollvane, ["useradd", "bob"], [b"one", b"two"])
    assert code == 1 and err.endswith(b"Error: passwords do not match\n")
    code, screen, err = run_at_console(tollvane, ["useradd", "bob"], [b"", b""])
    assert code == 1 and err.endswith(b"Error: password cannot be empty\n")
