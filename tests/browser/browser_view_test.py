#!/usr/bin/env python3
"""End-to-end test of the browser view: factorytest-sim --serve, driven in a
real headless Chromium through Selenium.

    browser_view_test.py FACTORYTEST_SIM

Chromium and its driver are found on PATH, or named by FT_CHROMIUM and
FT_CHROMEDRIVER. Without them (or without Selenium) the test is skipped with
exit status 77. With FT_BROWSER_SCREENSHOT=FILE it also writes a screenshot
of the page (docs/browser-view.png is one).
"""
import http.client
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77

# Pixels of the default 720 x 1280 screen: the title band, and the line under
# the last menu entry (row 12 of the root menu's eleven entries, row 14 of the
# first page of the PCBA single-test menu).
TITLE_BAND = (10, 10, (62, 30, 51))
ROOT_LINE = (700, 960, (255, 255, 255))
PCBA_LINE = (100, 1120, (255, 255, 255))
BACKGROUND = (33, 16, 28)


def find_tool(env, names):
    path = os.environ.get(env)
    if path:
        return path if os.access(path, os.X_OK) else None
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


def decode_png(data):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, w, h, ct = 8, b'', 0, 0, 0
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b'IHDR':
            w, h, depth, ct = struct.unpack('>IIBB', body[:10])
            if depth != 8 or ct not in (2, 6):
                raise ValueError('PNG of depth %d, colour type %d' % (depth, ct))
        elif kind == b'IDAT':
            idat += body
    bpp = 3 if ct == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line[k] for k in range(stride) if k % bpp < 3))
        prev = line
    return w, h, rows


class Phone:
    """factorytest-sim with a browser view, on a port of its own."""

    def __init__(self, exe, workdir, extra=()):
        script = os.path.join(workdir, 'serve.sim')
        with open(script, 'w') as f:
            f.write('start\nwait-log "uishow menu_change=0,page_shown=0" 30000\n')
        self.proc = subprocess.Popen([exe, '--serve', '127.0.0.1:0', '--script', script, *extra],
                                     cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.stderr = []
        self.url = None
        ready = threading.Event()

        def read():
            for line in self.proc.stderr:
                self.stderr.append(line)
                m = re.search(r'browser view at (http://\S+)', line)
                if m:
                    self.url = m.group(1)
                m = re.search(r'device tree (\S+)', line)
                if m:
                    self.tree = m.group(1)
                if 'runs until quit' in line:
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(120) or self.url is None or self.proc.poll() is not None:
            raise AssertionError('factorytest-sim did not come up:\n' + ''.join(self.stderr))
        m = re.match(r'http://([^:/]+):(\d+)/\?token=([0-9a-f]+)$', self.url)
        assert m, self.url
        self.host, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)

    def request(self, method, path, body=None, token=None, raw=None):
        """(status, body) of one request; raw sends bytes as they are."""
        if raw is not None:
            with socket.create_connection((self.host, self.port), timeout=30) as s:
                s.sendall(raw)
                data = b''
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            status = int(data.split(b' ', 2)[1]) if data.startswith(b'HTTP/') else 0
            return status, data
        c = http.client.HTTPConnection(self.host, self.port, timeout=60)
        headers = {'Content-Type': 'text/plain'}
        if token is not None:
            headers['X-Token'] = token
        c.request(method, path, body=body if body is not None else (b'' if method == 'POST' else None),
                  headers=headers)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def pan_count(self):
        """The framebuffer's pan count, as the phone itself has it."""
        c = http.client.HTTPConnection(self.host, self.port, timeout=60)
        c.request('GET', '/api/screen.png', headers={'X-Token': self.token})
        r = c.getresponse()
        r.read()
        c.close()
        assert r.status == 200, r.status
        return int(r.getheader('X-Pan-Count'))

    def command(self, line):
        status, data = self.request('POST', '/api/command', line.encode(), self.token)
        assert status == 200, (status, data)
        return data.decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def wait_until(what, fn, timeout=90):
    # Generous: a loaded two-core machine runs Chromium beside the other tests.
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = fn()
            if last:
                return last
        except Exception as e:  # the page may be between two states
            last = e
        time.sleep(0.1)
    raise AssertionError('timed out waiting for %s (last: %r)' % (what, last))


