"""Runs one pytest suite of the quenta5 package for CTest.

Exit status 77 (CTest: skipped) when pytest is missing, or when a test was
skipped because an optional tool (pandas, dbfread, python3-dbf, Perl's XBase)
is not installed: a suite that could not run whole never shows as passed.
"""
import sys

try:
    import pytest
except ImportError:
    print("SKIP pytest is not installed (Debian: python3-pytest)")
    sys.exit(77)


class SkipCounter:
    def __init__(self):
        self.skipped = []
        self.failed = False

    def pytest_runtest_logreport(self, report):
        if report.skipped:
            self.skipped.append(report.nodeid)
        elif report.failed:
            self.failed = True


counter = SkipCounter()
rc = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]], plugins=[counter])
if rc == 0 and counter.skipped:
    print(f"SKIP {len(counter.skipped)} test(s) skipped for a missing optional tool")
    sys.exit(77)
sys.exit(int(rc))
