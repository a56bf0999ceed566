# SPDX-License-Identifier: Apache-2.0
"""qimg.batch on a LocalCluster of two worker processes on loopback: outputs and report as
the qimg tool's, a worker killed in the middle, per-file failures, resuming, the command line."""
import json
import os
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import qimg
import qimg.batch as batch

TOOL = os.environ["QIMG_TOOL_EXE"]
PAGEGEN = os.environ.get("QIMG_PAGEGEN_EXE") or str(Path(TOOL).parents[1] / "pagegen" / "pagegen")
GENEROUS = 240  # seconds: a loaded two-core machine starts clusters and runs pages slowly


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    """Twenty generated letter pages in two folders, a file of two of them, and a torn TIFF."""
    root = tmp_path_factory.mktemp("scans")
    meta = tmp_path_factory.mktemp("meta")
    for i in range(20):
        folder = root / ("even" if i % 2 == 0 else "odd")
        folder.mkdir(exist_ok=True)
        subprocess.run([PAGEGEN, "-o", str(folder / f"page{i:02d}.tif"), "--json", str(meta / f"{i}.json"),
                        "--seed", str(i + 1), "--skew", f"{(i % 7 - 3) * 0.4:.1f}"],
                       check=True, stdout=subprocess.DEVNULL)
    # A file of two pages, which stay together in one task and one output.
    qimg.write(root / "odd" / "book.tif",
               qimg.read(root / "even" / "page00.tif") + qimg.read(root / "odd" / "page01.tif"))
    # A TIFF header whose first directory lies past the end of the file.
    (root / "odd" / "torn.tif").write_bytes(b"II*\x00\x00\x10\x00\x00" + bytes(64))
    return root


def inputs_of(scans, count=None):
    files = sorted(str(p) for p in scans.rglob("*.tif"))
    return files if count is None else files[:count]


def tool(*words, cwd=None):
    """The qimg program itself (not the package): status, stdout."""
    done = subprocess.run([TOOL, *words], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=GENEROUS)
    return done.returncode, done.stdout


def without_timings(value):
    if isinstance(value, dict):
        return {k: without_timings(v) for k, v in value.items() if k != "milliseconds"}
    if isinstance(value, list):
        return [without_timings(v) for v in value]
    return value


def files_of(directory):
    """Every file under the directory by relative name, with its bytes."""
    directory = Path(directory)
    return {str(p.relative_to(directory)): p.read_bytes() for p in directory.rglob("*") if p.is_file()}


def rebased(report, old, new):
    """The report with the output directory `old` named `new`, to compare two runs."""
    return json.loads(json.dumps(report).replace(json.dumps(str(old))[1:-1], json.dumps(str(new))[1:-1]))


@pytest.fixture(scope="module")
def reference(scans, tmp_path_factory):
    """qimg clean -j 2 on every input: its outputs and its report."""
    out = tmp_path_factory.mktemp("reference") / "out"
    report = out.parent / "report.json"
    status, _ = tool("clean", "-q", "-j", "2", "-o", f"{out}/", "--report", str(report), "--", *inputs_of(scans))
    assert status == 1  # the torn file
    return out, json.loads(report.read_text())


@pytest.fixture(scope="module")
def client():
    """Two worker processes of one thread each on loopback, as the batch starts them."""
    with batch.connect(workers=2, threads_per_worker=1) as c:
        c.wait_for_workers(2, timeout=GENEROUS)
        yield c


def http_hosts(dask_scheduler=None, dask_worker=None):
    server = (dask_scheduler or dask_worker).http_server
    return sorted({sock.getsockname()[0] for sock in server._sockets.values()})


def test_local_cluster_listens_on_loopback_only(client):
    info = client.scheduler_info()
    assert client.scheduler.address.startswith("tcp://127.0.0.1:")
    assert all(addr.startswith("tcp://127.0.0.1:") for addr in info["workers"])
    assert sorted(w["nthreads"] for w in info["workers"].values()) == [1, 1]
    assert client.run_on_scheduler(http_hosts) == ["127.0.0.1"]
    assert list(client.run(http_hosts).values()) == [["127.0.0.1"], ["127.0.0.1"]]


