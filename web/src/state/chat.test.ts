import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerApproval, currentId, newSession, runs, sendMessage, TEXT, transcripts } from './chat';

function streamResponse(text: string): Response {
  return new Response(text, { status: 200, headers: { 'Content-Type': 'text/event-stream; charset=utf-8' } });
}

function jsonResponse(status: number, payload: unknown): Response {
  return new Response(JSON.stringify(payload), { status, headers: { 'Content-Type': 'application/json' } });
}

// Routes the chat POST to the given answer and every other call (the list reload) to an empty list.
function stubServer(chatAnswer: () => Response) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string) =>
      path === '/api/chat' ? chatAnswer() : jsonResponse(200, { sessions: [], ok: true }),
    ),
  );
}

beforeEach(() => {
  transcripts.value = {};
  runs.value = {};
});
afterEach(() => vi.unstubAllGlobals());

describe('sendMessage', () => {
  it('shows the user message, the tool card and the answer, and ends the run', async () => {
    stubServer(() =>
      streamResponse(
        'event: status\ndata: {"message":"Kivo 正在思考"}\n\n' +
          'event: tool\ndata: {"phase":"started","name":"read_file","arguments":{"path":"a"}}\n\n' +
          'event: tool\ndata: {"phase":"finished","name":"read_file","arguments":{"path":"a"},"ok":true}\n\n' +
          'event: answer\ndata: {"content":"好了","session":{"id":"s1","title":"读一下","created_at":null,"updated_at":null}}\n\n' +
          'event: done\ndata: {"ok":true}\n\n',
      ),
    );
    await sendMessage('s1', '读一下', []);
    expect(transcripts.value.s1.map((i) => i.type)).toEqual(['message', 'tool', 'message']);
    expect(transcripts.value.s1[2]).toMatchObject({ role: 'assistant', content: '好了' });
    expect(runs.value.s1).toBeUndefined();
  });

  it('says so when the stream breaks off before done, and closes a waiting approval', async () => {
    stubServer(() =>
      streamResponse(
        'event: status\ndata: {"message":"m"}\n\nevent: approval\ndata: {"id":"a1","kind":"shell","detail":"rm","high_risk":true}\n\n',
      ),
    );
    await sendMessage('s2', '删除', []);
    const items = transcripts.value.s2;
    expect(items[1]).toMatchObject({ type: 'approval', state: 'closed', high_risk: true });
    expect(items[2]).toEqual({ type: 'error', text: TEXT.interrupted });
  });

  it('shows the refusal of a turn that never started', async () => {
    stubServer(() => jsonResponse(400, { error: '必须提供对话和消息内容' }));
    await sendMessage('s3', ' ', []);
    expect(transcripts.value.s3.at(-1)).toEqual({ type: 'error', text: '必须提供对话和消息内容' });
    expect(runs.value.s3).toBeUndefined();
  });
});

describe('answerApproval', () => {
  it.each([
    ['once', true, 'once'],
    ['hour', true, 'hour'],
    ['deny', true, 'deny'],
    ['once', false, 'closed'],
  ] as const)('%s answered %s leaves the card %s', async (decision, ok, state) => {
    transcripts.value = {
      s: [{ type: 'approval', id: 'a', kind: 'write', detail: 'd', high_risk: false, state: 'pending' }],
    };
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => jsonResponse(200, { ok, grants: [] })),
    );
    await answerApproval('s', 'a', decision);
    expect(transcripts.value.s[0]).toMatchObject({ state });
  });

  it('keeps the card open with the failure when the answer does not arrive', async () => {
    transcripts.value = {
      s: [{ type: 'approval', id: 'a', kind: 'write', detail: 'd', high_risk: false, state: 'pending' }],
    };
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('down'))),
    );
    await answerApproval('s', 'a', 'once');
    expect(transcripts.value.s[0]).toMatchObject({ state: 'pending' });
    expect((transcripts.value.s[0] as { error?: string }).error).toMatch(/^提交审批失败：/);
  });
});

describe('newSession', () => {
  it('leaves the open conversation at once and makes one conversation for requests made meanwhile', async () => {
    let answer: (r: Response) => void = () => {};
    const fetch = vi.fn(() => new Promise<Response>((resolve) => (answer = resolve)));
    vi.stubGlobal('fetch', fetch);
    currentId.value = 'old';
    const first = newSession();
    expect(currentId.value).toBeNull();
    const second = newSession();
    answer(jsonResponse(200, { id: 'new', title: '', created_at: null, updated_at: null }));
    expect((await first).id).toBe('new');
    expect((await second).id).toBe('new');
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(currentId.value).toBe('new');
  });

  it('does not take the view from a conversation opened while it was being made', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => jsonResponse(200, { id: 'new', title: '', created_at: null, updated_at: null })),
    );
    const made = newSession();
    currentId.value = 'other';
    await made;
    expect(currentId.value).toBe('other');
  });
});