def test_token_and_bad_requests(phone):
    """Without the token nothing changes; bad requests get a 4xx and the phone goes on."""
    # The phone came up with the root menu's log line, which comes before
    # its flip: the menu settles first, so that the highlight below is the
    # menu's on a loaded machine too.
    check(phone.command('wait-stable').endswith('"ok"}'), 'the root menu did not settle')
    wrong = '0' * len(phone.token) if phone.token != '0' * len(phone.token) else '1' * len(phone.token)
    for token in (None, '', wrong, phone.token[:-1]):
        for path, body in (('/api/key?name=volumedown', b''), ('/api/touch?type=down&x=360&y=280', b''),
                           ('/api/state?id=sim1&choice=1', b''), ('/api/command', b'key volumedown'),
                           ('/api/command', b'quit')):
            status, data = phone.request('POST', path, body, token)
            check(status == 403, '%s with token %r: %d %r' % (path, token, status, data))
    time.sleep(0.5)
    check(phone.proc.poll() is None, 'the phone ended on a quit without the token')
    # Nothing reached the program: no key, no touch, the highlight still on entry 0.
    check(phone.command('expect-no-log "ui_wait_key"') == '{"answer":"ok"}', 'a key or touch got through')
    check(phone.command('expect-pixel 700 100 201 143 182').endswith('"ok"}'), 'the highlight moved')
    check('"current":0' in phone.request('GET', '/api/state', token=phone.token)[1].decode().split('"sim1"')[1].split('}')[0],
          'the SIM state changed without the token')

    t = phone.token
    cases = [
        ('GET', '/../../etc/passwd', None, None, 404),
        ('GET', '/view.js/../../../etc/passwd', None, None, 404),
        ('GET', '/sim/web/view.js', None, None, 404),
        ('GET', '/CMakeLists.txt', None, None, 404),
        ('GET', '/api/nothing', None, t, 404),
        ('GET', '/api/nothing', None, None, 403),
        ('GET', '/api/screen.png', None, None, 403),
        ('GET', '/api/events', None, None, 403),
        ('POST', '/api/touch?type=down&x=720&y=0', b'', t, 400),
        ('POST', '/api/touch?type=down&x=-1&y=0', b'', t, 400),
        ('POST', '/api/touch?type=down&x=1e3&y=0', b'', t, 400),
        ('POST', '/api/touch?type=press&x=1&y=1', b'', t, 400),
        ('POST', '/api/touch?type=up&finger=7', b'', t, 400),
        ('POST', '/api/touch?type=up', b'', t, 409),  # no finger is down
        ('POST', '/api/touch?type=up&finger=1', b'', t, 409),
        ('POST', '/api/key?name=selfdestruct', b'', t, 400),
        ('POST', '/api/key', b'', t, 400),
        ('POST', '/api/state?id=nothing&choice=0', b'', t, 400),
        ('POST', '/api/state?id=sim1&choice=3', b'', t, 400),
        ('POST', '/api/command', b'key back\nquit', t, 400),
        ('POST', '/api/command', b'x' * 5000, t, 400),
        ('POST', '/api/command', b'x' * 100000, t, 413),
    ]
    for method, path, body, token, want in cases:
        status, data = phone.request(method, path, body, token)
        check(status == want, '%s %s: %d, not %d (%r)' % (method, path, status, want, data[:200]))
        check(b'root:' not in data, 'a file outside the pages was served')
    for raw in (b'\x00\x01garbage\r\n\r\n', b'GET\r\n\r\n', b'POST /api/key?name=back HTTP/1.1\r\nContent-Length: x\r\n\r\n'):
        status, data = phone.request(None, None, raw=raw)
        check(status == 0 or 400 <= status < 500, 'raw %r: %r' % (raw, data[:100]))
    check(phone.proc.poll() is None, 'the phone ended on bad requests')
    check(phone.command('expect-pixel 10 10 62 30 51').endswith('"ok"}'), 'the phone stopped answering')


