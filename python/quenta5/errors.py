"""The exceptions of quenta5: every engine failure is a quenta5.Error.

An Error carries the engine's code (a negative number, as the C interface
returns it) and the engine's message text, line by line: the fixed text of
the code, then the descriptions (file names, field names, expressions) the
engine gave with it.
"""

__all__ = [
    "Error", "FileError", "DataError", "IndexFileError", "UniqueError", "TagNotFound",
    "ExpressionError", "RelationError", "EngineMemoryError", "ParameterError", "ReadOnlyError",
]


class Error(Exception):
    """An engine failure. ``code`` is the engine's error code, ``lines`` its
    message lines (fixed text first), ``text`` all of them joined."""

    def __init__(self, code, text):
        self.code = code
        self.lines = [line for line in text.splitlines() if line.strip()]
        # The first line of an engine message is "Error #: <code>".
        if self.lines and self.lines[0].startswith("Error #:"):
            self.lines = self.lines[1:]
        text = ""
        for line in self.lines:
            line = line.strip()
            text += line if not text else (" " if text.endswith(":") else ": ") + line
        self.text = text
        super().__init__(f"{self.text} (engine code {code})" if code is not None else self.text)


class FileError(Error):
    """Creating, opening, reading, writing, closing, locking or renaming a file failed (-10 to -120)."""


class DataError(Error):
    """Not a data file, a field name or type the engine does not know, a record too long (-200 to -230)."""


class IndexFileError(Error):
    """A production index that is damaged or does not fit its table (-300, -310)."""


class TagNotFound(IndexFileError):
    """No tag of that name (-330)."""


class UniqueError(IndexFileError):
    """A unique tag refused a key it already holds (-340)."""


class ExpressionError(Error):
    """A dBASE expression that does not parse or cannot be evaluated (-400 to -500)."""


class RelationError(Error):
    """A relation that cannot be built or walked (-710, -720)."""


class EngineMemoryError(Error):
    """The engine ran out of memory (-920)."""


class ParameterError(Error):
    """A call the engine refused: an unexpected parameter, information or result (-910, -930, -950)."""


class ReadOnlyError(Error):
    """A change to a table opened with mode "r"."""

    def __init__(self, text):
        super().__init__(None, text)


def _class_for(code):
    if code == -330:
        return TagNotFound
    if code == -340:
        return UniqueError
    if -120 <= code <= -10:
        return FileError
    if -230 <= code <= -200:
        return DataError
    if -310 <= code <= -300:
        return IndexFileError
    if -500 <= code <= -400:
        return ExpressionError
    if code in (-710, -720):
        return RelationError
    if code == -920:
        return EngineMemoryError
    if code in (-910, -930, -950):
        return ParameterError
    return Error


def _from_engine(code, text):
    """The exception for an engine failure (called by the extension)."""
    return _class_for(code)(code, text)
