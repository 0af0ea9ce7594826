// A member of an organisation works with it through Kivo against the real account service: the
// organisation is made with the service's admin commands, its model is the scripted provider, and a team
// chat (model turns through the service's gateway, a tool call with an approval) is saved locally and
// mirrored to the organisation, one upload per conversation. A member of another organisation sees none
// of it. Run by run.sh, which gives ACCOUNT_URL, ACCOUNT_PROGRAM, ACCOUNT_DB and ACCOUNT_LOG.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectText, openBrowser, PASSWORD, register, TIMEOUT } from '../browser.mjs';
import { Steps } from '../steps.mjs';

const {
  KIVO_URL,
  PROVIDER_URL,
  PROVIDER_KEY,
  WORKSPACE,
  ARTIFACTS,
  ACCOUNT_URL,
  ACCOUNT_PROGRAM,
  ACCOUNT_DB,
  ACCOUNT_LOG,
} = process.env;
const STAMP = Date.now().toString(36);
const MEMBER = `team_a_${STAMP}`;
const OUTSIDER = `team_b_${STAMP}`;
const ORG = `星河科技-${STAMP}`;
const OTHER_ORG = `远山工作室-${STAMP}`;
const MODEL = 'kivo-team-model';
const NO_MODEL = '企业管理员尚未配置企业模型；请先在企业管理中添加模型';
const FIRST = '请把团队笔记写进工作区';
const SECOND = '再总结一下';
const CHAT_LIMIT_MS = 60000;

// One admin command on the service's database; its standard output, or a failure with its error text.
function admin(args, input) {
  const run = spawnSync(ACCOUNT_PROGRAM, ['admin', '--db', ACCOUNT_DB, ...args], {
    input: input ?? '',
    encoding: 'utf8',
    timeout: TIMEOUT,
  });
  if (run.status !== 0) throw new Error(`admin ${args[0]} 失败（${run.status}）：${run.stderr}${run.error ?? ''}`);
  return run.stdout;
}

