// A scripted model provider for the browser tests. It speaks the chat-completions protocol on 127.0.0.2
// (the product refuses 127.0.0.1 and localhost as model addresses) and prints its base address once it
// listens. Replies depend on the last user message, so each test step gets a known answer.
import http from 'node:http';

const HOST = process.env.FAKE_HOST || '127.0.0.2';
const KEY = process.env.FAKE_KEY || 'sk-e2e-test';

let calls = 0;

function lastUser(messages) {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') return messages[i];
  return null;
}

function textOf(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.filter((b) => b.type === 'text').map((b) => b.text).join('\n');
  return '';
}

// The path the tool call that `result` answers asked for.
function calledPath(messages, result) {
  for (const message of messages) {
    for (const call of message.tool_calls ?? []) {
      if (call.id === result.tool_call_id) return JSON.parse(call.function.arguments || '{}').path ?? '';
    }
  }
  return '';
}

// A call of a tool the request offered; a model cannot call one it was not given.
function toolCall(tools, name, args) {
  if (!(tools ?? []).some((t) => t.function?.name === name)) return { role: 'assistant', content: `没有可用的工具 ${name}` };
  calls += 1;
  return {
    role: 'assistant',
    content: null,
    tool_calls: [{ id: `call_${calls}`, type: 'function', function: { name, arguments: JSON.stringify(args) } }],
  };
}

// The undo flow's file: 40 lines, of which the write replaces the first 20 (a diff long enough to fold).
const UNDO_FILE = 'undo-demo.txt';
const numbered = (word, from, to) =>
  Array.from({ length: to - from + 1 }, (_, i) => `${word}第 ${from + i} 行\n`).join('');
const UNDO_CONTENT = numbered('新的', 1, 20) + numbered('原来的', 21, 40);

function reply(messages, tools) {
  const system = messages.find((m) => m.role === 'system');
  const user = textOf(lastUser(messages)?.content ?? '');
  if (system && textOf(system.content).includes('请只回复：Kivo 连接成功')) return { role: 'assistant', content: 'Kivo 连接成功' };
  const last = messages[messages.length - 1];
  if (last?.role === 'tool' && calledPath(messages, last) === UNDO_FILE) {
    const result = JSON.parse(last.content || '{}');
    return { role: 'assistant', content: result.ok ? `已覆盖 \`${UNDO_FILE}\`。` : `没有覆盖：${result.error ?? ''}` };
  }
  if (last?.role === 'tool') {
    const result = JSON.parse(last.content || '{}');
    const written = `文件已写好：\`${calledPath(messages, last)}\`。`;
    return { role: 'assistant', content: result.ok ? written : `没有写入文件：${result.error ?? ''}` };
  }
  const images = (Array.isArray(lastUser(messages)?.content) ? lastUser(messages).content : []).filter(
    (b) => b.type === 'image_url' && /^data:image\/png;base64,/.test(b.image_url?.url ?? ''),
  );
  if (images.length > 0) return { role: 'assistant', content: `收到 ${images.length} 张图片。` };
  if (user.includes('团队笔记')) return toolCall(tools, 'write_file', { path: 'team-note.txt', content: '团队笔记：周五发布\n' });
  if (user.includes('写入文件')) return toolCall(tools, 'write_file', { path: 'hello.txt', content: '你好，Kivo！\n第二行\n' });
  if (user.includes('第二个文件')) return toolCall(tools, 'write_file', { path: 'second.txt', content: '不应写入' });
  if (user.includes('覆盖示例文件')) return toolCall(tools, 'write_file', { path: UNDO_FILE, content: UNDO_CONTENT });
  return {
    role: 'assistant',
    content: '你好！这是一个 **示例**：\n\n```python\ndef greet(name):\n    return f"你好，{name}"\n```\n\n[说明文档](https://example.com/docs)\n\n![示意图](https://example.com/diagram.png)',
  };
}

function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    if (req.headers.authorization !== `Bearer ${KEY}`) return send(res, 401, { error: { message: 'invalid key' } });
    if (req.method === 'GET' && req.url.startsWith('/v1/models')) {
      return send(res, 200, {
        data: [
          { id: 'kivo-fake-small', display_name: 'Kivo Fake Small' },
          { id: 'kivo-fake-large', display_name: 'Kivo Fake Large' },
        ],
      });
    }
    if (req.method === 'POST' && req.url === '/v1/chat/completions') {
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        return send(res, 400, { error: { message: 'bad json' } });
      }
      const message = reply(body.messages ?? [], body.tools);
      return send(res, 200, {
        id: `chatcmpl-${calls}`,
        object: 'chat.completion',
        model: body.model,
        choices: [{ index: 0, message, finish_reason: message.tool_calls ? 'tool_calls' : 'stop' }],
        // Reported like a provider does, so the organisation gateway's usage has tokens to count.
        usage: { prompt_tokens: 10 * (body.messages?.length ?? 0), completion_tokens: 5 },
      });
    }
    send(res, 404, { error: { message: 'not found' } });
  });
});

server.listen(0, HOST, () => {
  const { port } = server.address();
  process.stdout.write(`http://${HOST}:${port}/v1\n`);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
