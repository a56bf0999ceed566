# SPDX-License-Identifier: Apache-2.0
"""qimg.run_tool: the command line in this process, and Python's own Ctrl-C handling before,
during and after it."""

import concurrent.futures
import os
import signal
import threading

import numpy as np
import pytest

import qimg
from conftest import SAMPLES


def test_run_tool_writes_what_the_command_line_writes(tmp_path, cli):
    inside, outside = tmp_path / "inside.tif", tmp_path / "outside.tif"
    source = os.path.join(SAMPLES, "page.tif")
    assert qimg.run_tool(["dots", source, "-o", str(inside), "-q"]) == 0
    cli("dots", source, "-o", outside, "-q")
    np.testing.assert_array_equal(qimg.read(inside)[0], qimg.read(outside)[0])


@pytest.mark.parametrize("args,status", [
    (["no-such-command"], 2),
    (["info", "/no/such/file.tif"], 1),
    (["dots", "--max-size", "nonsense", "x.tif"], 2),
    (["--version"], 0),
])
def test_run_tool_returns_the_exit_status(args, status):
    assert qimg.run_tool(args) == status


def test_concurrent_runs_each_use_their_own_options(tmp_path):
    source = os.path.join(SAMPLES, "page.tif")
    sizes = ["1px", "3px", "6px", "12px"] * 2
    outputs = [tmp_path / ("out%d.tif" % i) for i in range(len(sizes))]

    def run(i):
        return qimg.run_tool(["dots", "--max-size", sizes[i], source, "-o", str(outputs[i]), "-q"])

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(sizes)) as pool:
        assert list(pool.map(run, range(len(sizes)))) == [0] * len(sizes)
    for i, size in enumerate(sizes):
        alone = tmp_path / ("alone%d.tif" % i)
        assert qimg.run_tool(["dots", "--max-size", size, source, "-o", str(alone), "-q"]) == 0
        np.testing.assert_array_equal(qimg.read(outputs[i])[0], qimg.read(alone)[0])


def test_ctrl_c_stops_a_run_then_reaches_python_and_python_keeps_its_handler(tmp_path, capfd):
    """SIGINT while the tool reads standard input: the run stops as the tool does (no output),
    KeyboardInterrupt follows in Python, and afterwards a SIGINT is Python's again."""
    # An uncompressed page, larger than a pipe's buffer.
    big = tmp_path / "big.tif"
    qimg.write(big, np.zeros((600, 600), dtype=np.uint8), compression="none")
    data = big.read_bytes()
    assert len(data) > 2 * 65536
    read_end, write_end = os.pipe()
    saved_stdin = os.dup(0)
    os.dup2(read_end, 0)
    os.close(read_end)
    output = tmp_path / "out.tif"

    def feed():
        # The first write returns once the tool has taken most of it, so its handlers are in place.
        os.write(write_end, data[: 2 * 65536])
        os.kill(os.getpid(), signal.SIGINT)
        os.write(write_end, data[2 * 65536:])
        os.close(write_end)

    feeder = threading.Thread(target=feed)
    try:
        with pytest.raises(KeyboardInterrupt):
            feeder.start()
            qimg.run_tool(["dots", "-", "-o", str(output), "-q"])
    finally:
        feeder.join()
        os.dup2(saved_stdin, 0)
        os.close(saved_stdin)
    assert "interrupted by signal 2" in capfd.readouterr().err
    assert not output.exists()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(1000000):
            pass
    # A later run starts afresh.
    assert qimg.run_tool(["info", str(big), "-q"]) == 0
