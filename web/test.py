"""Drives the playground in headless Chromium (selenium, chromium-driver).

Serves build-web/ on 127.0.0.1 and runs every test module of web/tests/
(test_*.py, each a run(t) function) on one browser, then saves a screenshot.
With names after the screenshot, runs only those modules (test_page ...).

usage: python3 web/test.py BUILD_WEB_DIR EXAMPLES_DIR SCREENSHOT_PNG [MODULE...]
"""

import importlib
import pathlib
import sys
import tempfile
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "tests"))
import harness  # noqa: E402


def main():
    build, examples, screenshot = sys.argv[1:4]
    names = sys.argv[4:] or sorted(p.stem for p in (pathlib.Path(__file__).parent / "tests")
                                   .glob("test_*.py"))
    server = harness.serve(build)
    base = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    failures = []
    with tempfile.TemporaryDirectory() as profile:
        driver = harness.start_browser(profile)
        try:
            pathlib.Path(screenshot).unlink(missing_ok=True)
            t = harness.Test(harness.Page(driver), base, build, examples, screenshot)
            for name in names:
                print(f"---- {name}", flush=True)
                try:
                    importlib.import_module(name).run(t)
                except Exception:  # one module's fault does not hide the others' results
                    traceback.print_exc()
                    t.failures.append(f"{name}: stopped by an exception")
            failures = t.failures
            # The screenshot of the guide, when no module took it.
            if not pathlib.Path(screenshot).exists():
                t.page.screenshot(screenshot)
            print(f"ok   screenshot {screenshot}")
        finally:
            driver.quit()
            server.shutdown()
    print(f"web: {len(failures)} failed" if failures else "web: all passed")
    for what in failures:
        print(f"  failed: {what}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