def test_clean_equals_the_tool_though_a_worker_is_killed(scans, reference, client, tmp_path):
    ref_out, ref_report = reference
    out = tmp_path / "out"
    first_done = threading.Event()
    outcome, said = {}, []

    def file_done(entry, messages, done, total):
        said.extend(messages)
        first_done.set()

    def run_batch():
        try:
            outcome["result"] = batch.run("clean", inputs_of(scans), out, client=client, on_file=file_done)
        except BaseException as e:  # handed to the test's thread
            outcome["error"] = e

    runner = threading.Thread(target=run_batch)
    runner.start()
    try:
        assert first_done.wait(GENEROUS), "no file finished"
        pids = client.run(os.getpid)
        busy = [addr for addr, keys in client.processing().items() if keys]
        assert busy, "the batch ended before a worker could be killed"
        os.kill(pids[busy[0]], signal.SIGKILL)
    finally:
        runner.join(GENEROUS)
    assert not runner.is_alive()
    assert "error" not in outcome, outcome.get("error")
    report, status = outcome["result"]

    assert status == 1
    client.wait_for_workers(2, timeout=GENEROUS)
    assert client.run(os.getpid).get(busy[0]) != pids[busy[0]]  # the killed worker is gone
    # Every output complete and as the tool wrote it; nothing else left in the directory.
    assert files_of(out) == files_of(ref_out)
    assert sorted(os.listdir(out)) == sorted(os.listdir(ref_out))
    assert without_timings(report) == without_timings(rebased(ref_report, ref_out, out))
    torn = [e for e in report["files"] if e["input"].endswith("torn.tif")]
    assert len(torn) == 1 and torn[0]["ok"] is False and torn[0]["error"]
    # The tool's own line about it, from the worker, once.
    assert said == [f"qimg: {torn[0]['input']}: {torn[0]['error']}"]
    assert report["summary"] == {"files": 22, "succeeded": 21, "failed": 1}
    book = next(e for e in report["files"] if e["input"].endswith("book.tif"))
    assert [p["page"] for p in book["pages"]] == [1, 2]


def test_interrupted_batch_writes_its_report_and_leaves_whole_outputs(scans, reference, client, tmp_path):
    ref_out, ref_report = reference
    out, report_path = tmp_path / "out", tmp_path / "report.json"

    def stop_at_third(entry, messages, done, total):
        if done == 3:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        batch.run("clean", inputs_of(scans), out, client=client, report=str(report_path), on_file=stop_at_third)

    report = json.loads(report_path.read_text())
    done = [e for e in report["files"] if e.get("error") != "not processed: interrupted"]
    assert len(done) == 3 and len(report["files"]) == 22
    assert report["summary"]["succeeded"] == sum(1 for e in done if e["ok"])
    expected = {e["input"]: e for e in rebased(ref_report, ref_out, out)["files"]}
    assert [without_timings(e) for e in done] == [without_timings(expected[e["input"]]) for e in done]
    written, reference_files = files_of(out), files_of(ref_out)
    # Files still running when the batch stopped may have finished too, each one whole.
    assert all(written[name] == reference_files.get(name) for name in written), sorted(written)
    assert sorted(os.listdir(out)) == sorted(written)
    assert {os.path.basename(e["output"]) for e in done if e["ok"]} <= set(written)


def test_threads_of_one_worker_share_its_process(scans, tmp_path):
    # Two runs of the tool at once in one process: their own options, folders and lines.
    inputs = inputs_of(scans, 5) + [str(scans / "odd" / "torn.tif")]
    ref_out, ref_report, out = tmp_path / "ref", tmp_path / "ref.json", tmp_path / "out"
    tool("clean", "-q", "-j", "2", "--despeckle", "-o", f"{ref_out}/", "--report", str(ref_report), "--", *inputs)
    said = []

    report, status = batch.run("clean", inputs, out, ["--despeckle"], workers=1, threads_per_worker=2,
                               on_file=lambda entry, messages, done, total: said.extend(messages))

    assert status == 1
    assert without_timings(report) == without_timings(rebased(json.loads(ref_report.read_text()), ref_out, out))
    assert files_of(out) == files_of(ref_out)
    assert sorted(os.listdir(out)) == sorted(os.listdir(ref_out))
    assert [line for line in said if "torn.tif" in line] == [f"qimg: {inputs[-1]}: {report['files'][-1]['error']}"]


