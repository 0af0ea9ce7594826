import { describe, expect, it } from 'vitest';
import { MAX_TOTAL_BYTES, normalizeMime, refusal, withMime } from './attachments';
import { TEXT } from './text';

const ALL: ['text', 'tools', 'image', 'audio'] = ['text', 'tools', 'image', 'audio'];

describe('refusal', () => {
  it.each([
    ['a PNG within the limits', [], { mime: 'image/png', size: 1000 }, ALL, ''],
    ['a sixth file', [1, 1, 1, 1, 1], { mime: 'image/png', size: 1 }, ALL, TEXT.tooMany(5)],
    ['a PDF', [], { mime: 'application/pdf', size: 1 }, ALL, TEXT.unknownType],
    [
      'a second 7 MB image',
      [7 * 1024 * 1024],
      { mime: 'image/jpeg', size: 7 * 1024 * 1024 },
      ALL,
      TEXT.tooLarge('12 MB'),
    ],
    ['exactly 12 MB in total', [MAX_TOTAL_BYTES - 10], { mime: 'image/gif', size: 10 }, ALL, ''],
    ['an image for a text-only provider', [], { mime: 'image/webp', size: 1 }, ['text', 'tools'], TEXT.noImage],
    [
      'audio for a provider without audio',
      [],
      { mime: 'audio/mpeg', size: 1 },
      ['text', 'tools', 'image'],
      TEXT.noAudio,
    ],
    ['an image while the catalog is unknown', [], { mime: 'image/png', size: 1 }, undefined, ''],
  ] as const)('%s', (_title, sizes, file, capabilities, expected) => {
    const current = sizes.map((size) => ({ size }));
    expect(refusal(current, file, capabilities as never)).toBe(expected);
  });
});

describe('normalizeMime', () => {
  it.each([
    ['audio/x-wav', 'a.wav', 'audio/wav'],
    ['audio/mp3', 'a.mp3', 'audio/mpeg'],
    ['IMAGE/PNG', 'a.png', 'image/png'],
    ['', 'photo.JPG', 'image/jpeg'],
    ['application/octet-stream', 'voice.wav', 'audio/wav'],
    ['application/pdf', 'a.pdf', 'application/pdf'],
  ])('%s named %s is %s', (type, name, expected) => {
    expect(normalizeMime(type, name)).toBe(expected);
  });
});

describe('withMime', () => {
  it('rewrites the type of a base64 data URL and leaves anything else alone', () => {
    expect(withMime('data:audio/x-wav;base64,UklG', 'audio/wav')).toBe('data:audio/wav;base64,UklG');
    expect(withMime('data:;base64,AA==', 'image/png')).toBe('data:image/png;base64,AA==');
    expect(withMime('data:text/plain,hello', 'image/png')).toBe('data:text/plain,hello');
  });
});