def start_browser(chromium, driver_path, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--user-data-dir=' + profile, '--window-size=1400,1000', '--force-device-scale-factor=1'):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service(executable_path=driver_path), options=opts)


# The colour of pixel (x, y) of the screen as the page has it, at the
# screen's own resolution.
PIXEL_JS = "return window.ftPixels ? window.ftPixels(arguments[0]) : null;"


def shows(driver, *checks):
    got = driver.execute_script(PIXEL_JS, [[x, y] for x, y, _ in checks])
    return got is not None and all(tuple(g) == c for g, (_, _, c) in zip(got, checks))


def root_menu(driver):
    return shows(driver, TITLE_BAND, ROOT_LINE)


def pcba_menu(driver):
    return shows(driver, TITLE_BAND, PCBA_LINE, (ROOT_LINE[0], ROOT_LINE[1], BACKGROUND))


def screen_offset(driver, x, y):
    """The offset from the centre of the page's image to screen pixel (x, y)."""
    img = driver.find_element('id', 'screen')
    w, h, nw, nh = driver.execute_script(
        'const r = arguments[0].getBoundingClientRect();'
        'return [r.width, r.height, Number(arguments[0].dataset.width), Number(arguments[0].dataset.height)];', img)
    return int(round((x + 0.5) * w / nw - w / 2)), int(round((y + 0.5) * h / nh - h / 2))


def click_screen(driver, x, y):
    """A mouse click at screen pixel (x, y) of the image the page shows."""
    from selenium.webdriver.common.action_chains import ActionChains
    img = driver.find_element('id', 'screen')
    ActionChains(driver).move_to_element_with_offset(img, *screen_offset(driver, x, y)).click().perform()


LOG_MARK = [0]


def mark_log(driver):
    """From now on page_log returns the lines that come after this point."""
    LOG_MARK[0] = driver.execute_script('return document.getElementById("log").childElementCount')


def page_log(driver):
    return driver.execute_script(
        'return Array.from(document.getElementById("log").children).slice(arguments[0])'
        '.map(d => d.textContent).join("\\n")', LOG_MARK[0])


def test_every_state_choice(phone):
    """Every choice of every hardware-state control runs (its commands hold)."""
    import json
    controls = json.loads(phone.request('GET', '/api/state', token=phone.token)[1])
    check(len(controls) >= 10, 'only %d controls' % len(controls))
    for c in controls:
        for i in list(range(1, len(c['choices']))) + [0]:  # the fresh phone's choice last
            status, data = phone.request('POST', '/api/state?id=%s&choice=%d' % (c['id'], i), b'', phone.token)
            check(status == 200, '%s = %s: %d %r' % (c['id'], c['choices'][i], status, data))
    after = {c['id']: c['current'] for c in json.loads(phone.request('GET', '/api/state', token=phone.token)[1])}
    check(all(v == 0 for v in after.values()), 'not every control back at its first choice: %r' % after)


def take_screenshot(exe, work, chromium, driver_path, path):
    """The page for the documentation: a smaller phone, so that its screen fits at 1:1."""
    from selenium.webdriver.common.keys import Keys
    phone = Phone(exe, work, ['--screen', '480x854x32'])
    driver = start_browser(chromium, driver_path, os.path.join(work, 'profile-shot'))
    try:
        driver.set_window_size(1400, 1150)
        driver.get(phone.url)
        wait_until('the root menu', lambda: shows(driver, TITLE_BAND))
        driver.find_element('id', 'key-volumedown').click()
        driver.find_element('id', 'command').send_keys('expect-pixel 10 10 62 30 51', Keys.ENTER)
        wait_until('the answer', lambda: 'ok' in driver.find_element('id', 'answers').text)
        phone.command('wait-stable')
        from selenium.webdriver.support.ui import Select
        Select(driver.find_element('id', 'zoom')).select_by_visible_text('1:1')
        check('at 1:1' in driver.find_element('id', 'screen-info').text, 'the screenshot is not at 1:1')
        time.sleep(0.5)
        driver.save_screenshot(path)
        driver.find_element('id', 'command').send_keys('quit', Keys.ENTER)
        phone.proc.wait(60)
    finally:
        driver.quit()
        phone.stop()


def test_page(phone, driver):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    driver.get(phone.url)
    wait_until('the root menu on the page', lambda: root_menu(driver))
    wait_until('the log on the page', lambda: 'factory test start' in page_log(driver))
    mark_log(driver)
    img = driver.find_element('id', 'screen')
    rect = driver.execute_script('const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];', img)
    check(abs(rect[0] / rect[1] - 720 / 1280) < 0.01, 'the screen is shown at %r, not 9:16' % rect)
    for name, label in (('power', 'Power'), ('volumeup', 'Volume +'), ('volumedown', 'Volume −'),
                        ('back', 'Back'), ('home', 'Home'), ('menu', 'Menu'), ('camera', 'Camera')):
        check(driver.find_element('id', 'key-' + name).text == label, 'key button ' + name)
    # The panels and buttons lie side by side, none over another.
    boxes = driver.execute_script("""
        const els = [document.getElementById('screen-box'), ...document.querySelectorAll('#keys button'),
                     ...document.querySelectorAll('.panel')];
        return els.map(e => { const r = e.getBoundingClientRect(); return [e.id || e.textContent, r.left, r.top, r.right, r.bottom]; });
    """)
    cut = driver.execute_script("""
        return [...document.querySelectorAll('.panel, #state > *, #command-form > *')]
            .filter(e => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX === 'visible')
            .map(e => e.id || e.className || e.tagName);
    """)
    check(not cut, 'content wider than its box: %r' % cut)
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            overlap = min(a[3], b[3]) - max(a[1], b[1]) > 0.5 and min(a[4], b[4]) - max(a[2], b[2]) > 0.5
            check(not overlap, '%s overlaps %s' % (a, b))

    # The third root entry (row 3, y 240..320) with the mouse: the PCBA single-test menu.
    click_screen(driver, 360, 280)
    wait_until('the PCBA single-test menu on the page', lambda: pcba_menu(driver))
    wait_until('the chosen entry in the page log', lambda: 'show_root_menu: mmitest chosen_item = 2' in page_log(driver))

    # The back key reaches the program (in a menu it does nothing); the menu's
    # way back is the power key, here from the keyboard's Enter.
    driver.find_element('id', 'key-back').click()
    wait_until('key 158 in the page log', lambda: 'ui_wait_key is 158' in page_log(driver))
    check(pcba_menu(driver), 'the back key left the menu')
    driver.find_element('tag name', 'body').send_keys(Keys.ENTER)
    wait_until('the root menu again', lambda: root_menu(driver))
    wait_until('GO_BACK in the page log', lambda: 'mmitest GO_BACK' in page_log(driver))

    # A drag is touch-down, -move and -up at the pixels under the mouse: from
    # row 1 to row 4, where the finger lifts and so opens entry 3, the
    # whole-phone single-test menu.
    start, end = screen_offset(driver, 180, 100), screen_offset(driver, 540, 360)
    ActionChains(driver).move_to_element_with_offset(img, *start).click_and_hold() \
        .move_by_offset(end[0] - start[0], end[1] - start[1]).release().perform()
    wait_until('the drag\'s key in the page log', lambda: 'ui_wait_key is 4' in page_log(driver))
    wait_until('the entry it chose', lambda: 'show_root_menu: mmitest chosen_item = 3' in page_log(driver))

    # Its first entry, the LCD test, passed with volume-down: the result file
    # changes and the page shows its row as the result-file inspector prints it.
    row = lambda: driver.find_element('css selector', '#results-phone tr[data-id="0"]').text.split()
    check(row() == ['0', '屏幕', '1', 'yes', '未测'], 'whole-phone result row 0 before the test: %r' % row())
    after = lambda mark, text: text in page_log(driver).split(mark, 1)[-1]
    wait_until('the whole-phone menu', lambda: after('chosen_item = 3', 'uishow menu_change=0,page_shown=0'))
    click_screen(driver, 360, 120)
    wait_until('the LCD test waiting', lambda: 'ui_handle_button: mmitest waite key' in page_log(driver))
    driver.find_element('id', 'key-volumedown').click()
    wait_until('the stored pass on the page', lambda: row() == ['0', '屏幕', '1', 'yes', '成功'])
    check('FACTORY : main: ==== factory test start ====' in driver.find_element('id', 'log').get_attribute('textContent'),
          'the start line is not in the page log')
    wait_until('the result write in the page log', lambda: 'write_bin: /productinfo/wholephonetest.txt' in page_log(driver))

    # Script commands from the box, with their answers on the page.
    box = driver.find_element('id', 'command')
    box.send_keys('expect-result phone 0 1', Keys.ENTER)
    wait_until('the answer', lambda: '> expect-result phone 0 1  ok' in driver.find_element('id', 'answers').get_attribute('textContent'))
    box.send_keys('no-such-command', Keys.ENTER)
    wait_until('the error', lambda: 'error: unknown command "no-such-command"' in driver.find_element('id', 'answers').text)

    # The hardware state from the page.
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element('id', 'state-modem-mode')).select_by_visible_text('LTE')
    wait_until('the property set', lambda: phone.command('expect-text /factorytest.prop persist.modem.l.enable=1')
               .endswith('"ok"}'))

    # A change from a script command shows on the page's hardware state.
    check(phone.command('charger none').endswith('"ok"}'), 'charger none')
    wait_until('the charger shown as none',
               lambda: Select(driver.find_element('id', 'state-charger')).first_selected_option.text == 'none')

    # At 1:1 the page shows the screen pixel for pixel (no smoothing of the bitmap font).
    driver.set_window_size(1400, 1800)
    Select(driver.find_element('id', 'zoom')).select_by_visible_text('1:1')
    phone.command('wait-stable')
    # The page's stream may lag behind the screen on a busy machine: it is
    # given time to catch up, and the last look is the one judged.
    deadline = time.time() + 30
    while True:
        shot = decode_png(img.screenshot_as_png)
        status, data = phone.request('GET', '/api/screen.png', token=phone.token)
        want = decode_png(data)
        if shot[2] == want[2] or time.time() > deadline:
            break
        time.sleep(0.3)
    check(shot[0] == 720 and shot[1] == 1280, 'the 1:1 screen is %dx%d' % shot[:2])
    if shot[2] != want[2]:
        diff = [(x, y) for y in range(shot[1]) for x in range(720) if shot[2][y][3 * x:3 * x + 3] != want[2][y][3 * x:3 * x + 3]]
        raise AssertionError('at 1:1 the page differs from the framebuffer, first at %r' % diff[:5])


