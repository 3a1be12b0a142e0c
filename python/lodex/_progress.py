"""The progress bar of a run in the interpreter: on a terminal (standard
error) or in a notebook (an output that is updated), shown once a run has
taken a few seconds.  A thread of its own reads the count of events done
while the run holds no lock of the interpreter."""

import os
import sys
import threading
import time

from . import _lodex

SHOW_AFTER = 3.0  # seconds before a bar appears
EVERY = 0.5       # seconds between updates
WIDTH = 30


def _in_notebook():
    try:
        from IPython import get_ipython
        shell = get_ipython()
        return shell is not None and "IPKernelApp" in shell.config
    except Exception:  # noqa: BLE001 (no IPython)
        return False


class Bar:
    def __init__(self, total, wanted=None):
        self.total = total
        self.notebook = _in_notebook()
        if wanted is None:
            wanted = self.notebook or sys.stderr.isatty()
        self.wanted = bool(wanted) and total > 0
        self.fd = None
        self.handle = None
        self.thread = None
        self.done = threading.Event()
        self.shown = False

    def start(self):
        if not self.wanted:
            return
        if not self.notebook:
            # The run's standard error goes to a file: the bar keeps the terminal's.
            self.fd = os.dup(sys.stderr.fileno())
        self.begun = time.monotonic()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def text(self, done):
        elapsed = time.monotonic() - self.begun
        share = min(1.0, done / self.total)
        filled = int(round(WIDTH * share))
        rate = done / elapsed if elapsed > 0 else 0.0
        left = f", about {(self.total - done) / rate:.0f} s left" if rate > 0 else ""
        return (f"lodex_cosmic [{'#' * filled}{'.' * (WIDTH - filled)}] {done} of {self.total} events "
                f"({100 * share:.0f} %), {elapsed:.0f} s{left}")

    def _show(self, done, end=False):
        line = self.text(done)
        if self.notebook:
            from IPython.display import display
            if self.handle is None:
                self.handle = display({"text/plain": line}, raw=True, display_id=True)
            else:
                self.handle.update({"text/plain": line}, raw=True)
        else:
            os.write(self.fd, ("\r" + line + ("\n" if end else "")).encode())
        self.shown = True

    def _loop(self):
        while not self.done.wait(EVERY):
            if time.monotonic() - self.begun >= SHOW_AFTER:
                self._show(_lodex._events_done())

    def stop(self):
        if self.thread is None:
            return
        self.done.set()
        self.thread.join()
        if self.shown:
            self._show(max(_lodex._events_done(), 0), end=True)
        if self.fd is not None:
            os.close(self.fd)
