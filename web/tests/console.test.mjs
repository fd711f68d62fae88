// SPDX-License-Identifier: Apache-2.0
// The reader console, built, in headless Chromium on the simulated reader: a whole session
// as a person does it, checked through what the page shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { launch, OUTPUT } from './browser.mjs';
import { serve } from './serve.mjs';

const DIST = fileURLToPath(new URL('../console/dist/', import.meta.url));

let browser;
let server;
let context;
let page;

before(async () => {
  await mkdir(OUTPUT, { recursive: true });
  server = await serve(DIST);
  browser = await launch();
  // A phone-sized screen.
  context = await browser.newContext({ viewport: { width: 390, height: 844 }, acceptDownloads: true });
  page = await context.newPage();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const message = () => page.locator('#message');
const simButtons = ['Press reader trigger', 'Switch reader off'];

// What the page shows that only a connected reader makes true.
async function connectedOnly(p) {
  const visible = async (name) => p.getByRole('button', { name }).isVisible();
  return {
    simButtons: await Promise.all(simButtons.map(visible)),
    version: await p.locator('#version').textContent(),
    battery: await p.locator('#battery').textContent(),
  };
}
const notConnected = { simButtons: [false, false], version: '–', battery: '–' };

// The readings listed, newest first, as the page shows them.
function listedReadings(p) {
  return p.locator('#readings li').evaluateAll((items) => items.map((li) => ({
    time: li.querySelector('time').dateTime,
    source: li.querySelector('.source').textContent,
    repeat: li.querySelector('.repeat-mark')?.textContent ?? null,
    id: li.querySelector('.id').textContent,
    contact: li.querySelector('.contact').textContent,
  })));
}

test('a whole session on the simulated reader, as the page shows it', async (t) => {
  await page.goto(server.url);
  assert.deepEqual(await connectedOnly(page), notConnected);
  assert.ok(await page.locator('#export-table').isHidden(), 'no empty export table before an export');
  const beforeConnect = await page.evaluate(() => Date.now());
  await page.getByRole('button', { name: 'Simulated reader' }).click();
  await page.locator('#state[data-state="connected"]').waitFor();
  assert.equal(await page.locator('#version').textContent(), 'KX100-M 2.4.1');
  assert.match(await page.locator('#battery').textContent(), /^\d+ %$/);
  assert.deepEqual((await connectedOnly(page)).simButtons, [true, true]);

  await t.test('a scan shows the tag with its owner contact and fills in the write form', async () => {
    await page.getByRole('button', { name: 'Scan' }).click();
    const first = page.locator('#readings li').first();
    await first.waitFor();
    const loadToReading = await page.evaluate(() => performance.now());
    console.log(`# page load to a simulated reading on the screen: ${Math.round(loadToReading)} ms`);
    assert.equal(await first.locator('.id').textContent(), '999 000000012345 · FDXB');
    assert.equal(await first.locator('.contact').textContent(), '+44 7946 0001 · OWNER@EXAMPLE.COM');
    assert.equal(await page.locator('#write-tag').inputValue(), '999 000000012345');
  });

  await t.test('each reading is listed with its time and source; the same tag again soon is a repeat', async () => {
    await page.getByRole('button', { name: 'Press reader trigger' }).click();
    await page.locator('#readings li').nth(1).waitFor();
    const now = await page.evaluate(() => Date.now());
    const [triggered, scanned] = await listedReadings(page);
    assert.equal(scanned.source, 'host scan');
    assert.equal(scanned.repeat, null);
    assert.equal(triggered.source, 'reader trigger');
    assert.equal(triggered.repeat, 'repeat within 10 s');
    for (const { time } of [scanned, triggered]) {
      const at = Date.parse(time);
      assert.ok(at >= beforeConnect && at <= now, `${time} lies within the session`);
    }
    assert.equal(await page.locator('#reading-count').textContent(), '2 readings');
    assert.equal(await page.locator('#animal-rate').textContent(), '1');
  });

  await t.test('as the contact is typed, the form shows what the tag would store, or why it cannot', async () => {
    const cases = [
      { case: 'lower case and separators', phone: '+44 (79) 0999', email: 'vet@farm.org',
        check: 'Will be stored as: +44  79  0999 · VET@FARM.ORG' },
      { case: 'a comma in the e-mail', phone: '+44 7946 0999', email: 'new,owner@example.org',
        check: /^Cannot be stored: the e-mail has "," at position 4, and the record holds only .*\.$/ },
      { case: 'a telephone too long', phone: '+44 (0) 7946 0999', email: 'a@b.c',
        check: /^Cannot be stored: the telephone is too long: .*\.$/ },
    ];
    for (const c of cases) {
      await page.getByLabel('Phone').fill(c.phone);
      await page.getByLabel('E-mail').fill(c.email);
      const check = page.locator('#write-check');
      if (typeof c.check === 'string') {
        assert.equal(await check.textContent(), c.check, c.case);
        assert.equal(await check.getAttribute('class'), '', c.case);
      } else {
        assert.match(await check.textContent(), c.check, c.case);
        assert.equal(await check.getAttribute('class'), 'failed', c.case);
      }
    }
    // The picture of docs/console.md: readings listed, and a contact the tag would store.
    await page.getByLabel('Phone').fill('+44 7946 0999');
    await page.getByLabel('E-mail').fill('new.owner@example.org');
    await page.screenshot({ path: join(OUTPUT, 'console.png'), fullPage: true });
  });

  await t.test('a written contact reads back on the next scan', async () => {
    await page.getByLabel('Phone').fill('+44 7946 0999');
    await page.getByLabel('E-mail').fill('new.owner@example.org');
    assert.equal(await page.locator('#write-check').textContent(),
      'Will be stored as: +44 7946 0999 · NEW.OWNER@EXAMPLE.ORG');
    await page.getByRole('button', { name: 'Write contact' }).click();
    await page.locator('#write-result.ok').waitFor();
    assert.equal(await page.locator('#write-result').textContent(), 'Contact written.');
    const scans = await page.locator('#readings li').count();
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.locator('#readings li').nth(scans).waitFor();
    assert.equal(await page.locator('#readings li').first().locator('.contact').textContent(),
      '+44 7946 0999 · NEW.OWNER@EXAMPLE.ORG');
  });

  await t.test('a contact the tag cannot hold is refused with the reason, and nothing is written', async () => {
    const scans = await page.locator('#readings li').count();
    await page.getByLabel('Phone').fill('+44 (0) 7946 0999');
    await page.getByLabel('E-mail').fill('new.owner@example.org');
    await page.getByRole('button', { name: 'Write contact' }).click();
    await page.locator('#message:not([hidden])').waitFor();
    assert.match(await message().textContent(),
      /^The tag cannot hold this contact as typed: the telephone is too long: .* Nothing was written\.$/);
    assert.match(await page.locator('#write-check').textContent(), /^Cannot be stored: the telephone is too long/);
    assert.equal(await page.locator('#write-result').textContent(), '');
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.locator('#readings li').nth(scans).waitFor();
    assert.equal(await page.locator('#readings li').first().locator('.contact').textContent(),
      '+44 7946 0999 · NEW.OWNER@EXAMPLE.ORG');
  });

  await t.test('the export lists the stored readings and downloads them as CSV', async () => {
    await page.getByRole('button', { name: 'Export from reader' }).click();
    await page.locator('#download:not([disabled])').waitFor({ timeout: 15000 });
    const rows = await page.locator('#export-table tbody tr').allTextContents();
    assert.ok(rows.length >= 3, `three stored readings at least, got ${rows.length}`);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download CSV' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'readings.csv');
    const saved = join(OUTPUT, 'readings.csv');
    await download.saveAs(saved);
    const lines = (await readFile(saved, 'utf8')).trimEnd().split('\r\n');
    assert.equal(lines[0], 'number,tag,type');
    assert.equal(lines.length, rows.length + 1);
    assert.ok(lines.some((l) => l.endsWith(',999 000000012345,FDXB')), lines.join('\n'));
    // No column of the table is always empty.
    const cells = await page.locator('#export-table tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    const columns = await page.locator('#export-table thead th').count();
    for (let column = 0; column < columns; column++) {
      assert.ok(cells.some((row) => row[column] !== ''), `column ${column + 1} has a value`);
    }
  });

  await t.test('the session log downloads as CSV: one row per reading listed, with its time and source', async () => {
    const listed = (await listedReadings(page)).reverse();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download log as CSV' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'session-readings.csv');
    const saved = join(OUTPUT, 'session-readings.csv');
    await download.saveAs(saved);
    const [header, ...rows] = (await readFile(saved, 'utf8')).trimEnd().split('\r\n');
    assert.equal(header, 'time,source,type,tag,phone,email');
    const expected = listed.map(({ time, source, id, contact }) => {
      const [tag, type] = id.split(' · ');
      const [phone, email] = contact.split(' · ');
      return [time, source, type, tag, phone, email].join(',');
    });
    assert.deepEqual(rows, expected);
  });

  await t.test('a micro-app update shows its progress and ends installed', async () => {
    const image = Buffer.alloc(16 + 80 * 12, 0x5a);
    await page.setInputFiles('#update-file', { name: 'microapp.bin', mimeType: 'application/octet-stream', buffer: image });
    // The bar's values as the page shows them, sampled on every change.
    await page.evaluate(() => {
      window.progressSeen = [];
      new MutationObserver(() => {
        const bar = document.getElementById('update-progress');
        window.progressSeen.push([bar.value, bar.max]);
      }).observe(document.getElementById('update-progress'), { attributes: true });
      const bar = document.getElementById('update-progress');
      for (const key of ['value', 'max']) {
        const proto = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, key);
        Object.defineProperty(bar, key, {
          get() { return proto.get.call(this); },
          set(v) { proto.set.call(this, v); window.progressSeen.push([this.value, this.max]); },
        });
      }
    });
    await page.getByRole('button', { name: 'Install' }).click();
    await page.locator('#update-result.ok').waitFor({ timeout: 20000 });
    assert.equal(await page.locator('#update-result').textContent(), 'Micro app installed.');
    const seen = await page.evaluate(() => window.progressSeen);
    const partial = seen.filter(([value, max]) => max === 12 && value > 0 && value < 12);
    assert.ok(partial.length > 0, `the bar moved through the upload: ${JSON.stringify(seen)}`);
    assert.equal(await page.locator('#update-progress').evaluate((bar) => bar.value), 12);
    assert.equal(await page.locator('#state').getAttribute('data-state'), 'connected');
    await page.screenshot({ path: join(OUTPUT, 'console-session.png'), fullPage: true });
  });

  await t.test('a reader switched off is reported, and the page offers to connect again', async () => {
    await page.getByRole('button', { name: 'Switch reader off' }).click();
    await page.locator('#state[data-state="idle"]').waitFor();
    assert.match(await message().textContent(), /The reader is gone/);
    assert.ok(await page.getByRole('button', { name: 'Simulated reader' }).isVisible());
    assert.ok(await page.getByRole('button', { name: 'Scan' }).isDisabled());
    assert.deepEqual(await connectedOnly(page), notConnected);
  });
});

test("disconnecting hides the simulator's controls and clears the reader's facts", async () => {
  const fresh = await context.newPage();
  try {
    await fresh.goto(server.url);
    await fresh.getByRole('button', { name: 'Simulated reader' }).click();
    await fresh.locator('#state[data-state="connected"]').waitFor();
    assert.deepEqual((await connectedOnly(fresh)).simButtons, [true, true]);
    await fresh.getByRole('button', { name: 'Disconnect' }).click();
    await fresh.locator('#state[data-state="idle"]').waitFor();
    assert.deepEqual(await connectedOnly(fresh), notConnected);
  } finally {
    await fresh.close();
  }
});

test('opened from a file, the page says it must be served, instead of sitting dead', async () => {
  const fresh = await context.newPage();
  try {
    await fresh.goto(new URL('../console/dist/index.html', import.meta.url).href);
    const blocked = fresh.locator('#blocked');
    await blocked.waitFor();
    assert.match(await blocked.textContent(), /cannot run from a file.*python3 -m http\.server/);
    assert.ok(await fresh.locator('main').isHidden());
  } finally {
    await fresh.close();
  }
});

test('without Web Bluetooth the page says which browsers can connect', async () => {
  // Headless Chromium without the experimental flag has no navigator.bluetooth.
  const fresh = await context.newPage();
  await fresh.goto(server.url);
  await fresh.getByRole('button', { name: 'Connect reader' }).click();
  await fresh.locator('#message.error').waitFor();
  assert.match(await fresh.locator('#message').textContent(), /cannot talk to Bluetooth readers.*Chrome or Edge/);
  await fresh.close();
});

test('once loaded, the page comes back offline', async () => {
  const fresh = await context.newPage();
  await fresh.goto(server.url);
  await fresh.evaluate(() => navigator.serviceWorker.ready);
  await fresh.reload();  // now under the worker's control
  await context.setOffline(true);
  try {
    await fresh.reload();
    await fresh.getByRole('button', { name: 'Simulated reader' }).click();
    await fresh.locator('#state[data-state="connected"]').waitFor();
  } finally {
    await context.setOffline(false);
    await fresh.close();
  }
});