def visible_js(script):
    """A function over the visible canvas: g (its 2d context), sx and sy (its pixels per screen pixel)."""
    return ("const c = document.getElementById('screen'); const g = c.getContext('2d');"
            "const sx = c.width / Number(c.dataset.width), sy = c.height / Number(c.dataset.height);" + script)


def test_record_multitouch_replay(phone, driver, exe, work):
    """The multi-touch test passed with the mouse (Ctrl+click puts finger 1 down, Shift+drag pinches),
    recorded on the page and replayed by --script to the same result files."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    driver.get(phone.url)
    wait_until('the root menu on the page', lambda: root_menu(driver))
    img = driver.find_element('id', 'screen')
    driver.find_element('id', 'record').click()
    # Row 4 of the root menu: the whole-phone single-test menu; its row 3: the multi-touch test.
    click_screen(driver, 360, 360)
    wait_until('the whole-phone menu', lambda: 'chosen_item = 3' in page_log(driver))
    phone.command('wait-stable')
    click_screen(driver, 360, 280)
    wait_until('the multi-touch test', lambda: 'multitouch_thread: mmitest [multitouch_thread]tp width=' in page_log(driver))
    phone.command('wait-stable')
    check(shows(driver, (560, 320, (255, 255, 0)), (160, 1120, (255, 255, 0))), 'the squares are not where expected')

    def ctrl_click(x, y):
        ActionChains(driver).key_down(Keys.CONTROL).move_to_element_with_offset(img, *screen_offset(driver, x, y)) \
            .click().key_up(Keys.CONTROL).perform()

    ctrl_click(160, 1120)
    # Its marker (blue) on the screen.
    wait_until('finger 1 shown', lambda: driver.execute_script(visible_js(
        'const d = g.getImageData(Math.round(160.5 * sx), Math.round(1120.5 * sy), 1, 1).data;'
        'return d[2] > d[0] + 40;')))
    # A pinch: finger 0 from the top square towards the centre, finger 1 the opposite way.
    start = screen_offset(driver, 560, 320)
    chain = ActionChains(driver).key_down(Keys.SHIFT).move_to_element_with_offset(img, *start).click_and_hold()
    end = screen_offset(driver, 420, 480)
    steps = 6
    for i in range(steps):
        chain = chain.move_by_offset(round((end[0] - start[0]) / steps), round((end[1] - start[1]) / steps))
    shown_both = []
    chain.perform()
    shown_both.append(driver.execute_script(visible_js(
        'const p = (x, y) => g.getImageData(Math.round(x * sx), Math.round(y * sy), 1, 1).data;'
        'const a = p(420.5, 480.5), b = p(300.5, 960.5); return [Array.from(a), Array.from(b)];')))
    wait_until('the multi-touch test solved', lambda: 'ui_handle_button: mmitest keyVD solved' in page_log(driver))
    # Without Shift finger 0 moves alone: off the menu's rows (the program is
    # back in its menu) before it lifts.
    bottom = screen_offset(driver, 420, 1240)
    ActionChains(driver).key_up(Keys.SHIFT).move_by_offset(0, bottom[1] - end[1]).release().perform()
    a, b = shown_both[0]
    check(a[0] > a[2] + 40 and b[2] > b[0] + 40, 'both fingers are not shown on the screen: %r' % shown_both)
    # Finger 1 stays down until Ctrl+click on it lifts it.
    wait_until('the result write', lambda: 'write_bin: /productinfo/wholephonetest.txt' in
               page_log(driver).split('keyVD solved', 1)[-1])
    phone.command('wait-stable')
    driver.find_element('id', 'record').click()
    recorded = wait_until('the recorded session', lambda: driver.find_element('id', 'recorded').get_attribute('value'))
    check(phone.command('expect-result phone 2 1').endswith('"ok"}'), 'the multi-touch test did not pass')
    for line in ('touch-down ', 'finger 1 down', 'touch-move', 'finger 1 move', 'touch-up'):
        check(line in recorded, '%r not in the recording:\n%s' % (line, recorded))
    # Finger 1 is still down: the recording lifts it last, as the replay must.
    check('finger 1 up' not in recorded, 'finger 1 lifted without a Ctrl+click')

    script = os.path.join(work, 'session.sim')
    with open(script, 'w') as f:
        f.write(recorded)
    root = os.path.join(work, 'replay-tree')
    r = subprocess.run([exe, '--root', root, '--script', script], cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    check(r.returncode == 0, 'the replay failed (%d):\n%s\n%s' % (r.returncode, r.stderr, recorded))
    for name in ('wholephonetest.txt', 'PCBAtest.txt'):
        live = os.path.join(phone.tree, 'productinfo', name)
        again = os.path.join(root, 'productinfo', name)
        check(os.path.exists(live) == os.path.exists(again), name + ' exists in one tree only')
        if os.path.exists(live):
            with open(live, 'rb') as x, open(again, 'rb') as y:
                check(x.read() == y.read(), name + ' differs after the replay')
    # Finger 1 moved off the menu's rows (Ctrl+click elsewhere) and lifted
    # (Ctrl+click on it); then back to the root menu for the next tests.
    ctrl_click(500, 1240)
    ctrl_click(500, 1240)
    wait_until('finger 1 lifted', lambda: driver.execute_script('return fingers[1] === null'))
    phone.command('wait-stable')
    phone.command('key power')
    wait_until('the root menu', lambda: root_menu(driver))


def test_page_limits(phone, driver, work):
    """The command box may not name a host file nor write a module; a script line still may."""
    from selenium.webdriver.common.keys import Keys
    host_file = os.path.join(work, 'existing.txt')
    with open(host_file, 'w') as f:
        f.write('keep me')
    box = driver.find_element('id', 'command')
    answers = lambda: driver.find_element('id', 'answers').get_attribute('textContent')
    for line, want in (('screenshot ' + host_file, 'error: from the page a screenshot is a plain file name'),
                       ('write /system/lib/hw/gps.default.so "\\x7fELF"', 'error: the page may not write into /system/lib'),
                       ('write /data/bin.txt "a\\0b"', 'error: the page writes text only'),
                       ('screenshot page.png', 'ok')):
        box.send_keys(line, Keys.ENTER)
        wait_until('the answer to ' + line, lambda: ('> ' + line + '  ' + want) in answers())
    with open(host_file) as f:
        check(f.read() == 'keep me', 'the page overwrote a host file')
    check(os.path.exists(os.path.join(work, 'screenshots', 'page.png')), 'the page\'s screenshot is not in screenshots/')
    check(phone.command('expect-file /system/lib/hw/gps.default.so "x*"').startswith('{"answer":"error'),
          'the module was overwritten')


def test_camera_frames(phone, driver):
    """The camera preview draws without a pan: the page's picture moves all the same."""
    check(phone.command('select 后置摄像头').endswith('"ok"}'), 'no back-camera test')
    phone.command('wait-log "ui_handle_button: mmitest waite key" 10000')
    # On a busy machine the page's stream may still be behind the screens
    # before the preview and the bar's flip, for longer than any fixed pause:
    # the samples start once the page shows the virtual camera's colour bars
    # and has caught up with the phone's own pan count, which stays put.
    page_pan = lambda: driver.execute_script('return Number(document.getElementById("screen").dataset.pan);')

    def settled():
        got = driver.execute_script(PIXEL_JS, [[100, 600]])
        if got is None or any(c not in (0, 16, 191) for c in got[0]):
            return False
        phone_pan = phone.pan_count()
        if page_pan() != phone_pan:
            return False
        time.sleep(0.5)
        return phone.pan_count() == phone_pan and page_pan() == phone_pan

    wait_until('the preview on the page, its pan settled', settled)
    # Six looks a quarter of a second apart, and more while the stream has
    # brought fewer than five frames (a loaded machine), for up to 20 s.
    samples = []
    deadline = time.time() + 20
    while True:
        samples.append(driver.execute_script(
            'const c = document.getElementById("screen");'
            'return [Number(c.dataset.frames), Number(c.dataset.pan), window.ftPixels([[100, 600], [360, 600]])];'))
        if len(samples) >= 6 and (samples[-1][0] - samples[0][0] >= 5 or time.time() > deadline):
            break
        time.sleep(0.25)
    frames = [s[0] for s in samples]
    check(frames[-1] - frames[0] >= 5, 'the preview brought %r frames' % frames)
    check(len(set(s[1] for s in samples)) == 1, 'the preview panned: %r' % samples)
    check(len(set(str(s[2]) for s in samples)) >= 3, 'the preview\'s pixels stood still: %r' % samples)
    phone.command('key volumedown')
    phone.command('wait-log "show_phone_test_menu: mmitest result=1" 10000')


