// SPDX-License-Identifier: Apache-2.0
// What the write form would store on the tag, as the library says, while the person types.
import { Contact } from '../lib/index.js';

/**
 * { ok, text }: the library's one-line reason when the tag's record would not hold the
 * texts as typed; otherwise the contact as it would read back (upper case, separators as
 * spaces). Empty text while nothing is typed.
 */
export function checkContact(phone, email) {
  if (!phone.trim() && !email.trim()) return { ok: true, text: '' };
  const refusal = Contact.refusal(phone, email);
  if (refusal !== null) return { ok: false, text: `Cannot be stored: ${refusal}.` };
  const stored = Contact.stored(phone, email);
  const shown = [stored.phone || 'no telephone', stored.email || 'no e-mail'];
  return { ok: true, text: `Will be stored as: ${shown.join(' · ')}` };
}
