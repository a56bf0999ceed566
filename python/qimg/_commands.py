# SPDX-License-Identifier: Apache-2.0
"""The machinery behind qimg's operation functions: each runs the tool's command of the same
operation on one page (qimg._native.run_command), with the command's own options spelled in
snake_case, so that names, defaults, checks and units are the command line's."""

import inspect
import json
import os
import re
import shutil
import tempfile
import textwrap

import numpy as np

from . import _native
from ._page import make_page, page_facts
from .errors import Error, OptionError


class Result(tuple):
    """A tuple of an operation's results (unpack it as such), with the command's whole report
    as the dict ``report`` (what ``qimg COMMAND --report`` gives for the page)."""

    def __new__(cls, values, report):
        result = super().__new__(cls, values)
        result.report = report
        return result


class ResultList(list):
    """A list of an operation's results, with the command's whole report as ``report``."""

    def __init__(self, values, report):
        super().__init__(values)
        self.report = report


_DIGIT_WORDS = {"4": "four", "8": "eight"}
# Options every Python function leaves out: what goes to standard output, and the DICOM
# display settings that an array does not carry.
_LEFT_OUT = {"json", "window-index", "voi-lut-index", "no-modality"}


def python_name(cli_name):
    """'max-size' -> 'max_size'; a leading digit is spelled out ('8-connected' ->
    'eight_connected')."""
    name = cli_name.replace("-", "_")
    if name[0].isdigit():
        name = _DIGIT_WORDS.get(name[0], "n" + name[0]) + name[1:]
    return name


def _default_value(text):
    if text == "":
        return None
    for convert in (int, float):
        try:
            return convert(text)
        except ValueError:
            pass
    if "," in text:
        return tuple(text.split(","))
    return text


class Option:
    """One option of a command: its Python name, the command line's, and how to spell a value."""

    def __init__(self, info):
        self.cli = info["name"]
        self.name = python_name(self.cli)
        self.flag = info["flag"]
        self.many = info["many"]
        self.value_text = info["value"].strip()
        self.help = python_words(info["help"])
        self.default = None if self.flag else _default_value(info["default"])

    def words(self, value, files):
        """The command-line words for `value`; arrays become files in `files` (a _TempFiles)."""
        if self.flag:
            if not isinstance(value, (bool, np.bool_)):
                raise OptionError("%s: True or False, not %r" % (self.name, value))
            return ["--%s=%s" % (self.cli, "true" if value else "false")]
        if self.many:
            items = value if isinstance(value, (list, tuple)) else [value]
            return ["--" + self.cli] + [self._text(item, files) for item in items]
        return ["--" + self.cli, self._text(value, files)]

    def _text(self, value, files):
        if isinstance(value, np.ndarray):
            return files.image(value)
        if isinstance(value, (bool, np.bool_)):
            return "true" if value else "false"
        if isinstance(value, (list, tuple)):
            if self.value_text.startswith("WxH"):
                return "x".join(str(v) for v in value)
            if self.value_text.startswith("AREAS"):
                return ";".join(",".join(str(v) for v in area) for area in value)
            if self.value_text.startswith("DIR"):
                return files.directory(value)
            return ",".join(self._text(v, files) for v in value)
        if isinstance(value, (os.PathLike, str)):
            return os.fspath(value)
        if isinstance(value, (int, float, np.integer, np.floating)):
            return repr(value.item() if hasattr(value, "item") else value)
        raise OptionError("%s: %r is not a value this option takes" % (self.name, value))


class _TempFiles:
    """Arrays given for options that name image files (templates, masks, patterns), written
    with the tool's writer into a temporary directory for the command to read."""

    def __init__(self):
        self._dir = None
        self._count = 0

    def _path(self):
        if self._dir is None:
            self._dir = tempfile.mkdtemp(prefix="qimg-")
        self._count += 1
        return os.path.join(self._dir, "%04d.tif" % self._count)

    def image(self, array):
        from .files import write
        path = self._path()
        write(path, array, compression="none")
        return path

    def directory(self, arrays):
        """A directory of one file per array, in the order given (file names sort in it)."""
        if self._dir is None:
            self._dir = tempfile.mkdtemp(prefix="qimg-")
        folder = tempfile.mkdtemp(dir=self._dir)
        from .files import write
        for i, array in enumerate(arrays):
            write(os.path.join(folder, "%04d.tif" % i), array, compression="none")
        return folder

    @property
    def folder(self):
        if self._dir is None:
            self._dir = tempfile.mkdtemp(prefix="qimg-")
        return self._dir

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)