@pytest.mark.parametrize("command, options, writes", [
    ("deskew", ["--rotation", "bilinear"], True),
    ("deskew", ["--detect-only"], False),
    ("blank", ["--despeckle"], False),
    ("slice", ["--no-deskew"], True),
])
def test_other_commands_equal_the_tool(scans, client, tmp_path, command, options, writes):
    inputs = inputs_of(scans, 3) + [str(scans / "odd" / "torn.tif")]
    ref_out, out = tmp_path / "ref", tmp_path / "out"
    ref_report = tmp_path / "ref.json"
    where = ["-o", f"{ref_out}/"] if writes else []
    ref_status, _ = tool(command, "-q", "-j", "2", *options, *where, "--report", str(ref_report), "--", *inputs)

    report, status = batch.run(command, inputs, out if writes else None, options, client=client)

    assert status == ref_status
    assert without_timings(report) == without_timings(rebased(json.loads(ref_report.read_text()), ref_out, out))
    if writes:
        assert files_of(out) == files_of(ref_out)
    assert not out.exists() or writes


def test_skip_existing_resumes_from_the_report(scans, client, tmp_path):
    inputs = inputs_of(scans, 4) + [str(scans / "odd" / "torn.tif")]
    out, report_path = tmp_path / "out", tmp_path / "report.json"
    first = batch.clean(inputs, out, client=client, report=str(report_path), despeckle=True)
    assert json.loads(report_path.read_text()) == first
    assert os.stat(report_path).st_mode & 0o777 == os.stat(out / os.listdir(out)[0]).st_mode & 0o777
    names = sorted(os.listdir(out))
    before = {n: os.stat(out / n) for n in names}
    (out / names[1]).unlink()

    second = batch.clean(inputs, out, client=client, report=str(report_path), skip_existing=True,
                         despeckle=True)

    assert sorted(os.listdir(out)) == names
    for name in names:
        kept = os.stat(out / name)
        same = (kept.st_ino, kept.st_mtime_ns) == (before[name].st_ino, before[name].st_mtime_ns)
        assert same == (name != names[1]), name
    by_input = {e["input"]: e for e in first["files"]}
    deleted = next(e["input"] for e in first["files"] if e.get("output") == str(out / names[1]))
    for entry in second["files"]:
        old = by_input[entry["input"]]
        if entry["input"] == deleted or not old["ok"]:
            assert without_timings(entry) == without_timings(old)  # run again
        else:
            assert entry == old  # skipped: the old entry as it was, timings and all
    assert second["summary"] == first["summary"] == {"files": 5, "succeeded": 4, "failed": 1}
    assert json.loads(report_path.read_text()) == second

    # The report of a run into another directory does not make this one's files done.
    elsewhere = batch.clean(inputs, tmp_path / "elsewhere", client=client, report=str(report_path),
                            skip_existing=True, despeckle=True)
    assert sorted(os.listdir(tmp_path / "elsewhere")) == names
    assert all(e["output"].startswith(str(tmp_path / "elsewhere")) for e in elsewhere["files"] if e["ok"])

    other = tmp_path / "blank.json"
    batch.blank(inputs[:1], client=client, report=str(other))
    with pytest.raises(batch.UsageError, match="report of qimg blank"):
        batch.clean(inputs, out, client=client, report=str(other), skip_existing=True)


def test_options_in_words():
    assert batch.tool_options({"despeckle": True, "dots": False, "max_angle": 3, "deskew_fill": None,
                               "borders_sides": ("left", "top"), "fill": Path("x")}) == [
        "--despeckle", "--no-dots", "--max-angle=3", "--borders-sides=left", "--borders-sides=top", "--fill=x"]
    # The tool checks the words: a flag without a negative form is refused before any work.
    with pytest.raises(batch.UsageError, match="detect-only"):
        batch.deskew(["a.tif"], detect_only=False)


