// Limits of a message's attachments, checked before sending so the user sees them at once. They match
// what the server enforces: at most 5 files, 12 MB of decoded content, six media types.

import type { Capability } from '../../api/types';
import type { AttachmentPreview } from '../../state/transcript';
import { TEXT } from './text';

export const MAX_ATTACHMENTS = 5;
export const MAX_TOTAL_BYTES = 12 * 1024 * 1024;

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
const AUDIO_TYPES = ['audio/wav', 'audio/mpeg'];

// Browsers and systems name some of these types differently; the server accepts only one name each.
const ALIASES: Record<string, string> = {
  'image/jpg': 'image/jpeg',
  'image/pjpeg': 'image/jpeg',
  'audio/x-wav': 'audio/wav',
  'audio/wave': 'audio/wav',
  'audio/vnd.wave': 'audio/wav',
  'audio/mp3': 'audio/mpeg',
  'audio/x-mp3': 'audio/mpeg',
};

const BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  wav: 'audio/wav',
  mp3: 'audio/mpeg',
};

export function formatSize(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(bytes % (1024 * 1024) === 0 ? 0 : 1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

export function normalizeMime(type: string, name: string): string {
  const lower = type.trim().toLowerCase();
  const known = ALIASES[lower] ?? lower;
  if (IMAGE_TYPES.includes(known) || AUDIO_TYPES.includes(known)) return known;
  const extension = name.toLowerCase().split('.').pop() ?? '';
  return BY_EXTENSION[extension] ?? known;
}

export function isImage(mime: string): boolean {
  return IMAGE_TYPES.includes(mime);
}

/** The reason a file cannot be added to the ones already chosen, or '' when it can. */
export function refusal(
  current: Array<Pick<AttachmentPreview, 'size'>>,
  file: { mime: string; size: number },
  capabilities: Capability[] | undefined,
): string {
  if (current.length >= MAX_ATTACHMENTS) return TEXT.tooMany(MAX_ATTACHMENTS);
  const image = IMAGE_TYPES.includes(file.mime);
  const audio = AUDIO_TYPES.includes(file.mime);
  if (!image && !audio) return TEXT.unknownType;
  const total = current.reduce((sum, a) => sum + a.size, 0) + file.size;
  if (total > MAX_TOTAL_BYTES) return TEXT.tooLarge(formatSize(MAX_TOTAL_BYTES));
  // Without the catalog the server decides; with it, say so before the upload.
  if (capabilities && image && !capabilities.includes('image')) return TEXT.noImage;
  if (capabilities && audio && !capabilities.includes('audio')) return TEXT.noAudio;
  return '';
}

/** The data URL under the normalised type, since the server compares the URL's type with `mime`. */
export function withMime(dataUrl: string, mime: string): string {
  const comma = dataUrl.indexOf(',');
  const head = dataUrl.slice(0, comma);
  if (comma < 0 || !head.endsWith(';base64')) return dataUrl;
  return `data:${mime};base64,${dataUrl.slice(comma + 1)}`;
}

export function readFile(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}
