"""The signals that interrupt a run (Ctrl+C, SIGTERM, SIGHUP). The handler only notes the signal;
the run looks at it where it can stop in order: between its steps, and in its wait for the
program, which it then closes through the run tool."""

import signal

NUMBERS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(Exception):
    """A signal came before the program ran: there is nothing to close, and the run ends (what
    it started ends with it, the lock is given back)."""

    def __init__(self, number):
        super().__init__(number)
        self.status = 128 + number


class Signals:
    def __init__(self):
        self.received = []

    def install(self):
        for number in NUMBERS:
            signal.signal(number, self._note)

    def _note(self, number, _frame):
        self.received.append(number)

    def first(self):
        """The first signal received, or 0."""
        return self.received[0] if self.received else 0

    def check(self):
        """Raises Interrupted when a signal has come."""
        if self.received:
            raise Interrupted(self.received[0])
