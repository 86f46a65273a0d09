"""Windows executable files: whether a file is a 32-bit x86 DLL, as the program loads plug-ins."""

import os
import struct

_MACHINE_I386 = 0x14C
_MACHINE_AMD64 = 0x8664
_FILE_DLL = 0x2000


def dll_problem(path):
    """Why the file is not a 32-bit Windows DLL, as the end of a sentence about it; empty when
    it is one."""
    size = os.stat(path).st_size
    with open(path, "rb") as file:
        head = file.read(64)
        if size < 64 or head[0:2] != b"MZ":
            return "is not a Windows DLL"
        pe = struct.unpack_from("<I", head, 60)[0]
        if pe + 24 > size:
            return "is not a Windows DLL"
        file.seek(pe)
        header = file.read(24)
    if header[0:4] != b"PE\0\0":
        return "is not a Windows DLL"
    machine = struct.unpack_from("<H", header, 4)[0]
    if machine == _MACHINE_AMD64:
        return "is a 64-bit DLL; Kelvan loads 32-bit plug-ins"
    if machine != _MACHINE_I386:
        return (f"is built for another processor (machine 0x{machine:04X}); Kelvan loads 32-bit "
                "x86 plug-ins")
    if not struct.unpack_from("<H", header, 22)[0] & _FILE_DLL:
        return "is a program, not a DLL"
    return ""
