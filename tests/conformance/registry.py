# SPDX-License-Identifier: LGPL-2.1-or-later
# The conformance cases, in the order that the runner runs them.
import re

CASES = []

# The documents in the order that the runner takes them; in each, cases run in ID order
# (an Annex helper first).
DOCUMENTS = ['Base Device Test Specification', 'Imaging Device Test Specification',
             'Media Configuration Device Test Specification', 'Media2 Configuration Device Test Specification',
             'Real Time Streaming Device Test Specification',
             'Real Time Streaming using Media2 Device Test Specification',
             'Event Handling Device Test Specification']


def _order(c):
    return (DOCUMENTS.index(c.document), [int(n) for n in re.findall(r'\d+', c.id)])


class Case:
    def __init__(self, case_id, title, document, run, left_out=None):
        self.id = case_id
        self.title = title
        self.document = document
        self.run = run
        # Why a whole run leaves the case out (a feature the device is known to lack, said
        # in README.md); it still runs when named with --case.
        self.left_out = left_out


def case(case_id, title, document, left_out=None):
    """Registers the decorated function(dut, warnings) as ONVIF's test case @case_id."""
    def register(run):
        CASES.append(Case(case_id, title, document, run, left_out))
        CASES.sort(key=_order)
        return run
    return register
