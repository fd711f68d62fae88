// SPDX-License-Identifier: Apache-2.0
// The package's session API in Node on the simulated reader: what a host sees when things go
// wrong as well as right.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Contact, ContactNotStorable, Disconnected, Reader, ScanFailed, UpdateFailed,
} from '../lib/index.js';

test('a scan with no tag in the field fails with ScanFailed and the session goes on', async () => {
  const reader = await Reader.connect({ sim: { tagInField: null } });
  try {
    await assert.rejects(reader.scan({ timeout: 30 }), ScanFailed);
    reader.sim.setTagInField(0);
    assert.equal((await reader.scan()).id, '999 000000012345');
  } finally {
    await reader.close();
  }
});

test('a write to a tag that refuses it resolves not ok, with the library status name', async () => {
  const reader = await Reader.connect({ sim: { tags: [{ writable: false, contact: null }] } });
  try {
    const outcome = await reader.writeContact({ tag: '999 000000012345', phone: '+1', email: 'A@B' });
    assert.equal(outcome.ok, false);
    assert.notEqual(outcome.status, 'success');
  } finally {
    await reader.close();
  }
});

test('a contact the tag cannot hold as given is refused with the reason, and nothing is written', async () => {
  const reader = await Reader.connect({ sim: true });
  const tag = '999 000000012345';
  try {
    await assert.rejects(reader.writeContact({ tag, phone: '+44x7946', email: 'A@B.C' }),
      (error) => error instanceof ContactNotStorable && error.code === 'contactNotStorable' &&
        error.message.startsWith('the telephone has "x" at position 4, '));
    await assert.rejects(reader.writeContact({ tag, phone: '+1', email: 'new,owner@example.org' }),
      (error) => error instanceof ContactNotStorable && error.message.startsWith('the e-mail has "," at position 4, '));
    assert.equal((await reader.scan()).contact.phone, '+44 7946 0001');
    // What the library holds is written, in its stored form.
    const phone = '+44 (0)794600';
    const email = 'new.owner@example.org';
    assert.deepEqual(await reader.writeContact({ tag, phone, email }), { ok: true, status: 'success' });
    const stored = Contact.stored(phone, email);
    assert.deepEqual((await reader.scan()).contact, stored);
  } finally {
    await reader.close();
  }
  // The texts are checked first: a closed session refuses them all the same.
  await assert.rejects(reader.writeContact({ tag, phone: '1'.repeat(13), email: '' }), ContactNotStorable);
});

test('Contact.refusal says why the record would not hold the texts; Contact.stored what it would', () => {
  const cases = [
    { case: 'separators and lower case', phone: '(01) 23-4567', email: 'vet@farm.org', refusal: null },
    { case: 'two empty texts, which clear a contact', phone: '', email: '', refusal: null },
    { case: 'a plus alone', phone: '+', email: '', refusal: /^the telephone has no digit/ },
    { case: 'an accented letter', phone: '', email: 'jos\u00e9@x.org', refusal: /"\u00e9" \(U\+00E9\) at position 4/ },
    { case: 'an e-mail of 26 characters', phone: '', email: 'x'.repeat(26), refusal: /^the e-mail is too long/ },
  ];
  for (const c of cases) {
    const refusal = Contact.refusal(c.phone, c.email);
    if (c.refusal === null) assert.equal(refusal, null, c.case);
    else assert.match(refusal, c.refusal, c.case);
  }
  assert.deepEqual(Contact.stored('(01) 23-4567', 'vet@farm.org'),
    { phone: ' 01  23 4567', email: 'VET@FARM.ORG' });
});

