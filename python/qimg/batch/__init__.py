# SPDX-License-Identifier: Apache-2.0
"""Run a qimg command over many files on Dask distributed.

Every file is one task. A task runs the qimg command line in the worker's process on that
one file (``qimg._native.run_tool``), so pages, outputs, their names and the report entry are
exactly those of ``qimg COMMAND``; the client merges the entries into one report in the
tool's format.

Without a client or a scheduler address a ``LocalCluster`` of worker processes on loopback
is started for the batch and stopped at its end::

    import glob
    import qimg.batch

    report = qimg.batch.clean(sorted(glob.glob("scans/**/*.tif", recursive=True)), "out/",
                              despeckle=True, workers=4)
    print(report["summary"])

How outputs reach the output directory: the tool writes a task's outputs into the folder
of its worker thread inside the run's folder in the output directory (``.qimg-batch-*``),
atomically as it always writes, and the task then renames each finished file to its place.
A worker that dies in the middle leaves at most its folder behind, never a partial output;
the client removes the run's folder when it ends, on every path. Renaming within one file
system is atomic, which is why the folder sits inside the output directory.
"""
from __future__ import annotations

import contextlib
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import uuid
from typing import Callable, Iterable, Sequence

from .. import _native
from ..errors import OptionError

__all__ = ["COMMANDS", "UsageError", "Terminated", "run", "clean", "deskew", "blank", "slice", "connect",
           "check", "tool_options"]

# The commands a batch runs; each writes what `qimg COMMAND` writes.
COMMANDS = ("clean", "deskew", "blank", "slice")

# Exit statuses, as the tool's.
EXIT_OK = 0
EXIT_SOME_FAILED = 1
EXIT_USAGE = 2
EXIT_NOTHING_TO_DO = 3

# The folder prefix of the outputs that are still being written.
STAGE_PREFIX = ".qimg-batch-"

# Tasks handed to the scheduler at once per worker thread; more are added as they finish,
# so that a batch of millions of files does not sit in the scheduler's memory.
_TASKS_PER_THREAD = 64


class UsageError(OptionError):
    """The command line is wrong, or it would change nothing; no file was processed.

    ``status`` is the tool's exit status for it (2 usage error, 3 nothing to do).
    """

    def __init__(self, message: str, status: int = EXIT_USAGE):
        super().__init__(message)
        self.status = status


class Terminated(BaseException):
    """The batch was stopped by a signal (SIGTERM); the report was written first."""

    def __init__(self, signum: int):
        super().__init__(f"stopped by signal {signum}")
        self.signum = signum


class _TaskInterrupted(RuntimeError):
    """The tool in a worker was stopped by a signal (the worker is going away): run again."""


def run_tool(words: Sequence[str]) -> int:
    """``qimg WORDS...`` in this process; the tool's exit status."""
    return _native.run_tool(list(words))


# ---------------------------------------------------------------------------------------------
# Options in words


def tool_options(options: dict) -> list[str]:
    """Keyword arguments as the tool's options: ``max_angle=3`` is ``--max-angle=3``,
    ``despeckle=True`` is ``--despeckle``, ``dots=False`` is ``--no-dots`` (refused by the
    tool's check where the option has no such form); None leaves the option out, and a list
    or tuple gives it once per value."""
    words: list[str] = []
    for key, value in options.items():
        name = "--" + key.replace("_", "-")
        values = value if isinstance(value, (list, tuple)) else [value]
        for item in values:
            if item is None:
                continue
            if item is False:
                words.append("--no-" + name[2:])
            elif item is True:
                words.append(name)
            else:
                words.append(f"{name}={os.fspath(item) if isinstance(item, os.PathLike) else item}")
    return words


# ---------------------------------------------------------------------------------------------
# The tool's own check of a command line


