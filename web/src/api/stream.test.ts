import { describe, expect, it } from 'vitest';
import { EventStreamParser, readEventStream, toChatEvent, type RawEvent } from './stream';
import type { ChatEvent } from './types';

const STREAM =
  'event: status\ndata: {"message":"Kivo 正在思考"}\n\n' +
  'event: tool\ndata: {"phase":"started","name":"write_file","arguments":{"path":"a.txt"}}\n\n' +
  'event: approval\r\ndata: {"id":"abc","kind":"write","detail":"写入 a.txt","high_risk":false}\r\n\r\n' +
  ': a comment line\n' +
  'event: answer\rdata: {"content":"好的","session":{"id":"s1","title":"t","created_at":null,"updated_at":null}}\r\r' +
  'event: done\ndata: {"ok":true}\n\n';

const EXPECTED_NAMES = ['status', 'tool', 'approval', 'answer', 'done'];

function feed(chunks: string[]): RawEvent[] {
  const parser = new EventStreamParser();
  const events = chunks.flatMap((chunk) => parser.push(chunk));
  return events.concat(parser.end());
}

function bytesStream(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

describe('EventStreamParser', () => {
  const whole = feed([STREAM]);

  it('reads every event of a stream with LF, CRLF and CR line ends and skips comments', () => {
    expect(whole.map((e) => e.event)).toEqual(EXPECTED_NAMES);
    expect(JSON.parse(whole[2].data)).toEqual({ id: 'abc', kind: 'write', detail: '写入 a.txt', high_risk: false });
  });

  it('gives the same events wherever the text is split in two or three', () => {
    for (let i = 0; i <= STREAM.length; i++) {
      expect(feed([STREAM.slice(0, i), STREAM.slice(i)]), `split at ${i}`).toEqual(whole);
      const j = Math.min(STREAM.length, i + 7);
      expect(feed([STREAM.slice(0, i), STREAM.slice(i, j), STREAM.slice(j)]), `split at ${i},${j}`).toEqual(whole);
    }
  });

  it('gives the same events when fed one character at a time', () => {
    expect(feed([...STREAM])).toEqual(whole);
  });

  it('does not read a CR LF split across chunks as two line ends', () => {
    // Two line ends would form a blank line and dispatch "a" on its own.
    expect(feed(['data: a\r', '\ndata: b\r\n\r\n'])).toEqual([{ event: 'message', data: 'a\nb' }]);
  });

  it.each([
    [
      'joins several data lines with line feeds',
      'event: x\ndata: one\ndata:two\ndata:  three\n\n',
      [{ event: 'x', data: 'one\ntwo\n three' }],
    ],
    ['names an event without an event line "message"', 'data: 1\n\n', [{ event: 'message', data: '1' }]],
    ['ignores an event without data', 'event: status\n\n', []],
    ['keeps colons inside the value', 'data: {"a":"b:c"}\n\n', [{ event: 'message', data: '{"a":"b:c"}' }]],
    ['counts a field line without a colon as an empty value', 'data\n\n', [{ event: 'message', data: '' }]],
    [
      'ignores id, retry and unknown fields',
      'id: 7\nretry: 10\nfoo: bar\ndata: x\n\n',
      [{ event: 'message', data: 'x' }],
    ],
    [
      'delivers a last event that lost its blank line',
      'event: done\ndata: {"ok":false}',
      [{ event: 'done', data: '{"ok":false}' }],
    ],
    [
      'does not carry an event name over to the next event',
      'event: a\ndata: 1\n\ndata: 2\n\n',
      [
        { event: 'a', data: '1' },
        { event: 'message', data: '2' },
      ],
    ],
  ])('%s', (_title, text, expected) => {
    expect(feed([text])).toEqual(expected);
  });
});

describe('toChatEvent', () => {
  it.each([
    [
      { event: 'done', data: '{"ok":true}' },
      { event: 'done', data: { ok: true } },
    ],
    [
      { event: 'progress', data: '{"step":1}' },
      { event: 'unknown', name: 'progress', data: { step: 1 } },
    ],
    [
      { event: 'status', data: 'not json' },
      { event: 'unknown', name: 'status', data: 'not json' },
    ],
    [
      { event: 'error', data: '"text"' },
      { event: 'unknown', name: 'error', data: 'text' },
    ],
  ])('%j becomes %j', (raw, expected) => {
    expect(toChatEvent(raw)).toEqual(expected);
  });
});

describe('readEventStream', () => {
  it('decodes UTF-8 characters split across byte chunks and hands events over in order', async () => {
    const bytes = new TextEncoder().encode(STREAM);
    const chunks: Uint8Array[] = [];
    for (let i = 0; i < bytes.length; i += 5) chunks.push(bytes.slice(i, i + 5));
    const events: ChatEvent[] = [];
    await readEventStream(bytesStream(chunks), (e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(EXPECTED_NAMES);
    expect(events[0]).toEqual({ event: 'status', data: { message: 'Kivo 正在思考' } });
  });

  it('delivers each event before the stream has ended', async () => {
    let push!: (text: string) => void;
    let close!: () => void;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        push = (text) => controller.enqueue(new TextEncoder().encode(text));
        close = () => controller.close();
      },
    });
    const seen: string[] = [];
    const reading = readEventStream(body, (e) => seen.push(e.event));
    push('event: status\ndata: {"message":"m"}\n\nevent: tool\ndata: {"pha');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual(['status']);
    push('se":"started","name":"n","arguments":{}}\n\n');
    close();
    await reading;
    expect(seen).toEqual(['status', 'tool']);
  });
});
