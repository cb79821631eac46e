"""End-to-end harness: runs the real tollvane programs, the Windows build
under Wine and the native build, each with a data folder of its own."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_WINDOWS = pathlib.Path(os.environ.get("TOLLVANE_BUILD_WINDOWS", ROOT / "build" / "windows"))
BUILD_NATIVE = pathlib.Path(os.environ.get("TOLLVANE_BUILD_LINUX", ROOT / "build" / "linux"))
TARGETS = [t for t in os.environ.get("TOLLVANE_E2E_TARGETS", "native,windows").split(",") if t]


def to_windows_path(path):
    """The Windows name Wine gives a Unix path (Z: maps the root)."""
    return "Z:" + str(path).replace("/", "\\")


class Program:
    """One build of tollvane with its own ProgramData folder."""

    def __init__(self, target, tmp_path):
        self.target = target
        self.tmp = tmp_path
        self.program_data = tmp_path / "ProgramData"
        self.program_data.mkdir()
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TOLLVANE_")}
        if target == "windows":
            self.exe = BUILD_WINDOWS / "tollvane.exe"
            self.env["TOLLVANE_PROGRAMDATA"] = to_windows_path(self.program_data)
            self.env.setdefault("WINEDEBUG", "-all")
            self.env.setdefault("WINEPREFIX", os.environ.get(
                "TOLLVANE_WINEPREFIX", os.path.expanduser("~/.cache/tollvane/wineprefix")))
            self.env.pop("DISPLAY", None)
            self.sep = "\\"
        else:
            self.exe = BUILD_NATIVE / "tollvane"
            self.env["ProgramData"] = str(self.program_data)
            self.sep = "/"
        if not self.exe.exists():
            pytest.skip(f"{self.exe} is not built")

    @property
    def data_dir_unix(self):
        return self.program_data / "Tollvane"

    def path(self, unix_path):
        """A path as the program names it."""
        return to_windows_path(unix_path) if self.target == "windows" else str(unix_path)

    @property
    def data_dir(self):
        return self.path(self.data_dir_unix)

    def command(self, *args):
        if self.target == "windows":
            return ["wine", str(self.exe), *args]
        return [str(self.exe), *args]

    def run(self, *args, env=None, stdin=subprocess.DEVNULL, timeout=60):
        full_env = dict(self.env)
        full_env.update(env or {})
        proc = subprocess.run(self.command(*args), env=full_env, stdin=stdin,
                              capture_output=True, timeout=timeout)
        return proc


@pytest.fixture(params=TARGETS)
def tollvane(request, tmp_path):
    return Program(request.param, tmp_path)