class _ToolStreams:
    """The standard streams of this process while the tool runs in it (tasks in a worker,
    the check in the client).

    Standard output goes to /dev/null: what the tool prints for a person there (the answers
    of deskew --detect-only, ...) has no reader in a worker, and a local worker's standard
    output is the client's, which may carry the report. Standard error goes to a file, and
    each task takes the tool's lines ("qimg: ...": failures and warnings) written since the
    last task took its own, to hand them to the client; other lines (the worker's own log)
    go on to the real standard error. Shared by the tasks running at once in the process.
    """

    _lock = threading.Lock()
    _depth = 0
    _saved: tuple[int, int] = (-1, -1)
    _capture = None
    _taken = 0

    def __enter__(self):
        cls = type(self)
        with cls._lock:
            if cls._depth == 0:
                sys.stdout.flush()
                sys.stderr.flush()
                cls._saved = (os.dup(1), os.dup(2))
                if cls._capture is None:  # kept for the life of the process, emptied each time
                    cls._capture = tempfile.TemporaryFile()
                os.ftruncate(cls._capture.fileno(), 0)
                cls._taken = 0
                null = os.open(os.devnull, os.O_WRONLY)
                os.dup2(null, 1)
                os.close(null)
                os.dup2(cls._capture.fileno(), 2)
            cls._depth += 1
        return self

    def take(self, every_line: bool = False) -> list[str]:
        """The tool's lines written since the last take (by any run in the process); with
        every_line, all lines written (a usage error of the command-line parser, too)."""
        cls = type(self)
        with cls._lock:
            sys.stderr.flush()
            size = os.fstat(cls._capture.fileno()).st_size
            os.lseek(cls._capture.fileno(), cls._taken, os.SEEK_SET)
            text = os.read(cls._capture.fileno(), size - cls._taken) if size > cls._taken else b""
            cls._taken += len(text)
        lines, other = [], []
        for line in text.decode("utf-8", "replace").splitlines():
            (lines if every_line or line.startswith("qimg") else other).append(line)
        if other:
            os.write(cls._saved[1], ("\n".join(other) + "\n").encode())
        return lines

    def __exit__(self, *exc):
        cls = type(self)
        with cls._lock:
            cls._depth -= 1
            if cls._depth == 0:
                sys.stdout.flush()
                sys.stderr.flush()
                os.dup2(cls._saved[0], 1)
                os.dup2(cls._saved[1], 2)
                os.close(cls._saved[0])
                os.close(cls._saved[1])
        return False


def _as_directory(path: str) -> str:
    # The tool takes -o as a directory when it ends in a separator; the names it makes
    # under it are the same with or without one.
    return path if path.endswith(os.sep) else path + os.sep


def dry_run_words(command: str, inputs: Sequence[str], out_dir: str | None, options: Sequence[str],
                  report: str | None) -> list[str]:
    """The tool's words for its dry run of the whole batch."""
    words = [command, *options, "--dry-run"]
    if report:
        words += ["--report", report]
    if out_dir is not None:
        words += ["-o", _as_directory(out_dir)]
    return [*words, "--", *inputs]


def check(command: str, inputs: Sequence[str], out_dir: str | None, options: Sequence[str]) -> dict:
    """Runs the tool's dry run of the whole batch in this process: the options, the output
    names (two inputs written to one name, an output that is an input) and every input's
    pages are checked exactly as ``qimg COMMAND`` checks them. Returns the dry run's report;
    raises UsageError with the tool's message when the tool would refuse the batch."""
    if command not in COMMANDS:
        raise UsageError(f"'{command}' is not a batch command (use {', '.join(COMMANDS)})")
    if not inputs:
        raise UsageError("no input files")
    with tempfile.TemporaryDirectory(prefix="qimg-batch-") as tmp:
        plan_path = os.path.join(tmp, "plan.json")
        with _ToolStreams() as streams:
            status = run_tool(dry_run_words(command, inputs, out_dir, [*options, "-q"], plan_path))
            said = "\n".join(streams.take(every_line=True)).strip()
        if status >= 128:
            raise Terminated(status - 128)
        if status in (EXIT_USAGE, EXIT_NOTHING_TO_DO) or not os.path.exists(plan_path):
            raise UsageError(said or f"qimg {command} refused the command line", status)
        with open(plan_path, encoding="utf-8") as f:
            plan = json.load(f)
    return plan


