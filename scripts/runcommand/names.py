"""The product's names that the run command needs, read in one place: the name the program opens
its driver by, the plug-in's file name, and the class ids the drivers serve."""

import os
import re

DRIVER_NAME = "ASIO4ALL v2"
PLUGIN_FILE = "dsp_dee.dll"
PROGRAM_FILE = "Kelvan.exe"
WINDOW_TITLE = "Kelvan"

_CLASS_ID = re.compile(r"\{[0-9A-F-]{36}\}")


def _class_id(root, header):
    with open(os.path.join(root, header), encoding="utf-8") as text:
        found = _CLASS_ID.search(text.read())
    if found is None:
        raise RuntimeError(f"no class id in {header}")
    return found.group(0)


def demo_driver_class_id(root):
    return _class_id(root, "demo/driver/DemoDriverIds.h")


def system_audio_class_id(root):
    return _class_id(root, "systemaudio/SystemAudioIds.h")