class Command:
    """A command of the tool, as the extension describes it."""

    _cache = {}

    @classmethod
    def get(cls, name):
        if name not in cls._cache:
            cls._cache[name] = cls(name)
        return cls._cache[name]

    def __init__(self, name):
        info = _native.command_info(name)
        self.name = name
        self.summary = info["summary"]
        self.collects_changes = info["collects_changes"]
        self.options = {}
        for entry in info["options"]:
            if entry["name"] in _LEFT_OUT:
                continue
            option = Option(entry)
            self.options[option.name] = option

    def run(self, image, options, dpi=None, bits=None, progress=None, extra=(), changes=False,
            shape=None, describe=False):
        """Runs the command on `image` with `options` (Python names, None left out) and the
        command-line words `extra` (a callable among them is given the temporary files and
        answers a word); returns shape(page or None, report dict, changes mask or None), made
        while the temporary files still exist."""
        if progress is not None and not callable(progress):
            raise OptionError("progress: a callable taking the percent, not %r" % (progress,))
        array, page_dpi, page_bits, orientation = page_facts(image, dpi, bits)
        with _TempFiles() as files:
            words = []
            for key, value in options.items():
                if value is None:
                    continue
                option = self.options.get(key)
                if option is None:
                    raise OptionError("%s() got an unexpected keyword argument '%s'" % (self.name, key))
                words += option.words(value, files)
            words += [w(files) if callable(w) else w for w in extra]
            try:
                out = _native.run_command(self.name, array, page_dpi, page_bits, orientation, words,
                                          progress, changes, describe)
            except Error as e:
                raise type(e)(python_words(e.message), e.code, e.name, e.function) from None
            report = json.loads(out["found"])
            page = None if out["dropped"] else make_page(out["page"], out["facts"])
            mask = out["changes"]
            if mask is not None:
                mask = make_page(mask, out["facts"])
            if shape is None:
                return page, report, mask
            extras = {"image": json.loads(out["image"]), "summary": out["summary"], "warnings": out["warnings"]}
            return shape(page, report, mask, extras)


def python_words(message):
    """A message of the command line in the words of the Python functions: "--max-size" is
    "max_size", and a resolution is given with dpi=."""
    message = message.replace("(the file gives none; pass --dpi)", "(the page carries none; pass dpi=)")
    return re.sub(r"--([0-9a-z][0-9a-z-]*)", lambda m: python_name(m.group(1)), message)


_COMMON_DOC = """
    dpi       the page's resolution (x, y) or one number, for a page that carries none (as
              --dpi); sizes in inches and millimetres need one
    bits      significant bits of the samples (1 for uint8 0/1 pages, 12 for 12-bit data)
    progress  a callable receiving the percent done (0 to 100); answering False stops the
              operation (qimg.Stopped)"""


# The functions made for each command, by the command's name.
FUNCTIONS = {}


def make_function(python, command, summary, returns, shape, positional=(), hidden=(), extra=None,
                  changes=False, options_doc=True, added=(), describe=False):
    """A function `python` running `command`. `positional` names options that may also be given
    by position after the image; `hidden` options the function sets itself; `added` the
    function's own keywords, (name, positional) pairs, default None, which `extra(kwargs)`
    turns into further command-line words (popping them from kwargs); `shape(page, report,
    mask, extras)` makes the result (extras: "image", the input described, and "summary")."""
    cmd = Command.get(command)
    own = [o for o in cmd.options.values() if o.name not in hidden]
    parameters = [inspect.Parameter("image", inspect.Parameter.POSITIONAL_ONLY)]
    by_name = {o.name: o for o in own}
    for name in positional:
        default = by_name[name].default if name in by_name else None
        parameters.append(inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default))
    for name, by_position in added:
        kind = inspect.Parameter.POSITIONAL_OR_KEYWORD if by_position else inspect.Parameter.KEYWORD_ONLY
        parameters.append(inspect.Parameter(name, kind, default=None))
    for option in own:
        if option.name not in positional:
            parameters.append(inspect.Parameter(option.name, inspect.Parameter.KEYWORD_ONLY, default=option.default))
    for name in ("dpi", "bits", "progress"):
        parameters.append(inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY, default=None))
    signature = inspect.Signature(parameters)

    def function(*args, **kwargs):
        try:
            bound = signature.bind(*args, **kwargs)
        except TypeError as e:
            raise OptionError("%s(): %s" % (python, e)) from None
        given = dict(bound.arguments)
        image = given.pop("image")
        dpi, bits, progress = given.pop("dpi", None), given.pop("bits", None), given.pop("progress", None)
        words = extra(given) if extra else []
        return cmd.run(image, given, dpi=dpi, bits=bits, progress=progress, extra=words, changes=changes,
                       shape=shape, describe=describe)

    function.__name__ = function.__qualname__ = python
    function.__module__ = "qimg"
    FUNCTIONS.setdefault(command, []).append(python)
    function.__signature__ = signature
    function.__doc__ = _doc(python, signature, summary or cmd.summary, returns, command,
                            own if options_doc else [], positional)
    return function


def _doc(python, signature, summary, returns, command, options, positional):
    fill = lambda text, indent="": textwrap.fill(text, 88, initial_indent=indent, subsequent_indent=indent)
    lines = [fill(summary + "."), "", fill("Returns " + returns + ".")]
    if options:
        lines += ["", "Options, as `qimg %s --help` gives them (None: the command's default):" % command]
        width = max(len(o.name) for o in options)
        for o in options:
            value = "True or False" if o.flag else o.value_text
            lines.append("  %-*s  %s" % (width, o.name, value))
            lines.append(fill(o.help, " " * (width + 4)))
    lines += ["", "Common keywords:" + _COMMON_DOC, "",
              fill("Raises qimg.Error subclasses: ArrayError (not an image), OptionError (a keyword or "
                   "value the command refuses), ImageKindError (a page of a kind it does not take), "
                   "OperationError, OutOfMemory; KeyboardInterrupt on Ctrl-C (the input is unchanged).")]
    return "\n".join(lines)
