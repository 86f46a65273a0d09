"""The program's boxes that wait for an answer, as the run tool says them (a line with the box's
title, text and buttons), answered at the terminal: the user types a button, and the run hands
it to the run tool through a file, which presses it. Nothing is answered for the user."""

import os
import re
import select
import sys
from pathlib import Path

_WAITS = re.compile(r'^kelvanctl: a box waits for an answer: "(.*?)"(?:: .*)? '
                    r'((?:\[[^\]]*\] ?)+)$')
_CLOSED = re.compile(r'^kelvanctl: the box "(.*)" has closed$')
_BUTTON = re.compile(r"\[([^\]]*)\]")


class Answers:
    def __init__(self, answer_file, stream=None):
        self.answer_file = Path(answer_file)
        self.stream = sys.stdin if stream is None else stream
        self.open = []  # (title, [buttons]), the oldest first

    def feed(self, lines):
        """Takes note of the boxes that the run tool's new lines say came or went, and asks for
        the answer to each new one."""
        for line in lines:
            found = _WAITS.match(line)
            if found:
                buttons = _BUTTON.findall(found.group(2))
                self.open.append((found.group(1), buttons))
                print(f'run: to answer "{found.group(1)}", type {" or ".join(buttons)} and '
                      "press Enter", flush=True)
                continue
            closed = _CLOSED.match(line)
            if closed:
                for index, (title, _buttons) in enumerate(self.open):
                    if title == closed.group(1):
                        del self.open[index]
                        break

    def poll(self):
        """Hands on what the user typed, if anything."""
        if not self.open or self.stream is None:
            return
        ready, _, _ = select.select([self.stream], [], [], 0)
        if not ready:
            return
        typed = self.stream.readline()
        if typed == "":
            # The terminal has gone; the box may still be answered at the display.
            self.stream = None
            return
        typed = typed.strip()
        for title, buttons in self.open:
            for button in buttons:
                if button.casefold() == typed.casefold():
                    self._hand_on(title, button)
                    return
        choices = "; ".join(f'"{title}": {", ".join(buttons)}' for title, buttons in self.open)
        print(f'run: "{typed}" is not a button of a box that waits ({choices})', flush=True)

    def _hand_on(self, title, button):
        partial = self.answer_file.with_name(self.answer_file.name + ".partial")
        partial.write_text(f"{title}\t{button}\n", encoding="utf-8")
        os.replace(partial, self.answer_file)
