"""The product's names that the run command needs: the name the program opens its driver by, the
plug-in's file name, and the class ids the drivers serve. They are written once, in
platform/ProductNames.h. CMake writes them into product-names.txt in the build folder when it
configures it (cmake/ProductNames.cmake), and load() reads them from there. The checks come before
anything may start, CMake included, so for a build folder not configured yet load() reads the
header's lines in the one form that CMake reads them in."""

import re
from pathlib import Path

PROGRAM_FILE = "Kelvan.exe"
WINDOW_TITLE = "Kelvan"

DRIVER_NAME = None
PLUGIN_FILE = None
DEMO_DRIVER_CLASS_ID = None
SYSTEM_AUDIO_CLASS_ID = None
JACK_CLASS_ID = None

ROOT = Path(__file__).resolve().parents[2]

# Each name, and the constant of platform/ProductNames.h that holds it.
_CONSTANTS = {
    "DRIVER_NAME": "kDriverRegisteredName",
    "PLUGIN_FILE": "kPluginFileName",
    "DEMO_DRIVER_CLASS_ID": "kDemoDriverClassIdText",
    "SYSTEM_AUDIO_CLASS_ID": "kSystemAudioClassIdText",
    "JACK_CLASS_ID": "kJackDriverClassIdText",
}


def _generated(build):
    values = {}
    with open(Path(build) / "product-names.txt", encoding="utf-8") as text:
        for line in text:
            key, separator, value = line.rstrip("\r\n").partition("=")
            if separator and not key.startswith("#"):
                values[key] = value
    return values


def _from_header():
    with open(ROOT / "platform" / "ProductNames.h", encoding="utf-8") as text:
        header = text.read()
    values = {}
    for key, constant in _CONSTANTS.items():
        found = re.search(re.escape(constant) + r'\[\] = L?"([^"]+)"', header)
        if found:
            values[key] = found.group(1)
    return values


def load(build):
    """Reads the names, from build/product-names.txt once CMake has written it; answers False
    when one of them cannot be had."""
    try:
        values = _generated(build)
    except FileNotFoundError:
        values = _from_header()
    if any(not values.get(key) for key in _CONSTANTS):
        return False
    globals().update({key: values[key] for key in _CONSTANTS})
    return True
