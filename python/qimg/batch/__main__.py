# SPDX-License-Identifier: Apache-2.0
"""python3 -m qimg.batch COMMAND PATTERN... [-o DIR] [batch options] [options of qimg COMMAND]

Runs qimg clean, deskew, blank or slice over many files on Dask distributed, one task per
file, with exactly the tool's outputs and report. The file patterns come first; they are
expanded here (``**`` matches folders at any depth), never by a shell. Every option that is
not one of the batch's below goes to the tool as it stands.
"""
from __future__ import annotations

import contextlib
import glob
import signal
import sys
import time

from . import COMMANDS, Terminated, UsageError, dry_run_words, report_text, run, run_tool

USAGE = """\
usage: python3 -m qimg.batch COMMAND PATTERN... [-o DIR] [options]

Runs `qimg COMMAND` ({commands}) on every file the patterns name,
one task per file on Dask distributed: a LocalCluster of worker processes on this machine
unless --scheduler names a running scheduler. Outputs and report are those of the tool.

Patterns: file names or glob patterns (quote them; ** matches folders at any depth).
Batch options:
  -o, --output DIR           the output directory (as `qimg COMMAND -o DIR/`)
  --report FILE              the merged JSON report (- for standard output)
  --json                     the report on standard output (as --report -)
  --skip-existing            resume: skip files that the --report FILE lists as done and
                             whose outputs exist; their entries are kept
  --scheduler ADDRESS        run on this scheduler (e.g. tcp://HOST:8786); it is left running
  --workers N                worker processes of the local cluster (default: the cores)
  --threads-per-worker N     threads of each local worker (default 1)
  --retries N                reruns of a task that raised (default 2)
  --dry-run                  check everything, as `qimg COMMAND --dry-run`; run nothing
  -q, --quiet                no progress bar and no summary (failures and warnings print)
  -h, --help                 this help, then the options of `qimg COMMAND`
Every other option is passed to `qimg COMMAND` (see its help below).
Exit status as the tool's: 0 done, 1 some files failed, 2 usage error, 3 nothing to do,
4 (blank) some page is not blank, 128+N stopped by signal N.
"""

# Batch options that take a value, by every name; and the flags.
_VALUED = {"-o": "output", "--output": "output", "--report": "report", "--scheduler": "scheduler",
           "--workers": "workers", "--threads-per-worker": "threads_per_worker", "--retries": "retries"}
_FLAGS = {"--json": "json", "--skip-existing": "skip_existing", "--dry-run": "dry_run",
          "-q": "quiet", "--quiet": "quiet", "-h": "help", "--help": "help"}
_INTEGERS = ("workers", "threads_per_worker", "retries")


def parse(argv: list[str]) -> dict:
    """The batch's own options, the patterns and the words for the tool, in order."""
    args = {"output": None, "report": None, "scheduler": None, "workers": None, "threads_per_worker": 1,
            "retries": 2, "json": False, "skip_existing": False, "dry_run": False, "quiet": False,
            "help": False, "patterns": [], "tool": []}
    if not argv or argv[0] in ("-h", "--help"):
        args["help"] = True
        return args
    args["command"] = argv[0]
    words = argv[1:]
    i = 0
    # The patterns come first: every word up to the first option (or after "--").
    while i < len(words) and not words[i].startswith("-"):
        args["patterns"].append(words[i])
        i += 1
    while i < len(words):
        word = words[i]
        name, has_value, value = word.partition("=") if word.startswith("--") else (word, False, None)
        if word == "--":
            args["patterns"] += words[i + 1:]
            break
        if word.startswith("-o") and len(word) > 2 and not word.startswith("--"):
            name, has_value, value = "-o", True, word[2:]  # -oDIR
        if name in _VALUED:
            key = _VALUED[name]
            if not has_value:
                if i + 1 >= len(words):
                    raise UsageError(f"{name} takes a value")
                i += 1
                value = words[i]
            if key in _INTEGERS:
                try:
                    value = int(value)
                except ValueError:
                    raise UsageError(f"{name}: '{value}' is not a whole number") from None
                if value < (0 if key == "retries" else 1):
                    raise UsageError(f"{name}: {value} is too small")
            args[key] = value
        elif name in _FLAGS and not has_value:
            args[_FLAGS[name]] = True
        elif name in ("-j", "--jobs") or word.startswith("-j"):
            raise UsageError("a batch runs one file per task: give --workers and --threads-per-worker, not -j")
        else:
            args["tool"].append(word)
        i += 1
    return args