def batch_cli(*words, cwd):
    done = subprocess.run([sys.executable, "-m", "qimg.batch", *words], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=GENEROUS, env=dict(os.environ))
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def test_command_line_on_its_own_local_cluster(scans, reference, tmp_path):
    ref_out, ref_report = reference
    status, _, err = batch_cli("clean", f"{scans}/**/*.tif", "-o", "out", "--workers", "2", "--report", "r.json",
                         cwd=tmp_path)
    assert status == 1, err
    out = tmp_path / "out"
    assert files_of(out) == files_of(ref_out)
    report = json.loads((tmp_path / "r.json").read_text())
    assert without_timings(report) == without_timings(rebased(ref_report, f"{ref_out}/", "out/"))
    assert "clean: 22 file(s), 21 done, 1 failed; output in out" in err
    assert err.count("torn.tif") == 1, err


def test_command_line_json_report_is_alone_on_stdout(scans, tmp_path):
    # deskew --detect-only prints its answers even with -q; the workers' must not reach stdout.
    inputs = inputs_of(scans, 3)
    ref_status, ref_stdout = tool("deskew", "--detect-only", "-j", "2", "--report", "-", "--", *inputs)
    status, stdout, err = batch_cli("deskew", *inputs, "--detect-only", "--json", "--workers", "2", cwd=tmp_path)
    assert status == ref_status == 0, err
    assert without_timings(json.loads(stdout)) == without_timings(json.loads(ref_stdout))


def test_command_line_on_a_running_scheduler_leaves_it_running(scans, client, tmp_path):
    inputs = inputs_of(scans, 2)
    workers = set(client.scheduler_info()["workers"])
    ref_status, ref_stdout = tool("blank", "-j", "2", "--json", "--", *inputs)
    status, stdout, err = batch_cli("blank", *inputs, "--json", "--scheduler", client.scheduler.address, cwd=tmp_path)
    assert (status, ref_status) == (4, 4), err
    assert without_timings(json.loads(stdout)) == without_timings(json.loads(ref_stdout))
    assert set(client.scheduler_info()["workers"]) == workers
    assert client.submit(sum, [1, 2]).result(timeout=GENEROUS) == 3


def test_command_line_dry_run_is_the_tools(scans, tmp_path):
    inputs = inputs_of(scans, 2) + [str(scans / "odd" / "torn.tif")]
    ref_status, ref_stdout = tool("clean", "--dry-run", "-o", "out/", "--", *inputs, cwd=tmp_path)
    status, stdout, err = batch_cli("clean", *inputs, "-o", "out", "--dry-run", cwd=tmp_path)
    assert (status, stdout) == (ref_status, ref_stdout.decode()) == (1, stdout)
    assert "would be written to out/page00.tif" in stdout
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("words, said", [
    (["clean", "{scans}/even/*.tif", "-o", "out", "--no-such-option"], "no-such-option"),
    (["clean", "{scans}/none-*.tif", "-o", "out"], "no file matches"),
    (["clean", "{scans}/even/page00.tif", "-o", "out", "--despeckle", "{scans}/odd/page01.tif"],
     "not expected"),
    (["clean", "{scans}/even/page00.tif", "{scans}/even/../even/page00.tif", "-o", "out"], "would both be written"),
    (["clean", "{scans}/even/page00.tif", "-o", "out", "-j", "4"], "--workers"),
    (["clean", "{scans}/even/page00.tif", "-o", "out", "--skip-existing"], "--report FILE"),
    (["deskew", "{scans}/even/page00.tif", "-o", "out", "--detect-only"], "nothing to write"),
    (["clean", "{scans}/even/page00.tif"], "-o"),
    (["tidy", "{scans}/even/page00.tif", "-o", "out"], "not a batch command"),
    (["clean", "{scans}/even/page00.tif", "-o", "out", "--workers", "0"], "too small"),
])
def test_command_line_refusals_do_nothing(scans, tmp_path, words, said):
    status, _, err = batch_cli(*[w.format(scans=scans) for w in words], cwd=tmp_path)
    assert status == 2, err
    assert said in err
    assert os.listdir(tmp_path) == []
