# SPDX-License-Identifier: Apache-2.0
"""qimg: document cleanup and grayscale/medical imaging on NumPy arrays.

Images are NumPy arrays: 1-bit pages bool (True black) or uint8 0/1 with bits=1, gray
uint8, uint16 (bits=12 for 12-bit data) or int16 (signed), colour H x W x 3 uint8 or
uint16. Every function copies its input once (the caller's array is never changed) and
returns new arrays; 8- and 16-bit gray and RGB results share the library's memory.
Functions take the options of the ``qimg`` command of the same operation, in snake_case
with the same defaults, release the GIL while they run, report progress to
``progress=callable(percent)`` and stop on Ctrl-C (KeyboardInterrupt). Failures raise
qimg.Error subclasses.
"""

from .errors import (ArrayError, Error, FileError, ImageKindError, InvalidParameter,
                     LibraryError, OperationError, OptionError, OutOfMemory, Stopped)
from ._page import Page
from .files import read, write
from ._native import run_tool

__all__ = [
    "Error", "LibraryError", "OutOfMemory", "ImageKindError", "InvalidParameter",
    "ArrayError", "OptionError", "FileError", "OperationError", "Stopped",
    "Page", "read", "write", "run_tool",
]

from .operations import *  # noqa: E402,F401,F403
from .operations import __all__ as _operations
from ._commands import Result, ResultList  # noqa: E402

__all__ += list(_operations) + ["Result", "ResultList"]
