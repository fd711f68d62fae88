// SPDX-License-Identifier: Apache-2.0
// The console's reading log and CSV files, in Node, on readings with chosen times.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { csvText } from '../console/csv.js';
import { CSV_HEADER, ReadingLog } from '../console/readingLog.js';

const T0 = Date.UTC(2026, 11, 13, 8, 0, 0) / 1000;
const reading = (id, seconds, source = 'scan', contact = null) =>
  ({ id, type: 4, typeName: 'FDXB', date: T0 + seconds, source, contact });

test('a CSV field with a comma, a quote or a line break is quoted, its quotes doubled', () => {
  const cases = [
    { case: 'plain text', field: 'FDXB', csv: 'FDXB' },
    { case: 'a comma', field: 'a,b', csv: '"a,b"' },
    { case: 'a quote', field: 'say "hi"', csv: '"say ""hi"""' },
    { case: 'a line break', field: 'a\nb', csv: '"a\nb"' },
    { case: 'a carriage return', field: 'a\rb', csv: '"a\rb"' },
    { case: 'a number', field: 7, csv: '7' },
    { case: 'nothing', field: null, csv: '' },
  ];
  for (const c of cases) {
    assert.equal(csvText(['h'], [[c.field]]), `h\r\n${c.csv}\r\n`, c.case);
  }
});

test('a tag read again within 10 s is a repeat; after 10 s, or another tag, is not', () => {
  const log = new ReadingLog();
  const marks = [
    reading('999 000000000001', 0),
    reading('999 000000000001', 9.9),
    reading('999 000000000002', 10),
    reading('999 000000000001', 19.9),
    reading('999 000000000001', 20),
  ].map((r) => log.add(r).repeat);
  assert.deepEqual(marks, [false, true, false, false, true]);
  assert.equal(log.count, 5);
});

test('animals in the last minute are the distinct tags read in the 60 s before now', () => {
  const log = new ReadingLog();
  for (const [id, seconds] of [['A', 0], ['B', 30], ['B', 31], ['C', 50]]) log.add(reading(id, seconds));
  const at = (seconds) => (T0 + seconds) * 1000;
  assert.equal(log.animalsInLastMinute(at(55)), 3, 'A, B (twice) and C within the minute');
  assert.equal(log.animalsInLastMinute(at(60.5)), 2, 'A read more than a minute ago');
  assert.equal(log.animalsInLastMinute(at(200)), 0, 'nothing read for a while');
});

test('the log as CSV: ISO time, source, type, tag and contact, in reading order', () => {
  const log = new ReadingLog();
  log.add(reading('999 000000012345', 0, 'scan', { phone: '+44 7946 0001', email: 'OWNER@EXAMPLE.COM' }));
  log.add(reading('999 000000012345', 1.5, 'trigger'));
  assert.equal(csvText(CSV_HEADER, log.csvRows()), [
    'time,source,type,tag,phone,email',
    '2026-12-13T08:00:00.000Z,host scan,FDXB,999 000000012345,+44 7946 0001,OWNER@EXAMPLE.COM',
    '2026-12-13T08:00:01.500Z,reader trigger,FDXB,999 000000012345,,',
    '',
  ].join('\r\n'));
});
