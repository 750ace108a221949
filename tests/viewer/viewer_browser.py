"""Headless Chromium for the viewer page's browser tests.

Each test file opens one browser for all its tests (BrowserTest) on the
pages viewer_fixture_pages wrote (QRB_VIEWER_PAGES, a folder), with a script
run before the page's own that records every alert, confirm or prompt and
every Content-Security-Policy violation, and the browser's network log. The
browser is chromium on PATH or QRB_CHROMIUM, its driver chromedriver on PATH
or QRB_CHROMEDRIVER; without them, or without Selenium, importing this module
exits with SKIP_CODE, which ctest reports as skipped, and says what is
missing; so the test files import it before Selenium.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

SKIP_CODE = 77

# Runs before the page's script: any script the page did not mean to run
# would show here.
SENTINEL = """
window.__qrbAlerts = [];
window.__qrbViolations = [];
for (const name of ['alert', 'confirm', 'prompt', 'print', 'open']) {
  window[name] = function () { window.__qrbAlerts.push(name + ': ' + String(arguments[0])); };
}
document.addEventListener('securitypolicyviolation', function (event) {
  window.__qrbViolations.push(event.violatedDirective + ' ' + event.blockedURI);
});
"""


def skip(reason):
    print('SKIP: ' + reason + '; the viewer page\'s browser tests need Debian\'s chromium, '
          'chromium-driver and python3-selenium (scripts/install-deps.sh installs them)')
    sys.exit(SKIP_CODE)


def pages_folder():
    folder = os.environ.get('QRB_VIEWER_PAGES', '')
    if not folder or not os.path.isdir(folder):
        print('QRB_VIEWER_PAGES must name the folder viewer_fixture_pages wrote')
        sys.exit(2)
    return os.path.abspath(folder)


def find_browser():
    """Chromium and its driver, or skips."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip('Selenium is not installed for ' + sys.executable)
    chromium = os.environ.get('QRB_CHROMIUM') or shutil.which('chromium') or \
        shutil.which('chromium-browser')
    driver = os.environ.get('QRB_CHROMEDRIVER') or shutil.which('chromedriver')
    if not chromium or not os.access(chromium, os.X_OK):
        skip('no chromium on PATH (or as QRB_CHROMIUM)')
    if not driver or not os.access(driver, os.X_OK):
        skip('no chromedriver on PATH (or as QRB_CHROMEDRIVER)')
    return chromium, driver


def start_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    chromium, driver = find_browser()
    profile = tempfile.mkdtemp(prefix='qrb-viewer-profile-')
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--user-data-dir=' + profile, '--window-size=1280,900',
                 '--hide-scrollbars', '--force-device-scale-factor=1']:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    browser.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': SENTINEL})
    browser.set_window_size(1280, 900)
    return browser, profile


class BrowserTest(unittest.TestCase):
    """One browser for the tests of a class; helpers to open and read pages."""

    @classmethod
    def setUpClass(cls):
        cls.folder = pages_folder()
        cls.browser, cls.profile = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def page_url(self, name):
        return 'file://' + os.path.join(self.folder, name + '.html')

    def facts(self, name):
        with open(os.path.join(self.folder, name + '.facts.json'), encoding='utf-8') as f:
            return json.load(f)

    def open(self, name, width=1280, height=900):
        self.browser.set_window_size(width, height)
        self.browser.get_log('performance')  # what came before
        self.browser.get(self.page_url(name))
        self.settle()

    def script(self, text, *args):
        return self.browser.execute_script(text, *args)

    def settle(self):
        """Waits until the page has drawn what it was asked to."""
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.browser, 10, poll_frequency=0.01).until(lambda b: b.execute_script(
            "const r = document.documentElement;"
            "return r.getAttribute('data-frames') !== null &&"
            " r.getAttribute('data-pending') === '0';"))

    def view(self):
        return self.script("const p = document.getElementById('plot');"
                           "return [Number(p.getAttribute('data-view-from')),"
                           " Number(p.getAttribute('data-view-to'))];")

    def drawn_marks(self, lane=None):
        """(lane, row, line, status, at, count) of each mark drawn."""
        return [tuple(m) for m in self.script(
            "return Array.from(document.querySelectorAll('#plot g.mark'))"
            ".filter(m => arguments[0] === null || m.getAttribute('data-lane') === String(arguments[0]))"
            ".map(m => [Number(m.getAttribute('data-lane')), Number(m.getAttribute('data-row')),"
            " Number(m.getAttribute('data-line')), m.getAttribute('data-status'),"
            " Number(m.getAttribute('data-at')), Number(m.getAttribute('data-count'))]);", lane)]

    def lane_eids(self):
        return self.script("return Array.from(document.querySelectorAll('#labels .lane-label'))"
                           ".map(l => l.getAttribute('data-eid'));")

    def panel(self):
        """The open panel's title and its terms with their texts."""
        return self.script(
            "const p = document.getElementById('panel');"
            "if (p.hidden) return null;"
            "const rows = {};"
            "for (const dt of p.querySelectorAll('dt')) rows[dt.textContent] = dt.nextElementSibling;"
            "const out = {title: document.getElementById('panel-title').textContent};"
            "for (const k of Object.keys(rows)) {"
            "  const items = rows[k].querySelectorAll('li');"
            "  out[k] = items.length ? Array.from(items).map(i => i.textContent) : rows[k].textContent;"
            "}"
            "return out;")

    def x_of(self, rel):
        """The position `rel` of the axis, in the page's pixels from the axis's left."""
        width, unit = self.script("const p = document.getElementById('plot');"
                                  "return [Number(p.getAttribute('data-width')),"
                                  " Number(p.getAttribute('data-unit'))];")
        start, end = self.view()
        pad = 12
        return (pad + (rel - start) * (width - 2 * pad) / (end - start)) * unit

    def requests(self):
        """Every URL the browser asked for since the page was opened."""
        urls = []
        for entry in self.browser.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message.get('method') == 'Network.requestWillBeSent':
                urls.append(message['params']['request']['url'])
        return urls

    def assert_quiet(self, name):
        """No request but the page, no script but its own, no policy violated."""
        self.assertEqual(self.script('return window.__qrbAlerts;'), [])
        self.assertEqual(self.script('return window.__qrbViolations;'), [])
        self.assertEqual(self.script("return performance.getEntriesByType('resource').length;"), 0)
        for url in self.requests():
            self.assertEqual(url, self.page_url(name))
        errors = [e for e in self.browser.get_log('browser') if e['level'] == 'SEVERE']
        self.assertEqual(errors, [])


def main():
    pages_folder()
    unittest.main(verbosity=2)


# Imported first by every test file: without a browser there is nothing to run.
find_browser()
