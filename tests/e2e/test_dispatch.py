"""The console program's entry: usage, version, unknown commands, exit codes."""

import pathlib

import pytest

USAGE = (pathlib.Path(__file__).parent / "usage.txt").read_bytes()


def test_no_arguments_prints_usage_and_fails(tollvane):
    p = tollvane.run()
    assert (p.returncode, p.stdout, p.stderr) == (1, USAGE, b"")


@pytest.mark.parametrize("word", ["help", "-h", "--help"])
def test_help_forms(tollvane, word):
    p = tollvane.run(word, "extra", "words")
    assert (p.returncode, p.stdout, p.stderr) == (0, USAGE, b"")


@pytest.mark.parametrize("word", ["-help", "HELP", "/?", "", "Version", "frobnicate"])
def test_unknown_command(tollvane, word):
    p = tollvane.run(word)
    assert p.returncode == 1
    assert p.stderr == b"Unknown command: " + word.encode() + b"\n\n"
    assert p.stdout == USAGE


def test_version(tollvane):
    for args in (["version"], ["version", "extra"]):
        p = tollvane.run(*args)
        assert (p.returncode, p.stdout, p.stderr) == (0, b"Tollvane 1.5.1 (built 2026-08-11)\n", b"")
