// SPDX-License-Identifier: Apache-2.0
// The readings of one page session: every reading with its time and source, the repeats of
// a tag read again shortly after, and how many animals went past in the last minute.

/** A tag read again within this many seconds of its previous reading is a repeat. */
export const REPEAT_WINDOW_S = 10;
/** The window, in seconds, over which distinct tags are counted as animals per minute. */
export const RATE_WINDOW_S = 60;

/** The words the page and the CSV file use for a reading's source. */
export const SOURCE_NAMES = { scan: 'host scan', trigger: 'reader trigger', export: 'export' };

export const CSV_HEADER = ['time', 'source', 'type', 'tag', 'phone', 'email'];

export class ReadingLog {
  #entries = [];
  #lastSeen = new Map();

  /** Logs a reading; returns its entry { reading, at (a Date), repeat }. */
  add(reading) {
    const at = new Date(reading.date * 1000);
    const last = this.#lastSeen.get(reading.id);
    const repeat = last !== undefined && at - last < REPEAT_WINDOW_S * 1000;
    this.#lastSeen.set(reading.id, at);
    const entry = { reading, at, repeat };
    this.#entries.push(entry);
    return entry;
  }

  get count() {
    return this.#entries.length;
  }

  /** Distinct tags read in the RATE_WINDOW_S seconds before `now` (a Date or milliseconds). */
  animalsInLastMinute(now = Date.now()) {
    const since = now - RATE_WINDOW_S * 1000;
    const tags = new Set();
    for (const { reading, at } of this.#entries) if (at > since) tags.add(reading.id);
    return tags.size;
  }

  /** One row per reading, in the order they came: CSV_HEADER's fields. */
  csvRows() {
    return this.#entries.map(({ reading, at }) => [
      at.toISOString(), SOURCE_NAMES[reading.source] ?? reading.source, reading.typeName,
      reading.id, reading.contact?.phone ?? '', reading.contact?.email ?? '',
    ]);
  }
}