def test_backlight_dims(phone, driver):
    """The vibration and backlight test's five steps show as a dimmer picture; the vibrator shows as running."""
    check(phone.command('select 震动和背光').endswith('"ok"}'), 'no backlight test')
    seen = {}
    vibrating = False
    deadline = time.time() + 20
    probe = visible_js(
        'const w = Math.max(1, Math.round(60 * sx)), h = Math.max(1, Math.round(60 * sy));'
        'const d = g.getImageData(Math.round(330 * sx), Math.round(600 * sy), w, h).data;'
        'let v = 0; for (let i = 0; i < d.length; i += 4) v += d[i] + d[i + 1] + d[i + 2];'
        'const f = window.ftPixels([[360, 630]])[0];'
        'return [Number(c.dataset.backlight), v / (d.length / 4), f[0] + f[1] + f[2],'
        ' document.getElementById("out-vibrator").textContent];')
    while time.time() < deadline and not (15 in seen and seen.get(255, (0, 0))[0] and len(seen) >= 5 and
                                          255 in seen and seen[255][1]):
        b, shown, full, vib = driver.execute_script(probe)
        vibrating = vibrating or 'on' in vib
        if full > 0:
            old = seen.get(b)
            seen[b] = (shown / full, old[1] if old else False)
            if b == 255 and 15 in seen:
                seen[b] = (shown / full, True)  # back at full after the steps
        time.sleep(0.03)
    check(all(v in seen for v in (127, 63, 31, 15)), 'backlight steps seen on the page: %r' % sorted(seen))
    ratios = [seen[v][0] for v in (127, 63, 31, 15)]
    check(all(a > b for a, b in zip(ratios, ratios[1:])), 'the picture does not dim step by step: %r' % seen)
    check(seen[255][0] > ratios[0], 'the picture at full backlight is not the brightest: %r' % seen)
    check(vibrating, 'the vibrator was not shown running')
    phone.command('wait-log "ui_handle_button: mmitest waite key" 10000')
    phone.command('key volumedown')
    phone.command('wait-log "show_phone_test_menu: mmitest result=1" 10000')


