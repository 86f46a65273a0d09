"""Paths as Wine sees them. A user may name a file by its Unix path or by a Windows path (Z:\\...),
and Wine opens a Windows path without regard to case, and drops a trailing dot or space from a
name; a Unix path reaches Wine as a Z: path, so the same holds for it. To know which file the
program will open, each path is resolved here the way Wine will resolve it."""

import os
import re

_DRIVE = re.compile(r"^[A-Za-z]:")


def is_windows_path(path):
    return bool(_DRIVE.match(path))


def _wine_names(path):
    """The names of a Windows path's parts after Wine's clean-up: '.' and '..' resolved, a
    trailing dot dropped from each folder's name, trailing dots and spaces from the last."""
    parts = [part for part in re.split(r"[\\/]", path) if part != ""]
    names = []
    for index, part in enumerate(parts):
        if index == len(parts) - 1:
            part = part.rstrip(". ") or part
        elif part.endswith(".") and part not in (".", ".."):
            part = part[:-1]
        if part == ".":
            continue
        if part == "..":
            if names:
                names.pop()
            continue
        names.append(part)
    return names


def _match(folder, name):
    """The entry of folder that Wine takes for name: the name itself, or the one that matches
    without regard to case; name itself when there is none."""
    if os.path.lexists(os.path.join(folder, name)):
        return name
    folded = name.casefold()
    try:
        for entry in sorted(os.listdir(folder)):
            if entry.casefold() == folded:
                return entry
    except OSError:
        pass
    return name


def resolve_windows(path, prefix):
    """The Unix path of the file a Windows path names, or None for a drive the prefix does not
    have (yet)."""
    drive = path[0].lower()
    if drive == "z":
        start = "/"
    else:
        start = os.path.join(prefix, "dosdevices", drive + ":")
        if drive == "c" and not os.path.isdir(start):
            # A prefix that the run has not made yet gets its drive C: there.
            start = os.path.join(prefix, "drive_c")
        elif not os.path.isdir(start):
            return None
    return _resolve_names(start, _wine_names(path[2:]))


def _resolve_names(start, names):
    resolved = start
    for name in names:
        resolved = os.path.join(resolved, _match(resolved, name))
    return resolved


def resolve(path, prefix):
    """The Unix path of the file the program opens for a path given either way; None for a
    Windows drive the prefix does not have."""
    if is_windows_path(path):
        return resolve_windows(path, prefix)
    path = os.path.abspath(path)
    # It reaches Wine as Z:\..., and Wine cleans that up as it does any Windows path.
    return _resolve_names("/", _wine_names(path))


def to_windows(path):
    """The Z: path of a Unix path (Wine maps the Unix root to drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def same_file(first, second):
    """Whether two paths name one file (also through a link or another spelling)."""
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False
