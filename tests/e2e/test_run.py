"""The foreground server ("tollvane run") with real SSH clients."""

import signal
import socket
import subprocess
import time

import paramiko
import pytest


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=60, what="condition"):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class RunningServer:
    def __init__(self, tollvane, port):
        self.port = port
        self.out = open(tollvane.tmp / "run.out", "wb+")
        self.err = open(tollvane.tmp / "run.err", "wb+")
        self.proc = subprocess.Popen(tollvane.command("run", "ignored"), env=tollvane.env,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)

    def stdout(self):
        self.out.seek(0)
        return self.out.read()

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        # SIGINT reaches the Windows program under Wine as Ctrl+C.
        self.proc.send_signal(signal.SIGINT)
        return self.proc.wait(timeout=60)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def configured(tollvane):
    port = free_port()
    assert tollvane.run("config", "init").returncode == 0
    assert tollvane.run("config", "set", "listen_addr", f"127.0.0.1:{port}").returncode == 0
    assert tollvane.run("useradd", "alice", "--password", "wonderland").returncode == 0
    return port


def login(port, user, password):
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port=port, username=user, password=password, allow_agent=False,
                   look_for_keys=False, timeout=30, banner_timeout=30, auth_timeout=30)
    return client


def test_run_serves_reloads_and_stops_on_interrupt(tollvane, configured):
    port = configured
    server = RunningServer(tollvane, port)
    try:
        wait_for(lambda: port_open(port), what="listener")
        assert server.stdout() == f"Tollvane running on 127.0.0.1:{port} (Press Ctrl+C to stop)\n".encode()
        client = login(port, "alice", "wonderland")
        transport = client.get_transport()
        assert transport.remote_version == "SSH-2.0-Tollvane"
        with pytest.raises(paramiko.AuthenticationException):
            login(port, "bob", "builder")

        # An account added by another process reaches the running server.
        assert tollvane.run("useradd", "bob", "--password", "builder").returncode == 0
        wait_for(lambda: b'"msg":"reloading user database"' in server.stderr(), what="reload")
        wait_for(lambda: b'"msg":"loaded users","count":2' in server.stderr(), what="reloaded")
        login(port, "bob", "builder").close()

        assert server.stop() == 0
        assert server.stdout().endswith(b"(Press Ctrl+C to stop)\n\nShutting down...\n")
        wait_for(lambda: not transport.is_active(), timeout=10, what="session closed")
        assert b'"msg":"starting in foreground mode"' in server.stderr()
        log_dir = tollvane.data_dir_unix / "logs"
        assert b"auth success" in b"".join(p.read_bytes() for p in log_dir.rglob("*.log"))
    finally:
        server.kill()


def test_run_reports_a_port_in_use(tollvane, configured):
    port = configured
    with socket.socket() as blocker:
        blocker.bind(("127.0.0.1", port))
        blocker.listen()
        server = RunningServer(tollvane, port)
        try:
            assert server.proc.wait(timeout=120) == 1
        finally:
            server.kill()
    err = server.stderr()
    assert b'"level":"ERROR","msg":"server error","err":' in err


def test_run_startup_failures(tollvane):
    tollvane.data_dir_unix.mkdir(parents=True)
    cfg = tollvane.data_dir_unix / "tollvane.json"
    cfg.write_bytes(b'{"listen_addr": ""}')
    p = tollvane.run("run")
    assert (p.returncode, p.stderr) == (1, b"Error loading config: invalid config: listen_addr is required\n")
    cfg.write_bytes(b"{}")
    (tollvane.data_dir_unix / "users.json").write_bytes(b"[1]")
    p = tollvane.run("run")
    assert p.returncode == 1
    assert p.stderr.splitlines()[-1].startswith(b"Error loading users: failed to parse users file: ")