def test_battery_from_page(phone, driver):
    """A battery voltage typed into its control reaches the program's charger test; the control shows
    the script line it ran and follows a change from a script."""
    from selenium.webdriver.common.keys import Keys
    field = driver.find_element('id', 'value-battery-voltage-0')
    driver.execute_script('arguments[0].scrollIntoView()', field)
    field.clear()
    field.send_keys('4123', Keys.ENTER)
    wait_until('the line run', lambda: driver.find_element('id', 'value-cmd-battery-voltage').text ==
               'write /sys/class/power_supply/battery/real_time_voltage "4123\\n"')
    wait_until('the value written', lambda: phone.command(
        'expect-file /sys/class/power_supply/battery/real_time_voltage "4123\\n"').endswith('"ok"}'))
    check(phone.command('select 充电').endswith('"ok"}'), 'no charger test')
    check(phone.command('wait-log "real_time_voltage voltage=4123" 10000').endswith('"ok"}'),
          'the program did not read the voltage set on the page')
    phone.command('key power')
    phone.command('wait-log "show_phone_test_menu: mmitest result=" 10000')
    check(phone.command('write /sys/class/power_supply/battery/real_time_voltage "3950\\n"').endswith('"ok"}'), 'write')
    wait_until('the control following the script', lambda: field.get_attribute('value') == '3950')
    # The current's sequence: a preset from a script shows as that choice, another one as custom.
    from selenium.webdriver.support.ui import Select
    shown = lambda: Select(driver.find_element('id', 'state-battery-current-series')).first_selected_option.text
    attr = '/sys/class/power_supply/battery/real_time_current'
    phone.command('attr-series %s 200 0*10 200*30 5000*10' % attr)
    wait_until('the preset from a script', lambda: shown() == "the charger test's 50 samples with outliers")
    phone.command('attr-series %s 1 2 3' % attr)
    wait_until('custom', lambda: shown() == 'custom')
    phone.command('attr-series %s 450' % attr)
    wait_until('steady', lambda: shown() == 'steady 450')


