// SPDX-License-Identifier: Apache-2.0
// CSV files as spreadsheets read them (RFC 4180): a field with a comma, a quote or a line
// break is quoted, its quotes doubled.

export function csvField(value) {
  const text = String(value ?? '');
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** The text of a CSV file: a header row, then the rows, each line ended with CRLF. */
export function csvText(header, rows) {
  return [header, ...rows].map((row) => row.map(csvField).join(',')).join('\r\n') + '\r\n';
}

/** Offers the rows as a download named `fileName`. */
export function downloadCsv(fileName, header, rows) {
  const blob = new Blob([csvText(header, rows)], { type: 'text/csv' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = fileName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
