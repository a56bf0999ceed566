# SPDX-License-Identifier: Apache-2.0
"""How every operation is called: errors for arrays and keywords it does not take, progress,
stopping from the progress callable and by Ctrl-C, and threads."""

import concurrent.futures
import os
import signal
import threading

import numpy as np
import pytest

import qimg

RNG = np.random.default_rng(5)


def noisy_gray(height=300, width=400):
    return RNG.integers(0, 256, (height, width), dtype=np.uint8)


WRONG_ARRAYS = [
    ("float gray", qimg.median, np.zeros((8, 8), dtype=np.float64)),
    ("int32 gray", qimg.median, np.zeros((8, 8), dtype=np.int32)),
    ("a list", qimg.median, [[1, 2], [3, 4]]),
    ("1-D", qimg.deskew, np.zeros(10, dtype=bool)),
    ("two channels", qimg.median, np.zeros((4, 4, 2), dtype=np.uint8)),
    ("empty", qimg.remove_dots, np.zeros((0, 0), dtype=bool)),
    ("not an array", qimg.trim, "page.tif"),
    ("object dtype", qimg.median, np.array([[object()]])),
    # Beyond what any reader takes: refused before pixel memory is asked for.
    ("too large", qimg.median, np.broadcast_to(np.zeros((1, 1), dtype=np.uint8), (40000, 40000))),
    ("too large 1-bit", qimg.remove_dots, np.broadcast_to(np.zeros((1, 1), dtype=bool), (1, 1 << 31))),
]


@pytest.mark.parametrize("name,function,array", WRONG_ARRAYS, ids=[w[0] for w in WRONG_ARRAYS])
def test_arrays_that_are_no_image_raise_array_error(name, function, array):
    with pytest.raises(qimg.ArrayError) as caught:
        function(array)
    assert isinstance(caught.value, (TypeError, ValueError))


WRONG_KINDS = [
    # The library's own refusal, with its code: 1-bit operations take 1-bit pages.
    ("dots on gray", lambda: qimg.remove_dots(noisy_gray(20, 20), dpi=300), qimg.ImageKindError),
    ("colorize of colour", lambda: qimg.colorize(np.zeros((8, 8, 3), dtype=np.uint8)), qimg.ImageKindError),
    ("window of colour", lambda: qimg.window_level(np.zeros((8, 8, 3), dtype=np.uint8)), qimg.InvalidParameter),
    ("smooth of gray", lambda: qimg.smooth(noisy_gray(8, 8)), qimg.ImageKindError),
    ("subtract of two sizes", lambda: qimg.subtract(noisy_gray(20, 20), noisy_gray(10, 10)), qimg.Error),
    ("sizes in inches need a resolution", lambda: qimg.remove_dots(np.zeros((9, 9), dtype=bool)),
     qimg.OperationError),
]


@pytest.mark.parametrize("name,call,error", WRONG_KINDS, ids=[w[0] for w in WRONG_KINDS])
def test_pages_the_operation_does_not_take_raise(name, call, error):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value)


def test_a_library_refusal_carries_its_code_and_name():
    with pytest.raises(qimg.LibraryError) as caught:
        qimg.remove_dots(noisy_gray(20, 20), dpi=300)
    e = caught.value
    assert e.code < 0 and e.name.startswith("ERR_") and e.function.startswith("Q_")
    assert "[%s: %s (%d)]" % (e.function, e.name, e.code) in e.message


WRONG_KEYWORDS = [
    ("unknown keyword", lambda p: qimg.median(p, sise=3), "sise"),
    ("out of range", lambda p: qimg.median(p, size=0), "size"),
    ("not a number", lambda p: qimg.median(p, size="big"), "size"),
    ("not a choice", lambda p: qimg.resize(p, (4, 4), method="sharpest"), "method"),
    ("flag given a number", lambda p: qimg.remove_dots(p > 128, list=3), "list"),
    ("too many positionals", lambda p: qimg.median(p, 3, 4), "argument"),
    ("sizes that contradict", lambda p: qimg.remove_dots(p > 128, min_size=5, max_size=2), "max_size"),
    ("progress not callable", lambda p: qimg.median(p, 3, progress=5), "progress"),
    ("half a window", lambda p: qimg.window_level(p.astype(np.uint16), 100), "width"),
    ("bad dpi", lambda p: qimg.median(p, 3, dpi=0), "dpi"),
]