def test_lists_from_page(phone, driver):
    """Satellites, access points and devices one by one: removing, editing and adding an item sets the
    whole list with the lines the control shows; the list follows a script; a value that is not one is
    refused before anything runs."""
    # The lists are drawn anew as the stream brings them: each element is
    # found and used in one step of the page's own, and tried again until
    # the element is there.
    def click(id):
        wait_until('a click on ' + id, lambda: driver.execute_script(
            'const e = document.getElementById(arguments[0]); if (!e) return false; e.click(); return true;', id))
    cmd = lambda id: driver.execute_script(
        'const e = document.getElementById(arguments[0]); return e ? e.textContent : null;', 'list-cmd-' + id)
    items = lambda id: driver.execute_script(
        'return [...document.querySelectorAll("#list-" + arguments[0] + " .item")]'
        '.map((l) => [...l.querySelectorAll("input")].map((i) => i.value));', id)
    wait_until('the default sky', lambda: len(items('gps-satellites')) == 8)
    click('list-gps-satellites-0-remove')
    sky = '41.2 36.0 30.1 25.4 44.0 33.3 28.7'
    wait_until('the line run', lambda: cmd('gps-satellites') == 'write /.sim/gps/satellites "%s\\n"' % sky)
    check(phone.command('expect-file /.sim/gps/satellites "%s\\n"' % sky).endswith('"ok"}'), 'sky not set')
    # Typed into the field (the list is drawn anew as the stream brings it: found and typed at once).
    driver.execute_script('const e = document.getElementById("list-gps-satellites-1-0"); e.focus();'
                          'e.value = "12.5"; e.dispatchEvent(new Event("change"));')
    wait_until('the edited satellite', lambda: phone.command(
        'expect-file /.sim/gps/satellites "41.2 12.5 30.1 25.4 44.0 33.3 28.7\\n"').endswith('"ok"}'))
    click('list-gps-satellites-add')
    wait_until('the added satellite', lambda: phone.command(
        'expect-file /.sim/gps/satellites "41.2 12.5 30.1 25.4 44.0 33.3 28.7 40\\n"').endswith('"ok"}'))
    phone.command('gps-report 11 22')
    wait_until('the list following the script', lambda: items('gps-satellites') == [['11'], ['22']])
    # Access points: one added, then the first removed.
    wait_until('the default access points', lambda: len(items('wifi-ap-list')) == 3)
    click('list-wifi-ap-list-add')
    wait_until('four access points', lambda: len(items('wifi-ap-list')) == 4)
    check(cmd('wifi-ap-list').split('\n')[0] == 'wifi-no-aps', cmd('wifi-ap-list'))
    check(cmd('wifi-ap-list').split('\n')[-1] == 'wifi-ap 02:00:00:00:01:09 2437 -50 [ESS] Bench-AP',
          cmd('wifi-ap-list'))
    click('list-wifi-ap-list-0-remove')
    wait_until('three access points', lambda: [i[4] for i in items('wifi-ap-list')] ==
               ['Factory-Line-2', 'Factory-Guest', 'Bench-AP'])
    phone.command('wifi-no-aps')
    phone.command('wifi-ap 02:00:00:00:01:0a 2412 -70 [ESS] Script-AP')
    wait_until('the access points following the script', lambda: items('wifi-ap-list') ==
               [['02:00:00:00:01:0a', '2412', '-70', '[ESS]', 'Script-AP']])
    # Bluetooth: the devices file holds the list, a device without a name included.
    click('list-bt-device-list-add')
    wait_until('the device added', lambda: phone.command(
        'expect-file /.sim/bluetooth/devices "00:1A:7D:DA:71:01\\tLine-Headset\\n00:1A:7D:DA:71:02\\t'
        'Line-Keyboard\\n00:1A:7D:DA:71:03\\tLine-Speaker\\n02:00:00:00:02:09\\tBench-Device\\n"').endswith('"ok"}'))
    for query in ('id=bt-device-list&items=02:00:00:00:02:09,a%22b', 'id=gps-satellites&items=40;abc',
                  'id=gps-satellites&items=400', 'id=wifi-ap-list&items=a,1,2', 'id=nothing&items='):
        status, body = phone.request('POST', '/api/list?' + query, token=phone.token)
        check(status == 400, '%s: %r %r' % (query, status, body))
    check(phone.command('expect-file /.sim/gps/satellites "11 22\\n"').endswith('"ok"}'), 'a refused list ran')


def test_log_search(phone, driver):
    """The log pane's search runs on the server over the whole log: case does not matter, a regular
    expression when asked for, a bad one shown as such; cleared, the live log is back."""
    from selenium.webdriver.common.keys import Keys
    box = driver.find_element('id', 'log-filter')
    driver.execute_script('arguments[0].scrollIntoView()', box)
    count = lambda: driver.find_element('id', 'log-count').text
    found = lambda: driver.execute_script(
        'const b = document.getElementById("log-found");'
        'return b.hidden ? null : [...b.children].map((d) => d.textContent);')
    status, body = phone.request('GET', '/api/log?q=FACTORY+TEST+START', token=phone.token)
    total = json.loads(body)['total']
    box.send_keys('FACTORY TEST START')
    wait_until('the matches', lambda: found() and all('factory test start' in l for l in found()))
    check(re.match(r'\d+ of (\d+) lines match', count()) and int(count().split(' of ')[1].split()[0]) >= total,
          count())
    box.clear()
    box.send_keys('factory test st(a|o)rt')
    wait_until('no match as plain text', lambda: found() == [] and count().startswith('0 of '))
    driver.find_element('id', 'log-regex').click()
    wait_until('the matches of the expression', lambda: found() and all(
        re.search('factory test st(a|o)rt', l, re.I) for l in found()))
    box.clear()
    box.send_keys('(unclosed')
    wait_until('the bad expression', lambda: 'not a regular expression' in count() and
               'error' in box.get_attribute('class'))
    driver.find_element('id', 'log-regex').click()
    box.clear()
    box.send_keys('x', Keys.BACKSPACE)
    wait_until('the live log back', lambda: found() is None and driver.find_element('id', 'log').is_displayed())


