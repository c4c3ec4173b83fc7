// A caller in a real browser: headless Chromium, driven by Playwright, opens
// lg-host's web page, logs in, checks that the main menu is drawn right
// (box drawing, the PC's colours), saves a screenshot of the terminal,
// types a wrong and then the right system password and reaches lg-host's
// board. A second tab then logs in and is closed at the menu.
//
//   node browser_visit.js URL CHROMIUM SCREENSHOT PLAYWRIGHT_DIR
//
// Prints one line per step ("menu", "through", "closed") for the test that
// runs it, and "FAIL: ..." with the terminal's text when a step fails.
'use strict';
const path = require('path');

const [url, chromium_path, screenshot, playwright_dir] = process.argv.slice(2);
const { chromium } = require(path.resolve(playwright_dir, 'playwright-core'));

function fail(why, text) {
  console.log('FAIL: ' + why + (text ? '\n--- the terminal shows:\n' + text : ''));
  process.exit(1);
}

// The terminal's text, line by line, as xterm.js holds it.
async function screen(page) {
  return page.evaluate(() => {
    const b = window.lintelgard.term.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; ++i) lines.push(b.getLine(i).translateToString(true));
    return lines.join('\n');
  });
}

// Waits until the board has sent text `times` times in all (15 s at most).
async function waitFor(page, text, times = 1) {
  const until = Date.now() + 15000;
  for (;;) {
    const sent = await page.evaluate(() => window.receivedText);
    if (sent.split(text).length - 1 >= times) return;
    if (Date.now() > until) fail('"' + text + '" did not show', await screen(page));
    await page.waitForTimeout(50);
  }
}

// Keeps all the board sends, as text, beside the page's own terminal.
function recordReceived() {
  window.receivedText = '';
  const decoder = new TextDecoder();
  const PageSocket = window.WebSocket;
  window.WebSocket = class extends PageSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        window.receivedText +=
            typeof e.data === 'string' ? e.data : decoder.decode(e.data, { stream: true });
      });
    }
  };
}

// Opens the page in a new tab and logs in as name, up to the main menu.
async function callIn(context, name) {
  const page = await context.newPage();
  page.on('pageerror', (e) => fail('the page failed: ' + e.message));
  await page.goto(url);
  await waitFor(page, 'Your name: ');
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await waitFor(page, 'Your choice');
  return page;
}

(async () => {
  const browser = await chromium.launch({
    executablePath: chromium_path,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  // The test's certificate is its own, signed by no one.
  const context = await browser.newContext({ ignoreHTTPSErrors: true,
                                             viewport: { width: 900, height: 600 } });
  await context.addInitScript(recordReceived);
  const page = await callIn(context, 'Web Caller');

  // The menu as drawn: 80 by 25, its double-line frame whole, the title in
  // bright yellow and the frame in blue, in the PC's own shades.
  const drawn = await page.evaluate(() => {
    const term = window.lintelgard.term;
    const b = term.buffer.active;
    const find = (text) => {
      for (let y = 0; y < b.length; ++y) {
        const x = b.getLine(y).translateToString(true).indexOf(text);
        if (x >= 0) return { x, y };
      }
      return null;
    };
    const colour = (at) => {
      const cell = b.getLine(at.y).getCell(at.x);
      let c = cell.isFgPalette() ? cell.getFgColor() : -1;
      if (c >= 0 && c < 8 && cell.isBold()) c += 8;  // bold shows the bright colour
      return c;
    };
    // The colour the page shows for a palette entry, as the browser computed it.
    const shade = (c) => {
      const span = document.createElement('span');
      span.className = 'xterm-fg-' + c;
      document.querySelector('.xterm-rows').appendChild(span);
      const rgb = getComputedStyle(span).color;
      span.remove();
      return rgb;
    };
    const corner = find('╔'), title = find('Main menu'), side = find('║');
    return {
      cols: term.cols, rows: term.rows, corner: !!corner, side: !!side,
      line: !!find('═'.repeat(70)),
      titleColour: title ? colour(title) : null, frameColour: corner ? colour(corner) : null,
      yellow: shade(11), blue: shade(12), darkBlue: shade(4),
    };
  });
  const text = await screen(page);
  if (drawn.cols !== 80 || drawn.rows !== 25) fail('the terminal is ' + drawn.cols + 'x' + drawn.rows);
  if (!drawn.corner || !drawn.side || !drawn.line) fail('the menu frame is not drawn', text);
  if (drawn.titleColour !== 11) fail('the title is in colour ' + drawn.titleColour, text);
  if (drawn.frameColour !== 4 && drawn.frameColour !== 12)
    fail('the frame is in colour ' + drawn.frameColour, text);
  if (drawn.yellow !== 'rgb(255, 255, 85)' || drawn.blue !== 'rgb(85, 85, 255)' ||
      drawn.darkBlue !== 'rgb(0, 0, 170)')
    fail('the palette is not the PC\'s: ' + JSON.stringify(drawn));
  await page.locator('#terminal').screenshot({ path: screenshot });
  console.log('menu');

  // A wrong password, then the right one.
  await page.keyboard.type('1');
  await page.keyboard.press('Enter');
  await waitFor(page, 'System password');
  await page.keyboard.type('letmein');
  await page.keyboard.press('Enter');
  await waitFor(page, 'That password is not right.');
  await waitFor(page, 'Press any key');
  await page.keyboard.press('Enter');
  await waitFor(page, 'Your choice', 1);
  await page.keyboard.type('1');
  await page.keyboard.press('Enter');
  await waitFor(page, 'System password', 2);
  await page.keyboard.type('opensesame');
  await page.keyboard.press('Enter');
  await waitFor(page, 'Welcome to the Lintelgard host board, Web Caller.');
  console.log('through');
  await page.close();

  // A caller at the menu who closes the tab.
  const second = await callIn(context, 'Tab Closer');
  await second.close();
  console.log('closed');
  await browser.close();
})().catch((e) => fail(e.stack || String(e)));