# ---------------------------------------------------------------------------------------------
# One task: one file, in a worker


def _rewrite(value, prefix: str, out_dir: str):
    """The entry with every path under the staging folder named at its place in out_dir."""
    if isinstance(value, dict):
        return {k: _rewrite(v, prefix, out_dir) for k, v in value.items()}
    if isinstance(value, list):
        return [_rewrite(v, prefix, out_dir) for v in value]
    if isinstance(value, str) and value.startswith(prefix):
        return os.path.join(out_dir, value[len(prefix):])
    return value


# Names this process's folders under a run's staging folder apart from other processes'.
_PROCESS_TOKEN = uuid.uuid4().hex[:12]


def _slot(stage_root: str) -> str:
    """The folder under stage_root that the tasks of this thread of this process write in,
    one after another; a process that dies leaves its folder to the client's clean-up, and
    no later task uses it."""
    return os.path.join(stage_root, f"{_PROCESS_TOKEN}-{os.getpid()}-{threading.get_ident()}")


def _empty(folder: str) -> None:
    with contextlib.suppress(FileNotFoundError):
        for name in os.listdir(folder):
            with contextlib.suppress(OSError):
                os.unlink(os.path.join(folder, name))


def process_file(command: str, path: str, options: Sequence[str], out_dir: str | None,
                 stage_root: str | None) -> dict:
    """Runs ``qimg COMMAND options path`` on one file in this process and puts its outputs
    in place. Returns {"entry": the file's report entry, "status": the tool's exit status,
    "messages": the lines the tool printed on standard error (failures, warnings)}.
    A file that fails is a result (status 1 and the tool's entry), not an exception."""
    with contextlib.ExitStack() as stack:
        if out_dir is not None:
            # The tool writes into this thread's folder (made with the first output) and its
            # report beside it; the folder is left empty for the next task on every path.
            stage = _slot(stage_root)
            report_path = stage + ".json"
            os.makedirs(stage_root, exist_ok=True)  # for the report of a file that writes nothing
            stack.callback(_empty, stage)
            where = ["-o", stage + os.sep]
        else:
            stage = None
            report_path = os.path.join(stack.enter_context(tempfile.TemporaryDirectory(prefix="qimg-batch-")),
                                       "report.json")
            where = []
        args = [command, *options, "-q", "-j", "1", "--report", report_path, *where, "--", path]
        with _ToolStreams() as streams:
            status = run_tool(args)
            messages = streams.take()
        if status >= 128:
            raise _TaskInterrupted(f"qimg {command} {path}: stopped by signal {status - 128}")
        if status in (EXIT_USAGE, EXIT_NOTHING_TO_DO):
            # The client's check passed: this worker's qimg differs from the client's.
            raise RuntimeError(f"the worker's qimg {command} refused the options (exit status {status}); "
                               "install the same qimg on every worker")
        with open(report_path, encoding="utf-8") as f:
            entry = json.load(f)["files"][0]
        if stage is not None:
            try:
                for name in sorted(os.listdir(stage)) if os.path.isdir(stage) else []:
                    os.replace(os.path.join(stage, name), os.path.join(out_dir, name))
            except OSError as e:
                # What stands in out_dir is whole; the file counts as failed.
                entry = dict(entry, ok=False, error=f"{e.filename or out_dir}: {e.strerror}")
                status = EXIT_SOME_FAILED
            entry = _rewrite(entry, stage + os.sep, out_dir)
        return {"entry": entry, "status": status, "messages": messages}


# ---------------------------------------------------------------------------------------------
# The cluster


