"""What the release program's unit tests share: its package on the path, and the tools that a test
needs, whose absence skips it (fails it, where VOWEL_CASE_FILTER_REQUIRE_TOOLS is set, as in CI);
a run with a test skipped exits 77, which CTest reports as skipped, after a line "SKIPPED: why"."""
import os
import shutil
import sys
from pathlib import Path

import pytest

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "release"))

from releaser.project import install_hint  # noqa: E402


def need(*tools):
    missing = [tool for tool in tools
               if not (Path(tool).exists() if tool.startswith("/") else shutil.which(tool))]
    if missing:
        reason = f"{', '.join(missing)} not found; {install_hint(missing)}"
        if os.environ.get("VOWEL_CASE_FILTER_REQUIRE_TOOLS"):
            pytest.fail(reason)
        pytest.skip(reason)


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    skipped = reporter.stats.get("skipped", []) if reporter else []
    if exitstatus == 0 and skipped:
        for report in skipped:
            reporter.write_line(f"SKIPPED: {report.longrepr[2].removeprefix('Skipped: ')}")
        session.exitstatus = 77