@pytest.mark.parametrize("name,call,word", WRONG_KEYWORDS, ids=[w[0] for w in WRONG_KEYWORDS])
def test_keywords_the_operation_refuses_raise_option_error_naming_them(name, call, word):
    with pytest.raises(qimg.OptionError, match=word):
        call(noisy_gray(16, 16))


def test_progress_receives_rising_percents_up_to_100():
    seen = []
    qimg.median(noisy_gray(), 5, progress=seen.append)
    assert seen and seen[-1] == 100
    assert all(0 <= p <= 100 for p in seen) and seen == sorted(seen)


def test_progress_answering_false_stops_and_the_input_is_unchanged():
    image = noisy_gray()
    kept = image.copy()
    calls = []

    def stop_at_once(percent):
        calls.append(percent)
        return False

    with pytest.raises(qimg.Stopped):
        qimg.median(image, 5, progress=stop_at_once)
    assert len(calls) == 1
    np.testing.assert_array_equal(image, kept)
    # The next call runs to its end.
    assert qimg.median(image, 5).shape == image.shape


def test_an_exception_in_progress_stops_and_propagates():
    class Refused(Exception):
        pass

    def refuse(percent):
        raise Refused(percent)

    with pytest.raises(Refused):
        qimg.deskew(qimg.Page(np.zeros((200, 200), dtype=bool), dpi=300), progress=refuse)


def test_ctrl_c_stops_a_running_operation_with_keyboard_interrupt():
    image = noisy_gray(600, 800)
    kept = image.copy()
    calls = []

    def press_ctrl_c(percent):
        calls.append(percent)
        if len(calls) == 1:
            os.kill(os.getpid(), signal.SIGINT)
        return True

    with pytest.raises(KeyboardInterrupt):
        qimg.median(image, 9, progress=press_ctrl_c)
    assert calls[-1] < 100
    np.testing.assert_array_equal(image, kept)


def test_ctrl_c_without_a_progress_callable_stops_too():
    """The status callback checks for Ctrl-C itself: a SIGINT arriving from another thread
    while the operations run stops them with KeyboardInterrupt, and the next call works."""
    image = noisy_gray(1500, 1500)
    started = threading.Event()

    def interrupt_when_started():
        started.wait(10)
        os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=interrupt_when_started)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            qimg.median(image, 25, progress=lambda p: started.set())
            while True:
                qimg.median(image, 25)
    finally:
        started.set()
        helper.join()
    assert qimg.median(image[:10, :10], 3).shape == (10, 10)


def pages():
    """Eight different 1-bit pages."""
    out = []
    for i in range(8):
        page = np.zeros((300, 260), dtype=bool)
        page[40 + 10 * i:52 + 10 * i, 20:240] = True
        page[150:162, 30 + 5 * i:200] = True
        for y, x in RNG.integers(0, 250, (20, 2)):
            page[y, x] = True
        out.append(qimg.Page(page, dpi=300))
    return out


THREADED = [
    ("remove_dots", lambda p: qimg.remove_dots(p, max_size=2)[0]),
    ("deskew", lambda p: qimg.deskew(p)[0]),
    ("median", lambda p: qimg.median(p.astype(np.uint8) * 255, 5)),
    ("clean", lambda p: qimg.clean(p)[0]),
]


@pytest.mark.parametrize("name,operation", THREADED, ids=[t[0] for t in THREADED])
def test_eight_pages_on_eight_threads_give_the_serial_results(name, operation):
    work = pages()
    serial = [np.asarray(operation(p)) for p in work]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        threaded = list(pool.map(operation, work))
    for a, b in zip(serial, threaded):
        np.testing.assert_array_equal(a, b)


def test_each_thread_hears_its_own_progress():
    images = [noisy_gray(200 + 20 * i, 300) for i in range(8)]
    seen = [[] for _ in images]

    def run(i):
        return qimg.median(images[i], 5, progress=seen[i].append)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        list(pool.map(run, range(len(images))))
    for percents in seen:
        assert percents[-1] == 100 and percents == sorted(percents)


def test_other_threads_run_while_an_operation_runs():
    """The GIL is released inside the library: a Python thread counts on meanwhile."""
    image = noisy_gray(1200, 1600)
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        reports = []
        qimg.median(image, 15, progress=lambda p: reports.append(len(ticks)))
    finally:
        done.set()
        counter.join()
    assert reports[-1] > reports[0]