// A call to the account service itself, as another client of it would make.
async function service(path, { method, body, token } = {}) {
  const headers = { Accept: 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json; charset=utf-8';
  const response = await fetch(`${ACCOUNT_URL}${path}`, {
    method: method ?? (body === undefined ? 'GET' : 'POST'),
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(TIMEOUT),
  });
  const text = await response.text();
  return { status: response.status, text, body: JSON.parse(text || 'null') };
}

const steps = new Steps();
const browser = await openBrowser({ artifacts: ARTIFACTS });
const { page, shot } = browser;

// A call to the local API with the page's token, from inside the page.
function local(path, { method, body } = {}) {
  return page.evaluate(
    async ({ path, method, body }) => {
      const token = document.querySelector('meta[name="kivo-token"]').getAttribute('content');
      const headers = { 'X-Kivo-Token': token };
      if (body !== undefined) headers['Content-Type'] = 'application/json; charset=utf-8';
      const response = await fetch(path, {
        method: method ?? (body === undefined ? 'GET' : 'POST'),
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      let parsed = null;
      try {
        parsed = JSON.parse(text);
      } catch {}
      return { status: response.status, body: parsed, text };
    },
    { path, method, body },
  );
}

// One team chat run from inside the page: reads the event stream to its end, allowing every approval
// once, within CHAT_LIMIT_MS. Answers the events in order.
function teamChat(sessionId, message) {
  return page.evaluate(
    async ({ sessionId, message, limit }) => {
      const token = document.querySelector('meta[name="kivo-token"]').getAttribute('content');
      const headers = { 'X-Kivo-Token': token, 'Content-Type': 'application/json; charset=utf-8' };
      const signal = AbortSignal.timeout(limit);
      const response = await fetch('/api/team/chat', {
        method: 'POST',
        headers,
        body: JSON.stringify({ session_id: sessionId, message, attachments: [] }),
        signal,
      });
      if (!(response.headers.get('Content-Type') ?? '').startsWith('text/event-stream')) {
        return { status: response.status, events: [], text: await response.text() };
      }
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      const events = [];
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let name = 'message';
          const data = [];
          for (const line of block.split('\n')) {
            if (line.startsWith('event:')) name = line.slice(6).trim();
            else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
          }
          if (data.length === 0) continue;
          const payload = JSON.parse(data.join('\n'));
          events.push({ event: name, data: payload });
          if (name === 'approval') {
            await fetch('/api/approval', {
              method: 'POST',
              headers,
              body: JSON.stringify({ id: payload.id, decision: 'once' }),
              signal,
            });
          }
        }
      }
      return { status: response.status, events };
    },
    { sessionId, message, limit: CHAT_LIMIT_MS },
  );
}

const named = (run, name) => run.events.filter((e) => e.event === name).map((e) => e.data);
const state = {};

await steps.run('注册企业成员', [], async () => {
  await page.goto(KIVO_URL);
  // The programs are shared with the flows before this one: whoever they left signed in signs out.
  const out = await local('/api/account/logout', { method: 'POST', body: {} });
  assert.equal(out.status, 200, out.text);
  await page.reload();
  await register(page, { username: MEMBER, displayName: '团队成员甲' });
  const context = await local('/api/enterprise/context');
  assert.equal(context.status, 200, context.text);
  assert.equal(context.body.joined, false, '尚未加入企业时 joined 应为 false');
});

await steps.run('用管理命令创建企业并加入成员', ['注册企业成员'], async () => {
  const org = JSON.parse(admin(['create-org', '--name', ORG]));
  state.orgId = org.id;
  admin(['add-member', '--org', ORG, '--username', MEMBER, '--role', 'owner']);
  const context = await local('/api/enterprise/context');
  assert.equal(context.status, 200, context.text);
  assert.equal(context.body.joined, true);
  assert.equal(context.body.organization?.name, ORG);
  assert.equal(context.body.role, 'owner');
  const bootstrap = await local('/api/team/bootstrap');
  assert.equal(bootstrap.status, 200, bootstrap.text);
  assert.equal(bootstrap.body.user?.username, MEMBER);
  state.memberId = bootstrap.body.user.id;
  return `企业 ${org.id}`;
});

await steps.run('企业没有模型时团队聊天直接结束且对话不变', ['用管理命令创建企业并加入成员'], async () => {
  const session = await local('/api/sessions', { method: 'POST', body: {} });
  assert.equal(session.status, 201, session.text);
  state.sessionId = session.body.id;
  const run = await teamChat(state.sessionId, FIRST);
  assert.equal(run.status, 200, run.text);
  assert.deepEqual(named(run, 'error'), [{ error: NO_MODEL }]);
  assert.deepEqual(named(run, 'done'), [{ ok: false }]);
  const detail = await local(`/api/sessions/${state.sessionId}`);
  assert.deepEqual(detail.body.messages, [], '没有企业模型时不应写入对话');
  assert.equal((await local('/api/enterprise/uploads')).body.count, 0, '没有运行的对话不应上传');
});

await steps.run('用管理命令配置企业模型（模拟模型服务）', ['用管理命令创建企业并加入成员'], async () => {
  const model = JSON.parse(
    admin(
      ['set-model', '--org', ORG, '--name', MODEL, '--base-url', PROVIDER_URL, '--key-stdin', '--default'],
      `${PROVIDER_KEY}\n`,
    ),
  );
  assert.equal(model.has_key, true);
  const models = await local('/api/team/models');
  assert.equal(models.status, 200, models.text);
  assert.deepEqual(
    models.body.items.map((m) => m.name),
    [MODEL],
  );
  assert.ok(!models.text.includes(PROVIDER_KEY), '模型列表里出现了密钥');
});

await steps.run(
  '团队聊天：工具调用经审批后完成',
  ['用管理命令配置企业模型（模拟模型服务）', '企业没有模型时团队聊天直接结束且对话不变'],
  async () => {
    const run = await teamChat(state.sessionId, FIRST);
    assert.equal(run.status, 200, run.text);
    assert.deepEqual(named(run, 'error'), []);
    const approvals = named(run, 'approval');
    assert.equal(approvals.length, 1, `应有一次审批：${JSON.stringify(run.events)}`);
    assert.match(approvals[0].detail, /team-note\.txt/);
    const finished = named(run, 'tool').filter((t) => t.phase !== 'started');
    assert.deepEqual(
      finished.map((t) => [t.name, t.ok]),
      [['write_file', true]],
    );
    const answers = named(run, 'answer');
    assert.equal(answers.length, 1);
    assert.equal(answers[0].content, '文件已写好：`team-note.txt`。');
    assert.deepEqual(named(run, 'done'), [{ ok: true }]);
    // The file tools write the platform's line ends: CRLF from kivo.exe.
    assert.equal(readFileSync(join(WORKSPACE, 'team-note.txt'), 'utf8').replace(/\r\n/g, '\n'), '团队笔记：周五发布\n');
    return `${run.events.length} 个事件`;
  },
);

await steps.run('对话保存在本地并镜像到企业空间', ['团队聊天：工具调用经审批后完成'], async () => {
  const detail = await local(`/api/sessions/${state.sessionId}`);
  assert.deepEqual(detail.body.messages, [
    { role: 'user', content: FIRST },
    { role: 'assistant', content: '文件已写好：`team-note.txt`。' },
  ]);
  const uploads = await local('/api/enterprise/uploads');
  assert.equal(uploads.status, 200, uploads.text);
  assert.equal(uploads.body.count, 1, uploads.text);
  const [upload] = uploads.body.items;
  assert.equal(upload.kind, 'chat');
  assert.equal(upload.source_id, state.sessionId);
  assert.equal(upload.consent_enterprise_admin_access, true);
  assert.equal(upload.uploader.username, MEMBER);
  state.upload = upload;
});

await steps.run('第二次运行替换而不是重复上传', ['对话保存在本地并镜像到企业空间'], async () => {
  const run = await teamChat(state.sessionId, SECOND);
  assert.deepEqual(named(run, 'error'), []);
  assert.deepEqual(named(run, 'done'), [{ ok: true }]);
  assert.match(named(run, 'answer')[0]?.content ?? '', /示例/);
  const uploads = await local('/api/enterprise/uploads');
  assert.equal(uploads.body.count, 1, uploads.text);
  assert.equal(uploads.body.items[0].id, state.upload.id);
  assert.equal(uploads.body.items[0].created_at, state.upload.created_at);
  // What the organisation holds is exactly the conversation the page shows: no system prompt, no tool turns.
  const localMessages = (await local(`/api/sessions/${state.sessionId}`)).body.messages;
  assert.deepEqual(
    localMessages.map((m) => m.role),
    ['user', 'assistant', 'user', 'assistant'],
  );
  const data = await local(`/api/team/admin/member-data/${state.memberId}?from=1`);
  assert.equal(data.status, 200, data.text);
  assert.equal(data.body.uploads.length, 1);
  assert.deepEqual(data.body.uploads[0].content, { messages: localMessages });
});

await steps.run('网关按模型和成员记录用量', ['第二次运行替换而不是重复上传'], async () => {
  const usage = await local('/api/team/models/usage');
  assert.equal(usage.status, 200, usage.text);
  assert.equal(usage.body.scope, 'organization');
  assert.equal(usage.body.items.length, 1, usage.text);
  const [row] = usage.body.items;
  assert.equal(row.model, MODEL);
  assert.equal(row.username, MEMBER);
  // Two model turns for the tool call and its answer, one for the second run.
  assert.equal(row.requests, 3);
  assert.equal(row.failed_requests, 0);
  assert.ok(row.total_tokens > 0, usage.text);
  return `${row.requests} 次请求，${row.total_tokens} 个 token`;
});

await steps.run('刷新后在页面上看到团队对话', ['第二次运行替换而不是重复上传'], async () => {
  await page.reload();
  await page.locator('.session-open', { hasText: '团队笔记' }).first().click();
  await expectText(page.locator('[data-role="user"]'), FIRST);
  await expectText(page.locator('[data-role="assistant"]'), '文件已写好');
  await shot('team-01-conversation');
});

await steps.run('另一企业的成员看不到任何内容', ['第二次运行替换而不是重复上传'], async () => {
  const signUp = await service('/api/auth/register', {
    body: {
      username: OUTSIDER,
      password: PASSWORD,
      display_name: '外企成员',
      device_name: 'Kivo Windows',
      accepted_user_agreement: true,
      accepted_privacy_policy: true,
      accepted_enterprise_data_notice: true,
      legal_version: '5.0-2026-08-01',
    },
  });
  assert.equal(signUp.status, 201, signUp.text);
  admin(['create-org', '--name', OTHER_ORG]);
  admin(['add-member', '--org', OTHER_ORG, '--username', OUTSIDER, '--role', 'owner']);
  const token = signUp.body.access_token;
  const traces = [
    state.orgId,
    ORG,
    MEMBER,
    state.memberId,
    state.sessionId,
    state.upload.id,
    '团队笔记',
    MODEL,
    PROVIDER_KEY,
  ];
  const checks = [
    ['/api/enterprise/context', 200],
    ['/api/enterprise/spaces', 200],
    ['/api/enterprise/uploads', 200],
    ['/api/team/bootstrap', 200],
    ['/api/team/members', 200],
    ['/api/team/models', 200],
    ['/api/team/models/usage', 200],
    [`/api/team/admin/member-data/${state.memberId}`, 404],
  ];
  for (const [path, status] of checks) {
    const answer = await service(path, { token });
    assert.equal(answer.status, status, `${path}: ${answer.text}`);
    for (const trace of traces) assert.ok(!answer.text.includes(trace), `${path} 泄露了 ${trace}`);
  }
  assert.equal((await service('/api/enterprise/uploads', { token })).body.count, 0);
  // The other organisation has no model: the gateway does not lend it the first one's.
  const turn = await service('/api/team/models/chat', {
    token,
    body: { messages: [{ role: 'user', content: FIRST }], tools: [] },
  });
  assert.equal(turn.status, 409, turn.text);
  // The first organisation's upload is untouched.
  assert.equal((await local('/api/enterprise/uploads')).body.count, 1);
});

await steps.run('账号服务的日志里没有企业模型的密钥', ['第二次运行替换而不是重复上传'], async () => {
  const log = readFileSync(ACCOUNT_LOG, 'utf8');
  assert.ok(log.includes('/api/team/models/chat'), '日志里没有网关请求');
  assert.ok(!log.includes(PROVIDER_KEY), '日志里出现了密钥');
});

await steps.run('页面没有违反内容安全策略', ['注册企业成员'], async () => {
  const problems = await browser.problems();
  if (problems) throw new Error(problems);
});

await browser.close();
writeFileSync(join(ARTIFACTS, 'team-report.json'), JSON.stringify({ results: steps.results }, null, 2));
const passed = steps.results.filter((r) => r.status === 'passed').length;
console.log(`\n${passed}/${steps.results.length} 个团队步骤通过`);
process.exit(steps.failed.length ? 1 : 0);
