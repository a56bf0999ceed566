# SPDX-License-Identifier: Apache-2.0
"""The exceptions of qimg: every failure is a qimg.Error, and the library's answers carry
its result code (``code``, e.g. -13), the code's name (``name``, e.g. "ERR_INVALID_PARAMETER")
and the call that gave it (``function``)."""

# Result codes of the library (qimg/qimg.h) that say what kind of failure it is.
ERR_NO_MEMORY = -1
_IMAGE_CODES = {-2, -11, -12, -27, -40, -1360, -1364}
ERR_INVALID_PARAMETER = -13


class Error(Exception):
    """A qimg operation failed. ``message`` says why in words; ``code``, ``name`` and
    ``function`` are the library's result code, its name and the call that answered it
    (0, "" and "" when the failure is not the library's answer)."""

    def __init__(self, message, code=0, name="", function=""):
        super().__init__(message)
        self.message = message
        self.code = code
        self.name = name
        self.function = function


class LibraryError(Error):
    """The library answered a result code other than SUCCESS."""


class OutOfMemory(LibraryError, MemoryError):
    """An allocation failed (ERR_NO_MEMORY); nothing was changed."""


class ImageKindError(LibraryError, ValueError):
    """The operation does not take this kind of image (depth, palette, signed data, size)."""


class InvalidParameter(LibraryError, ValueError):
    """An argument is out of the range the library takes (ERR_INVALID_PARAMETER)."""


class ArrayError(Error, TypeError, ValueError):
    """The array cannot be an image: its dtype, shape, strides, size or values."""


class OptionError(Error, TypeError, ValueError):
    """A keyword the operation does not take, or a value it refuses."""


class FileError(Error, OSError):
    """An image file could not be read or written."""


class OperationError(Error):
    """The operation could not run on this page, for the reason given."""


class Stopped(Error):
    """The progress callable answered False, which stops the operation."""


def _library_class(code):
    if code == ERR_NO_MEMORY:
        return OutOfMemory
    if code == ERR_INVALID_PARAMETER:
        return InvalidParameter
    if code in _IMAGE_CODES:
        return ImageKindError
    return LibraryError


def _from_native(kind, message, code, name, function):
    """The exception for a failure of the extension (kind as in python/src/native.hpp)."""
    cls = {
        "array": ArrayError,
        "option": OptionError,
        "file": FileError,
        "operation": OperationError,
        "stopped": Stopped,
    }.get(kind)
    if cls is None:
        cls = _library_class(code)
    return cls(message, code, name, function)
