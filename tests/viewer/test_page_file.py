"""The written pages as files, without a browser: the Content-Security-Policy
allows the page's own style sheet and script by their real hashes and nothing
else, the data block is the only place a text of the trace goes and cannot
end its element, and the page names nothing to fetch."""

import base64
import hashlib
import json
import os
import re
import sys
import unittest

PAGES = ['one-host', 'group', 'lines', 'hostile', 'summarised', 'centuries', 'empty']
SVG_NAMESPACE = 'http://www.w3.org/2000/svg'


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode('utf-8')).digest()).decode() + "'"


class PageFile(unittest.TestCase):

    def read(self, name):
        with open(os.path.join(os.environ['QRB_VIEWER_PAGES'], name + '.html'), encoding='utf-8') as f:
            return f.read()

    def parts(self, text):
        policy = re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)">', text)
        style = re.search(r'<style>(.*?)</style>', text, re.S)
        data = re.search(r'<script type="application/json" id="qrb-data">(.*?)</script>', text, re.S)
        script = re.search(r'<script>(.*?)</script>', text, re.S)
        self.assertTrue(policy and style and data and script)
        directives = {}
        for directive in policy.group(1).split(';'):
            words = directive.split()
            directives[words[0]] = words[1:]
        return directives, style.group(1), data, script.group(1)

    def test_the_policy_allows_the_pages_own_style_and_script_only(self):
        for name in PAGES:
            text = self.read(name)
            directives, style, _, script = self.parts(text)
            self.assertEqual(directives, {
                'default-src': ["'none'"], 'script-src': [digest(script)],
                'style-src': [digest(style)], 'img-src': ["'none'"], 'base-uri': ["'none'"],
                'form-action': ["'none'"]}, name)
            self.assertEqual(text.count('<script'), 2, name)
            self.assertEqual(text.count('<style'), 1, name)
            self.assertEqual(text.count('http-equiv'), 1, name)

    def test_the_data_block_is_data_that_cannot_end_its_element(self):
        for name in PAGES:
            text = self.read(name)
            _, _, data, _ = self.parts(text)
            block = data.group(1)
            for character in '<>&\u2028\u2029':
                self.assertNotIn(character, block, name)
            parsed = json.loads(block)
            self.assertIn('lanes', parsed)
            # Nothing of the trace outside the block: the page is the same
            # bytes around any data.
            outside = text[:data.start(1)] + text[data.end(1):]
            self.assertEqual(outside, self.read('one-host').replace(
                self.parts(self.read('one-host'))[2].group(1), ''), name)
        self.assertEqual(json.loads(self.parts(self.read('hostile'))[2].group(1))['title'],
                         '</script><img src=x onerror=alert(1)>')

    def test_the_page_names_nothing_to_fetch(self):
        text = self.read('one-host')
        _, _, data, _ = self.parts(text)
        outside = text[:data.start(1)] + text[data.end(1):]
        self.assertEqual(set(re.findall(r'[a-z]+://[^\s"\')]*', outside)), {SVG_NAMESPACE})
        for word in ['src=', 'href=', '@import', 'url(http', 'fetch(', 'XMLHttpRequest',
                     'WebSocket', 'EventSource', 'sendBeacon', 'import(']:
            self.assertNotIn(word, outside)


if __name__ == '__main__':
    if not os.path.isdir(os.environ.get('QRB_VIEWER_PAGES', '')):
        print('QRB_VIEWER_PAGES must name the folder viewer_fixture_pages wrote')
        sys.exit(2)
    unittest.main(verbosity=2)
