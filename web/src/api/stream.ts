// Reader of the chat event stream. The stream answers a POST, so it is read from the fetch response body
// rather than through EventSource; events may be split anywhere across network chunks.

import { ApiError, CLIENT_TEXT, failureOf, send } from './client';
import type { ChatEvent } from './types';

export interface RawEvent {
  event: string;
  data: string;
}

/** Incremental parser of the text/event-stream format: feed it text, collect finished events. */
export class EventStreamParser {
  private buffer = '';
  private skipLineFeed = false;
  private name = '';
  private data: string[] = [];

  push(text: string): RawEvent[] {
    const events: RawEvent[] = [];
    let start = 0;
    if (this.skipLineFeed && text.startsWith('\n')) start = 1;
    this.skipLineFeed = false;
    for (let i = start; i < text.length; i++) {
      const ch = text[i];
      if (ch !== '\n' && ch !== '\r') continue;
      this.buffer += text.slice(start, i);
      this.line(this.buffer, events);
      this.buffer = '';
      if (ch === '\r') {
        if (i + 1 === text.length) this.skipLineFeed = true;
        else if (text[i + 1] === '\n') i++;
      }
      start = i + 1;
    }
    this.buffer += text.slice(start);
    return events;
  }

  /** The end of the stream: a last line without its line feed still counts, and a last event without its
   *  blank line is delivered rather than lost. */
  end(): RawEvent[] {
    const events: RawEvent[] = [];
    if (this.buffer) this.line(this.buffer, events);
    this.buffer = '';
    this.dispatch(events);
    return events;
  }

  private line(line: string, events: RawEvent[]): void {
    if (line === '') return this.dispatch(events);
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.name = value;
    else if (field === 'data') this.data.push(value);
  }

  private dispatch(events: RawEvent[]): void {
    if (this.data.length > 0) events.push({ event: this.name || 'message', data: this.data.join('\n') });
    this.name = '';
    this.data = [];
  }
}

const KNOWN = new Set(['status', 'tool', 'approval', 'answer', 'error', 'done']);

export function toChatEvent(raw: RawEvent): ChatEvent {
  let data: unknown;
  try {
    data = JSON.parse(raw.data);
  } catch {
    return { event: 'unknown', name: raw.event, data: raw.data };
  }
  if (KNOWN.has(raw.event) && typeof data === 'object' && data !== null) {
    return { event: raw.event, data } as ChatEvent;
  }
  return { event: 'unknown', name: raw.event, data };
}

/** Reads a byte stream to its end, handing over each event as soon as it is complete. */
export async function readEventStream(
  body: ReadableStream<Uint8Array>,
  onEvent: (event: ChatEvent) => void,
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  const parser = new EventStreamParser();
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (const raw of parser.push(decoder.decode(value, { stream: true }))) onEvent(toChatEvent(raw));
    }
    for (const raw of parser.push(decoder.decode())) onEvent(toChatEvent(raw));
    for (const raw of parser.end()) onEvent(toChatEvent(raw));
  } finally {
    reader.releaseLock();
  }
}

/** POSTs a chat turn and reads its event stream. A refusal before the stream starts is thrown as ApiError. */
export async function postEventStream(
  path: string,
  body: unknown,
  onEvent: (event: ChatEvent) => void,
  signal?: AbortSignal,
): Promise<void> {
  const response = await send(path, { method: 'POST', body, signal });
  if (!response.ok) throw await failureOf(response);
  const type = response.headers.get('Content-Type') ?? '';
  if (!type.startsWith('text/event-stream') || !response.body) throw new ApiError(CLIENT_TEXT.notJson, response.status);
  await readEventStream(response.body, onEvent);
}