test('a reading tells its source, its Unix time on the wall clock and its contact without padding', async () => {
  const reader = await Reader.connect({ sim: { tags: [{ contact: { phone: '+1 555', email: 'a@b.c' } }] } });
  try {
    const heard = [];
    reader.addEventListener('reading', (event) => heard.push(event.detail));
    const before = Date.now() / 1000;
    const scanned = await reader.scan();
    const triggered = new Promise((resolve) => reader.addEventListener('reading', resolve, { once: true }));
    reader.sim.triggerReading();
    await triggered;
    const after = Date.now() / 1000;
    const [fromScan, fromTrigger] = heard;
    assert.deepEqual(fromScan, scanned);
    assert.equal(fromScan.source, 'scan');
    assert.equal(fromTrigger.source, 'trigger');
    for (const reading of [fromScan, fromTrigger]) {
      // The virtual clock follows the page's timers, a tick behind at most: a few seconds
      // of slack tell Unix time from seconds since the session began all the same.
      assert.ok(reading.date > before - 5 && reading.date < after + 5,
        `${reading.date} lies between ${before} and ${after}`);
      assert.deepEqual(reading.contact, { phone: '+1 555', email: 'A@B.C' });
    }
    for await (const { reading } of reader.exportRecords({ quiet: 0.5 })) {
      assert.equal(reading.source, 'export');
    }
  } finally {
    await reader.close();
  }
});

test('a reader that goes away ends readings() with Disconnected and sends one disconnect event', async () => {
  const reader = await Reader.connect({ sim: true });
  const causes = [];
  reader.addEventListener('disconnect', (event) => causes.push(event.detail.cause));
  const readings = reader.readings();
  reader.sim.triggerReading();
  assert.equal((await readings.next()).value.id, '999 000000012345');
  reader.sim.dropConnection();
  await assert.rejects(readings.next(), (error) => error instanceof Disconnected && error.code === 'connectionInterrupted');
  assert.deepEqual(causes, ['connectionInterrupted']);
  assert.equal(reader.isConnected, false);
  await assert.rejects(reader.scan(), Disconnected);
  await reader.close();
});

test('a session that stays connected has its reader back after a drop, readings going on', async () => {
  const reader = await Reader.connect({ sim: true, stayConnected: true });
  try {
    const events = [];
    reader.addEventListener('disconnect', (event) => events.push(`disconnect ${event.detail.cause}`));
    const back = new Promise((resolve) => reader.addEventListener('reconnect', () => {
      events.push('reconnect');
      resolve();
    }));
    const readings = reader.readings();
    reader.sim.dropConnection();
    await back;
    assert.deepEqual(events, ['disconnect connectionInterrupted', 'reconnect']);
    assert.ok(reader.isConnected);
    reader.sim.triggerReading();
    assert.equal((await readings.next()).value.id, '999 000000012345');
    assert.equal((await reader.scan()).id, '999 000000012345');
  } finally {
    await reader.close();
  }
});

test('disconnecting a session that stays connected while its reader is away ends the attempts', async () => {
  const reader = await Reader.connect({ sim: true, stayConnected: true });
  try {
    let reconnected = false;
    reader.addEventListener('reconnect', () => { reconnected = true; });
    const gone = new Promise((resolve) => reader.addEventListener('disconnect', resolve));
    reader.sim.dropConnection();
    await gone;
    await reader.disconnect();
    await new Promise((resolve) => setTimeout(resolve, 2000));  // past the first pause
    assert.equal(reconnected, false);
    assert.equal(reader.isConnected, false);
  } finally {
    await reader.close();
  }
});

test('a micro-app update reports every slice in order and leaves the reader connected', async () => {
  const reader = await Reader.connect({ sim: { microAppCurrent: false } });
  try {
    const progress = [];
    const status = await reader.updateMicroApp(new Uint8Array(16 + 80 * 5).fill(7),
      (slice, slices) => progress.push(`${slice}/${slices}`));
    assert.equal(status, 'successful');
    assert.deepEqual(progress, ['0/5', '1/5', '2/5', '3/5', '4/5', '5/5']);
    assert.ok(reader.isConnected);
    assert.equal((await reader.scan()).id, '999 000000012345');
    // The reader's micro app is current now: a second update has nothing to do.
    assert.equal(await reader.updateMicroApp(new Uint8Array(96)), 'current');
  } finally {
    await reader.close();
  }
});

test('an image the library cannot use fails the update with the library status name', async () => {
  const reader = await Reader.connect({ sim: { microAppCurrent: false } });
  try {
    await assert.rejects(reader.updateMicroApp(new Uint8Array(3)),
      (error) => error instanceof UpdateFailed && typeof error.code === 'string' && error.code !== 'successful');
    assert.ok(reader.isConnected);
  } finally {
    await reader.close();
  }
});