def usable_cores() -> int:
    """The cores this process may run on (its CPU affinity), at least one."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


@contextlib.contextmanager
def connect(client=None, scheduler: str | None = None, workers: int | None = None,
            threads_per_worker: int = 1, allowed_failures: int = 3):
    """The client a batch runs on: ``client`` as given; a Client of the scheduler at
    ``scheduler`` (the cluster is left running); otherwise a LocalCluster of ``workers``
    processes (default: the usable cores) on loopback, without a dashboard, stopped at the
    end. ``allowed_failures`` is how many workers may die under one task before it is given
    up (the local scheduler's setting; a remote scheduler keeps its own)."""
    if client is not None:
        yield client
        return
    import dask
    from distributed import Client, LocalCluster

    if scheduler is not None:
        with Client(scheduler, timeout="60s") as c:
            yield c
        return
    n = workers if workers is not None else usable_cores()
    if n < 1 or threads_per_worker < 1:
        raise UsageError("--workers and --threads-per-worker take at least 1")
    with dask.config.set({"distributed.scheduler.allowed-failures": allowed_failures}):
        # Every HTTP server (health and metrics; the scheduler without its dashboard) on
        # loopback too, each on a free port so that several batches can run side by side:
        # left alone, the workers' would listen on every interface.
        cluster = LocalCluster(n_workers=n, threads_per_worker=threads_per_worker, processes=True,
                               host="127.0.0.1", dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0",
                               scheduler_kwargs={"dashboard": False})
    with cluster, Client(cluster) as c:
        c.register_worker_plugin(IgnoreInterrupts(), name="qimg-batch-ignore-interrupts")
        yield c


class IgnoreInterrupts:
    """A worker plugin: the worker process ignores SIGINT. The workers of a local cluster
    share the terminal's process group with the client, so Ctrl-C reaches them too; the
    client alone answers it (it stops the batch and the cluster), and a file running at
    that moment is stopped cleanly by the tool's own handler."""

    def setup(self, worker=None):
        if threading.current_thread() is threading.main_thread():
            signal.signal(signal.SIGINT, signal.SIG_IGN)


# ---------------------------------------------------------------------------------------------
# Reports


def report_text(report: dict) -> str:
    """The report as the tool writes it: members sorted, two spaces of indent, UTF-8."""
    return json.dumps(report, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def write_report(path: str, report: dict) -> None:
    """Writes the report to path atomically (a new file renamed over the old one)."""
    directory = os.path.dirname(os.path.abspath(path))
    tmp = os.path.join(directory, f".qimg-report-{uuid.uuid4().hex}")
    # Made as the tool makes its files: read-write for all, less the umask.
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(report_text(report))
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


def _outputs(value) -> list[str]:
    """Every path the entry names as an output."""
    found = []
    if isinstance(value, dict):
        for key, member in value.items():
            if key == "output" and isinstance(member, str):
                found.append(member)
            else:
                found += _outputs(member)
    elif isinstance(value, list):
        for member in value:
            found += _outputs(member)
    return found


def _resumable(report_path: str | None, command: str) -> dict:
    """The entries of an earlier report of this command by input, to skip what is done."""
    if not report_path or report_path == "-" or not os.path.exists(report_path):
        return {}
    try:
        with open(report_path, encoding="utf-8") as f:
            old = json.load(f)
        entries = old["files"]
        made_by = old.get("command")
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise UsageError(f"cannot resume from {report_path}: not a qimg report ({e})") from None
    if made_by != command:
        raise UsageError(f"cannot resume from {report_path}: it is a report of qimg {made_by}")
    return {e["input"]: e for e in entries if isinstance(e, dict) and "input" in e}


def _done_before(entry: dict | None, out_dir: str | None) -> bool:
    # Done: the file succeeded and every output it wrote is still there, in this output
    # directory (a report of a run into another directory does not count).
    if not entry or entry.get("ok") is not True or out_dir is None or not os.path.isdir(out_dir):
        return False
    outputs = _outputs(entry)
    return bool(outputs) and all(
        os.path.isfile(o) and os.path.samefile(os.path.dirname(o) or os.curdir, out_dir) for o in outputs)


def _task_failure(path: str, error: BaseException) -> dict:
    from distributed import KilledWorker

    if isinstance(error, KilledWorker):
        why = "not processed: the workers running it died (given up after retries)"
    else:
        why = f"not processed: {type(error).__name__}: {error}"
    return {"input": path, "ok": False, "error": why}


# ---------------------------------------------------------------------------------------------
# The batch


def run(command: str, inputs: Iterable[str | os.PathLike], out_dir: str | os.PathLike | None = None,
        options: Sequence[str] = (), *, client=None, scheduler: str | None = None,
        workers: int | None = None, threads_per_worker: int = 1, report: str | None = None,
        skip_existing: bool = False, retries: int = 2,
        on_file: Callable[[dict, list, int, int], None] | None = None) -> tuple[dict, int]:
    """Runs ``qimg COMMAND options`` on every input, one task per file.

    ``options`` are the tool's own words (see ``tool_options``). ``report`` names the
    merged report's file (written atomically; "-" for none here, the caller prints it).
    With ``skip_existing`` a file is not run again when that report exists, has its entry
    as succeeded and every output the entry names exists; the old entry is kept.
    ``retries`` reruns a task whose run raised (a worker dying under a task is rerun by the
    scheduler). ``on_file(entry, messages, done, total)`` is called in the client as files
    finish, with the lines the tool printed for that file (its failure, its warnings).

    Returns (report, exit status as the tool's: 0 done, 1 some files failed, or the
    command's own status such as 4 of blank). Raises UsageError before any file is run
    when the tool refuses the command line; on Ctrl-C or SIGTERM the report of what is done
    is written and Terminated (or KeyboardInterrupt) is raised.
    """
    paths = [os.fspath(p) for p in inputs]
    out = os.fspath(out_dir) if out_dir is not None else None
    options = list(options)
    plan = check(command, paths, out, options)
    earlier = _resumable(report, command) if skip_existing else {}

    entries: list[dict | None] = [None] * len(paths)
    statuses: list[int] = []
    todo = []
    for i, path in enumerate(paths):
        if skip_existing and _done_before(earlier.get(path), out):
            entries[i] = earlier[path]
        else:
            todo.append(i)

    stage_root = os.path.join(out, STAGE_PREFIX + uuid.uuid4().hex) if out is not None else None
    out_existed = out is not None and os.path.isdir(out)
    jobs = 0
    interrupted: BaseException | None = None
    try:
        with connect(client, scheduler, workers, threads_per_worker) as c:
            jobs = sum(c.nthreads().values())
            _run_tasks(c, command, paths, todo, options, out, stage_root, retries,
                       entries, statuses, on_file, jobs)
    except (KeyboardInterrupt, Terminated) as e:
        interrupted = e
    finally:
        if stage_root is not None:
            shutil.rmtree(stage_root, ignore_errors=True)
            if not out_existed:
                # Like the tool: a batch that wrote nothing leaves no directory behind.
                with contextlib.suppress(OSError):
                    os.rmdir(out)

    for i, path in enumerate(paths):
        if entries[i] is None:
            entries[i] = {"input": path, "ok": False, "error": "not processed: interrupted"}
    failed = sum(1 for e in entries if e.get("ok") is not True)
    merged = {
        "tool": plan.get("tool", "qimg"),
        "version": plan.get("version"),
        "command": command,
        "jobs": max(1, min(jobs, len(paths))),  # as the tool counts them: threads with files
        "files": entries,
        "summary": {"files": len(paths), "succeeded": len(paths) - failed, "failed": failed},
    }
    if report and report != "-":
        write_report(report, merged)
    if interrupted is not None:
        raise interrupted
    own = [s for s in statuses if s not in (EXIT_OK, EXIT_SOME_FAILED)]
    status = EXIT_SOME_FAILED if failed else (max(own) if own else EXIT_OK)
    return merged, status


def _run_tasks(c, command, paths, todo, options, out, stage_root, retries, entries, statuses,
               on_file, jobs) -> None:
    from distributed import as_completed

    token = uuid.uuid4().hex[:8]
    window = max(1, jobs) * _TASKS_PER_THREAD
    pending = iter(todo)
    index_of = {}

    def submit(i: int):
        future = c.submit(process_file, command, paths[i], options, out, stage_root,
                          key=f"qimg-{command}-{token}-{i}", retries=retries, pure=False)
        index_of[future.key] = i
        return future

    first = [submit(i) for _, i in zip(range(window), pending)]
    done = len(paths) - len(todo)
    finished = as_completed(first)
    try:
        for future in finished:
            i = index_of.pop(future.key)
            if future.status == "finished":
                result = future.result()
                entry, messages = result["entry"], result["messages"]
                statuses.append(result["status"])
            else:
                try:
                    error = future.exception()
                except Exception as e:  # cancelled or lost
                    error = e
                entry = _task_failure(paths[i], error)
                messages = [f"qimg: {paths[i]}: {entry['error']}"]
            future.release()
            entries[i] = entry
            done += 1
            if on_file is not None:
                on_file(entry, messages, done, len(paths))
            nxt = next(pending, None)
            if nxt is not None:
                finished.add(submit(nxt))
    except BaseException:
        # Stop what is queued, and let the files already running end (their outputs are
        # put in place whole and their folders removed) before the run's folder goes.
        c.cancel(list(finished.futures))
        _wait_for_running(c, f"qimg-{command}-{token}-")
        raise


def _running(dask_worker, prefix: str) -> list[str]:
    return [str(ts.key) for ts in dask_worker.state.executing if str(ts.key).startswith(prefix)]


def _wait_for_running(c, prefix: str, timeout: float = 120.0) -> None:
    deadline = time.monotonic() + timeout
    refused = 0
    while time.monotonic() < deadline and refused < 3:
        try:
            if not any(c.run(_running, prefix=prefix, on_error="ignore").values()):
                return
        except Exception:  # the cluster going away
            refused += 1
        time.sleep(0.1)


def _command(name: str):
    def call(paths: Iterable[str | os.PathLike], out_dir: str | os.PathLike | None = None, client=None, *,
             scheduler: str | None = None, workers: int | None = None, threads_per_worker: int = 1,
             report: str | None = None, skip_existing: bool = False, retries: int = 2,
             **options) -> dict:
        if isinstance(paths, (str, os.PathLike)):
            paths = [paths]
        merged, _ = run(name, paths, out_dir, tool_options(options), client=client, scheduler=scheduler,
                        workers=workers, threads_per_worker=threads_per_worker, report=report,
                        skip_existing=skip_existing, retries=retries)
        return merged

    call.__name__ = call.__qualname__ = name
    call.__doc__ = f"""Runs ``qimg {name}`` on every file of ``paths`` on Dask distributed and returns
    the merged report (a dict in the tool's report format).

    ``out_dir``: the directory the outputs go to, named as ``qimg {name} -o out_dir/`` names
    them. ``client``: a distributed.Client to run on; or ``scheduler``: the address of a
    running scheduler (left running); otherwise a LocalCluster of ``workers`` processes (default:
    the usable cores) with ``threads_per_worker`` threads is started and stopped. ``report``:
    also write the report to this file; ``skip_existing``: resume from it (see ``run``).
    Every other keyword is an option of ``qimg {name}`` in snake_case: ``despeckle=True`` is
    ``--despeckle``, ``max_angle=3`` is ``--max-angle 3``.

    A file that fails is counted in the report's summary and the batch goes on; raises
    UsageError (before any file runs) when the tool refuses the options.
    """
    return call


clean = _command("clean")
deskew = _command("deskew")
blank = _command("blank")
slice = _command("slice")  # noqa: A001 - the tool's command name
