#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The camera-world launcher's own rules: when a program counts as ready, what a program that
# is not says, how a stubborn one is stopped, and that a failing test shows the world's logs.
import contextlib
import io
import os
import signal
import time
import unittest

from wstest import world


class ALauncher(unittest.TestCase):
    def setUp(self):
        # A short bound, so that the cases that wait it out take a second.
        self.addCleanup(setattr, world, 'TIMEOUT_S', world.TIMEOUT_S)
        world.TIMEOUT_S = 1
        self.world = world.World(bus=False)
        self.addCleanup(self.world.close)

    def start(self, script, ready=r'^ready (\d+)$'):
        return self.world.start(['sh', '-c', script], ready, name='program')

    def test_a_program_is_ready_on_its_line_whatever_comes_before_or_after(self):
        # (what the program prints, what the match holds)
        cases = [
            ('echo ready 7; exec sleep 30', '7'),
            ('echo noise; echo noise >&2; echo ready 8; exec sleep 30', '8'),
            # A line written in two pieces counts once it is whole, not with half its value.
            ('printf "ready 1"; sleep 0.3; echo 0; exec sleep 30', '10'),
        ]
        for script, group in cases:
            with self.subTest(script=script):
                self.assertEqual(self.start(script).ready.group(1), group)

    def test_a_program_that_is_not_ready_is_named_with_its_output(self):
        # (script, what the failure says)
        cases = [
            ('echo on stdout; echo on stderr >&2; exit 3', 'exited (3) before it was ready'),
            ('echo ready later; echo on stderr >&2; exec sleep 30', 'was not ready after 1 s'),
            # Matched on its own line only: text inside another line is not the ready line.
            ('echo "not ready 5"; echo on stderr >&2; exec sleep 30', 'was not ready after 1 s'),
        ]
        for script, why in cases:
            with self.subTest(script=script):
                with self.assertRaises(world.NotReady) as caught:
                    self.start(script)
                text = str(caught.exception)
                self.assertIn('program ' + why, text)
                self.assertIn('on stderr', text)
                self.assertIsNotNone(caught.exception.program.poll(), 'the program was left running')

    def test_stop_ends_a_program_that_ignores_sigterm_and_one_that_is_stopped(self):
        stubborn = self.start("trap '' TERM; echo ready 1; while :; do sleep 0.05; done")
        t0 = time.monotonic()
        self.assertEqual(stubborn.stop(), -signal.SIGKILL)
        self.assertLess(time.monotonic() - t0, 10)
        paused = self.start('echo ready 2; exec sleep 30')
        os.kill(paused.pid, signal.SIGSTOP)
        self.assertEqual(paused.stop(), -signal.SIGTERM)

    def test_a_failing_test_shows_every_program_of_its_world(self):
        w = world.World(bus=False)
        w.start(['sh', '-c', 'echo ready 1; echo the first one >&2; exec sleep 30'], r'^ready', name='first')
        w.start(['sh', '-c', 'echo ready 2; echo the second one >&2; exec sleep 30'], r'^ready', name='second')
        shown = io.StringIO()
        with contextlib.redirect_stderr(shown), self.assertRaises(AssertionError):
            with w:
                raise AssertionError('the test failed')
        for text in ('the first one', 'the second one'):
            self.assertIn(text, shown.getvalue())
        self.assertFalse(os.path.exists(w.dir))


if __name__ == '__main__':
    unittest.main(verbosity=2)