def test_layouts(phone, driver):
    """At 1024 x 700 and 500 x 900 nothing scrolls sideways, the panes stack on the narrow window, and the
    menu text at fit size is smoothly scaled with its contrast kept (readable)."""
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element('id', 'zoom')).select_by_visible_text('fit')
    phone.command('key power')  # the root menu
    wait_until('the root menu', lambda: root_menu(driver))
    # The panel-key overlay outlines the program's fail square (orange) at the bottom left.
    corner = visible_js('const d = g.getImageData(Math.round(80 * sx), Math.round(1120 * sy) - 2, 1, 7).data;'
                        'for (let i = 0; i < d.length; i += 4)'
                        '  if (d[i] > 180 && d[i] > d[i + 2] + 100 && d[i + 1] > d[i + 2] + 40) return true;'
                        'return false;')
    check(not driver.execute_script(corner), 'an outline before the overlay is on')
    driver.find_element('id', 'show-panel-keys').click()
    wait_until('the panel keys outlined', lambda: driver.execute_script(corner))
    driver.find_element('id', 'show-panel-keys').click()
    for w, h, stacked in ((1024, 700, False), (500, 900, True)):
        driver.set_window_size(w, h)
        time.sleep(0.5)
        wide, client, phone_box, side_box, canvas = driver.execute_script("""
            const r = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
            return [document.documentElement.scrollWidth, document.documentElement.clientWidth, r('phone'), r('side'), r('screen')];""")
        check(wide <= client + 1, 'at %dx%d the page scrolls sideways (%d > %d)' % (w, h, wide, client))
        if stacked:
            check(side_box[1] >= phone_box[3] - 1, 'at %dx%d the panes do not stack: %r %r' % (w, h, phone_box, side_box))
        else:
            check(side_box[0] >= phone_box[2] - 1, 'at %dx%d the panes are not side by side' % (w, h))
        check(canvas[2] - canvas[0] >= 200, 'at %dx%d the screen is %r wide' % (w, h, canvas[2] - canvas[0]))
        # The first entry's text: dark and bright pixels both, and the grey between them of smooth scaling.
        levels = driver.execute_script(visible_js(
            'const d = g.getImageData(0, Math.round(80 * sy), Math.round(720 * sx), Math.round(80 * sy)).data;'
            'const seen = new Set(); let lo = 999, hi = 0;'
            'for (let i = 0; i < d.length; i += 4) { const v = d[i] + d[i + 1] + d[i + 2]; seen.add(v >> 3); lo = Math.min(lo, v); hi = Math.max(hi, v); }'
            'return [lo, hi, seen.size];'))
        check(levels[1] - levels[0] > 300, 'at %dx%d the text has no contrast: %r' % (w, h, levels))
        check(levels[2] >= 12, 'at %dx%d the text is not smoothly scaled: %r' % (w, h, levels))
    driver.set_window_size(1400, 1000)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    chromium = find_tool('FT_CHROMIUM', ['chromium', 'chromium-browser', 'google-chrome'])
    driver_path = find_tool('FT_CHROMEDRIVER', ['chromedriver'])
    try:
        import selenium  # noqa: F401
    except ImportError:
        selenium = None
    if not chromium or not driver_path or selenium is None:
        print('browser view test skipped: needs chromium, chromedriver and python3-selenium '
              '(bash scripts/setup.sh installs them)')
        return SKIP

    work = tempfile.mkdtemp(prefix='ftsim-browser-')
    phone = Phone(exe, work)
    driver = None
    try:
        test_token_and_bad_requests(phone)
        driver = start_browser(chromium, driver_path, os.path.join(work, 'profile'))
        test_record_multitouch_replay(phone, driver, exe, work)
        test_page(phone, driver)
        test_page_limits(phone, driver, work)
        test_camera_frames(phone, driver)
        test_backlight_dims(phone, driver)
        test_battery_from_page(phone, driver)
        test_lists_from_page(phone, driver)
        test_log_search(phone, driver)
        test_layouts(phone, driver)
        test_every_state_choice(phone)
        # quit from the page ends the phone, and the server with it.
        driver.find_element('id', 'command').send_keys('quit', '\n')
        check(phone.proc.wait(60) == 0, 'factorytest-sim ended with %r' % phone.proc.returncode)
        try:
            socket.create_connection((phone.host, phone.port), timeout=5).close()
            raise AssertionError('the server still answers after the phone ended')
        except ConnectionRefusedError:
            pass
    except BaseException:
        sys.stderr.write(''.join(phone.stderr))
        raise
    finally:
        if driver is not None:
            driver.quit()
        phone.stop()
        shutil.rmtree(work, ignore_errors=True)
    if os.environ.get('FT_BROWSER_SCREENSHOT'):
        take_screenshot(exe, tempfile.mkdtemp(prefix='ftsim-browser-'), chromium, driver_path,
                        os.path.abspath(os.environ['FT_BROWSER_SCREENSHOT']))
    print('browser view test passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
