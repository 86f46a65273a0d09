"""Small text files the run and its tools leave for each other (pids, tokens, exit codes)."""


def read_text(path):
    """The file's text without surrounding white space; empty when there is no such file."""
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read().strip()
    except OSError:
        return ""