def expand(patterns: list[str]) -> list[str]:
    """The files the patterns name, each pattern's matches sorted, each file once. A name
    without wildcards stands as it is (the tool reports it if it is missing)."""
    files: list[str] = []
    seen = set()
    for pattern in patterns:
        if glob.has_magic(pattern):
            matches = sorted(glob.glob(pattern, recursive=True))
            if not matches:
                raise UsageError(f"no file matches '{pattern}'")
        else:
            matches = [pattern]
        for path in matches:
            if path not in seen:
                seen.add(path)
                files.append(path)
    return files


def printable(text: str) -> str:
    """A name from outside for a terminal: control characters as escapes."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


class Progress:
    """The tool's lines from the workers as files finish, and a bar on standard error
    redrawn below them when it is a terminal."""

    def __init__(self, command: str, bar: bool):
        self.command = command
        self.bar = bar
        self.start = time.monotonic()
        self.failed = 0
        self.drawn = False

    def file_done(self, entry: dict, messages: list, done: int, total: int) -> None:
        self.failed += entry.get("ok") is not True
        for line in messages:
            self.say(printable(line))
        if self.bar:
            width = 30
            bar = "#" * (width * done // max(total, 1))
            sys.stderr.write(f"\r{self.command} [{bar:<{width}}] {done}/{total} files, {self.failed} failed, "
                             f"{time.monotonic() - self.start:.0f} s")
            sys.stderr.flush()
            self.drawn = True

    def say(self, line: str) -> None:
        self.clear()
        print(line, file=sys.stderr, flush=True)

    def clear(self) -> None:
        if self.drawn:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.drawn = False


@contextlib.contextmanager
def _sigterm_stops():
    # SIGTERM stops the batch as Ctrl-C does: the report of what is done is still written.
    def stop(signum, frame):
        raise Terminated(signum)

    previous = signal.signal(signal.SIGTERM, stop)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    try:
        args = parse(argv)
        if args["help"]:
            print(USAGE.format(commands=", ".join(COMMANDS)), end="")
            command = args.get("command")
            if command in COMMANDS:
                sys.stdout.flush()
                print()
                run_tool([command, "--help"])
            return 0
        command = args["command"]
        if command not in COMMANDS:
            raise UsageError(f"'{printable(command)}' is not a batch command (use {', '.join(COMMANDS)})")
        if not args["patterns"]:
            raise UsageError("give the files (names or patterns) after the command")
        inputs = expand(args["patterns"])
        report = "-" if args["json"] else args["report"]
        if args["skip_existing"] and (not report or report == "-"):
            raise UsageError("--skip-existing resumes from a report: give --report FILE")
        if args["dry_run"]:  # the tool's own, in this process
            quiet = ["-q"] if args["quiet"] else []
            return run_tool(dry_run_words(command, inputs, args["output"], [*args["tool"], *quiet], report))
        tool = list(args["tool"])
        progress = Progress(command, not args["quiet"] and report != "-" and sys.stderr.isatty())
        try:
            with _sigterm_stops():
                merged, status = run(command, inputs, args["output"], tool, scheduler=args["scheduler"],
                                     workers=args["workers"], threads_per_worker=args["threads_per_worker"],
                                     report=report, skip_existing=args["skip_existing"],
                                     retries=args["retries"],
                                     on_file=progress.file_done)
        except OSError as e:  # the scheduler cannot be reached, the report cannot be written
            progress.clear()
            print(f"qimg batch {command}: {printable(str(e))}", file=sys.stderr)
            return 1
        except KeyboardInterrupt:
            progress.clear()
            print(f"qimg batch {command}: interrupted; the report holds what is done", file=sys.stderr)
            return 128 + signal.SIGINT
        except Terminated as e:
            progress.clear()
            print(f"qimg batch {command}: stopped by signal {e.signum}; the report holds what is done",
                  file=sys.stderr)
            return 128 + e.signum
        progress.clear()
        if report == "-":
            sys.stdout.write(report_text(merged))
            sys.stdout.flush()
        elif not args["quiet"]:
            s = merged["summary"]
            where = f"; output in {printable(args['output'])}" if args["output"] is not None else ""
            print(f"{command}: {s['files']} file(s), {s['succeeded']} done, {s['failed']} failed{where}",
                  file=sys.stderr)
        return status
    except UsageError as e:
        print(f"qimg batch: {e}", file=sys.stderr)
        return e.status


if __name__ == "__main__":
    sys.exit(main())
