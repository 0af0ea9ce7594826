// The organisation's screens on the page, against an organisation made with the account service's admin
// commands: the team area (members, projects and tasks, the team brain, agents, plugins, the models with
// their usage, spaces and uploads), team chat through the organisation's gateway to the scripted provider,
// and uploads of a conversation and of a file. Each main path once and each refusal once, shot at
// 1280 × 800 and at the desktop window's minimum size; a member sees none of the administrators' controls.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { expectText, openFlow, openSignedOut, PASSWORD, register } from '../browser.mjs';

const { KIVO_URL, PROVIDER_URL, PROVIDER_KEY, ARTIFACTS, ACCOUNT_PROGRAM, ACCOUNT_DB, WORKSPACE } = process.env;
const STAMP = Date.now().toString(36);
const OWNER = `teamo_${STAMP}`;
const MEMBER = `teamm_${STAMP}`;
const LEAVER = `teaml_${STAMP}`;
const ORG = `星河科技${STAMP}`;

const browser = await openFlow({ artifacts: ARTIFACTS, prefix: 'team' });
const { page, steps, shots, step } = browser;

const admin = (...args) => execFileSync(ACCOUNT_PROGRAM, ['admin', '--db', ACCOUNT_DB, ...args], { encoding: 'utf8' });

const openTeam = async (tab) => {
  if ((await page.getByTestId('team-view').count()) === 0) await page.getByTestId('open-team').click();
  await page.getByRole('tab', { name: tab }).click();
};
const backToChat = async () => {
  if (await page.getByTestId('team-view').count()) await page.getByTestId('open-team').click();
  await page.getByTestId('messages').waitFor();
};
const composer = () => page.getByLabel('消息', { exact: true });
const send = async (text) => {
  await composer().fill(text);
  await composer().press('Enter');
};

async function signIn(username) {
  if (await page.getByTestId('session-list').isVisible()) await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('tab', { name: '登录' }).click();
  await page.getByLabel('用户名').fill(username);
  await page.getByLabel('密码').fill(PASSWORD);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByTestId('session-list').waitFor();
}

const JOINED = '注册后由管理命令加入企业，侧栏出现“团队”';
await step(JOINED, [], async () => {
  await openSignedOut(page);
  await register(page, { username: OWNER, displayName: '团队所有者' });
  if (await page.getByTestId('open-team').count()) throw new Error('尚未加入企业就显示了“团队”');
  admin('create-org', '--name', ORG);
  admin('add-member', '--org', ORG, '--username', OWNER, '--role', 'owner');
  admin('add-space', '--org', ORG, '--name', '研发', '--description', '研发资料');
  await page.reload();
  await page.getByTestId('open-team').waitFor();
  const teamScripts = () =>
    page.evaluate(() => performance.getEntriesByType('resource').filter((e) => /\/TeamView-[^/]*\.js$/.test(e.name)).length);
  if (await teamScripts()) throw new Error('团队页面的脚本在打开前就已加载');
  await page.getByTestId('open-team').click();
  await expectText(page.getByTestId('team-overview'), ORG);
  await expectText(page.getByTestId('team-overview'), '所有者');
  await shots('overview');
  if (!(await teamScripts())) throw new Error('团队页面的脚本不是单独加载的');
});

await step('首屏脚本压缩后小于 40 kB', [], async () => {
  const html = await (await fetch(KIVO_URL)).text();
  const entry = html.match(/<script type="module"[^>]*src="([^"]+)"/)?.[1];
  if (!entry) throw new Error('页面中没有入口脚本');
  const script = Buffer.from(await (await fetch(new URL(entry, KIVO_URL))).arrayBuffer());
  const size = gzipSync(script, { level: 9 }).length;
  if (size >= 40 * 1024) throw new Error(`首屏脚本压缩后 ${size} 字节`);
  return `${(size / 1024).toFixed(1)} kB`;
});

const REFUSED = '团队模型：没有企业模型时在对话中说明，并给管理员去配置的入口';
await step(REFUSED, [JOINED], async () => {
  await backToChat();
  await page.getByTestId('new-session').click();
  const mode = page.getByTestId('chat-mode');
  await mode.getByRole('button', { name: '团队模型' }).click();
  if ((await mode.getByRole('button', { name: '团队模型' }).getAttribute('aria-pressed')) !== 'true')
    throw new Error('切换后未标出团队模型');
  await expectText(page.getByTestId('status-model'), '团队模型');
  if (await page.getByTestId('setup-notice').count()) throw new Error('团队模型的对话仍提示配置个人模型');
  await send('你好');
  const error = page.locator('.chat-error[role="alert"]').last();
  await expectText(error, '企业管理员尚未配置企业模型');
  await shots('chat-no-model');
  await error.getByRole('button', { name: '去配置企业模型' }).click();
  await page.getByTestId('model-form').waitFor();
});

const MODELLED = '企业模型：添加后密钥不再显示';
await step(MODELLED, [REFUSED], async () => {
  const form = page.getByTestId('model-form');
  await form.getByLabel('模型 ID').fill('kivo-fake-small');
  await form.getByLabel('显示名称').fill('企业小模型');
  await form.getByLabel('API 地址').fill(PROVIDER_URL);
  await form.getByLabel('API 密钥').fill(PROVIDER_KEY);
  await form.getByLabel('设为默认模型').check();
  await form.getByRole('button', { name: '保存' }).click();
  await expectText(form.getByRole('status'), '已保存');
  const card = page.locator('[data-model="kivo-fake-small"]');
  await expectText(card, '已配置密钥');
  await card.getByRole('button', { name: '编辑' }).click();
  const key = await page.getByTestId('model-form').getByLabel('API 密钥').inputValue();
  if (key) throw new Error('编辑时显示了已保存的密钥');
  if ((await page.content()).includes(PROVIDER_KEY)) throw new Error('页面中出现了密钥');
  await shots('models');
});

const TEAM_CHAT = '团队模型：经企业网关回答，用量按模型和成员列出';
await step(TEAM_CHAT, [MODELLED], async () => {
  await backToChat();
  await page.locator('.chat-error[role="alert"]').last().getByRole('button', { name: '重试' }).click();
  await expectText(page.locator('[data-role="assistant"]').last(), '示例');
  await expectText(page.getByTestId('session-list').locator('.session.active'), '团队');
  await expectText(page.getByTestId('status-model'), '团队模型');
  await shots('chat-team');
  await openTeam('企业模型');
  const byModel = page.getByTestId('usage-by-model');
  await expectText(byModel.locator('tbody tr'), 'kivo-fake-small');
  await expectText(page.getByTestId('usage-by-member').locator('tbody tr'), '团队所有者');
  await shots('usage');
});

const MEMBERS = '成员：添加、重名被拒、停用需确认、恢复、输入用户名后彻底删除';
await step(MEMBERS, [JOINED], async () => {
  await openTeam('成员');
  const form = page.getByTestId('member-form');
  const add = async (username, name) => {
    await form.getByLabel('用户名').fill(username);
    await form.getByLabel('初始密码').fill(PASSWORD);
    await form.getByLabel('昵称').fill(name);
    await form.getByRole('button', { name: '添加成员' }).click();
  };
  await add(MEMBER, '团队成员');
  await expectText(form.getByRole('status'), MEMBER);
  await add(LEAVER, '离职成员');
  await expectText(form.getByRole('status'), LEAVER);
  await add(MEMBER, '重名');
  await expectText(form.getByRole('alert'), '用户名已被注册');
  await shots('members-refused');
  const leaver = page.locator(`[data-member="${LEAVER}"]`);
  await leaver.getByRole('button', { name: '停用' }).click();
  const confirm = page.getByRole('dialog', { name: '停用成员' });
  await shots('members-recycle-confirm');
  await confirm.getByRole('button', { name: '停用' }).click();
  await expectText(leaver, '已停用');
  await leaver.getByRole('button', { name: '恢复' }).click();
  await leaver.getByRole('button', { name: '停用' }).click();
  await page.getByRole('dialog', { name: '停用成员' }).getByRole('button', { name: '停用' }).click();
  await leaver.getByRole('button', { name: '彻底删除' }).click();
  const purge = page.getByRole('dialog', { name: '彻底删除成员' });
  await purge.getByLabel('输入用户名以确认').fill('别的名字');
  if (await purge.getByRole('button', { name: '彻底删除' }).isEnabled()) throw new Error('名字不符时仍可彻底删除');
  await purge.getByLabel('输入用户名以确认').fill(LEAVER);
  await shots('members-purge');
  await purge.getByRole('button', { name: '彻底删除' }).click();
  await leaver.waitFor({ state: 'detached' });
  await expectText(page.locator(`[data-member="${OWNER}"]`), '（你）');
});

const PROJECTS = '项目与任务：新建项目、添加任务、改状态和负责人';
await step(PROJECTS, [MEMBERS], async () => {
  await openTeam('项目与任务');
  const form = page.getByRole('form', { name: '新建项目' });
  await form.getByLabel('项目名称').fill('发布 5.1');
  await form.getByLabel('说明').fill('本季度的版本');
  await form.getByRole('button', { name: '新建项目' }).click();
  const project = page.locator('[data-project="发布 5.1"]');
  await project.getByLabel('任务标题').fill('写发布说明');
  await project.getByLabel('负责人').selectOption({ label: '团队成员' });
  await project.getByRole('button', { name: '添加任务' }).click();
  const task = project.locator('[data-task="写发布说明"]');
  await task.getByLabel('“写发布说明”的状态').selectOption('doing');
  await task.getByLabel('“写发布说明”的负责人').selectOption({ label: '团队所有者' });
  await page.waitForTimeout(300);
  await openTeam('概览');
  await openTeam('项目与任务');
  const saved = page.locator('[data-task="写发布说明"]');
  const status = await saved.getByLabel('“写发布说明”的状态').inputValue();
  if (status !== 'doing') throw new Error(`重新打开后状态是 ${status}`);
  await shots('projects');
});

const AGENTS = '智能体与插件：新建、编辑、删除、恢复；插件配置不是 JSON 时拒绝';
await step(AGENTS, [JOINED], async () => {
  await openTeam('智能体');
  await page.getByRole('button', { name: '新建智能体' }).click();
  let form = page.getByTestId('item-form');
  await form.getByLabel('名称').fill('周报助手');
  await form.getByLabel('指令').fill('按模板写周报');
  await form.getByRole('button', { name: '保存' }).click();
  const agent = page.locator('[data-item="周报助手"]');
  await agent.getByRole('button', { name: '编辑' }).click();
  form = page.getByTestId('item-form');
  await form.getByLabel('说明').fill('每周五使用');
  await form.getByRole('button', { name: '保存' }).click();
  await expectText(agent, '每周五使用');
  await agent.getByRole('button', { name: '删除' }).click();
  await page.getByRole('dialog', { name: '删除智能体' }).getByRole('button', { name: '删除' }).click();
  await agent.waitFor({ state: 'detached' });
  await page.locator('[data-deleted="周报助手"]').getByRole('button', { name: '恢复' }).click();
  await agent.waitFor();
  await shots('agents');

  await openTeam('插件');
  await page.getByRole('button', { name: '新建插件' }).click();
  form = page.getByTestId('item-form');
  await form.getByLabel('名称').fill('工单系统');
  await form.getByLabel('配置（JSON）').fill('{没有引号');
  await form.getByRole('button', { name: '保存' }).click();
  await expectText(form.getByRole('alert'), '配置必须是一个 JSON 对象');
  await shots('plugins-refused');
  await form.getByLabel('配置（JSON）').fill('{"url": "https://tickets.example.com"}');
  await form.getByRole('button', { name: '保存' }).click();
  const plugin = page.locator('[data-item="工单系统"]');
  await plugin.getByRole('button', { name: '删除' }).click();
  await page.getByRole('dialog', { name: '删除插件' }).getByRole('button', { name: '删除' }).click();
  await page.locator('[data-deleted="工单系统"]').getByRole('button', { name: '恢复' }).click();
  await plugin.waitFor();
});

const UPLOADED = '上传到企业空间：对话和文件（Markdown 排版预览），选择空间，管理员查看默认不勾选';
await step(UPLOADED, [TEAM_CHAT], async () => {
  await backToChat();
  await page.getByTestId('chat-mode').getByTestId('upload-enterprise').click();
  let dialog = page.getByTestId('upload-dialog');
  await dialog.getByLabel('企业空间').selectOption({ label: '研发' });
  const consent = dialog.getByLabel('允许企业管理员查看上传的内容');
  if (await consent.isChecked()) throw new Error('管理员查看默认被勾选');
  await shots('upload-chat');
  await dialog.getByRole('button', { name: '上传' }).click();
  await dialog.getByRole('status').waitFor();
  await dialog.getByRole('button', { name: '关闭' }).click();

  writeFileSync(join(WORKSPACE, 'team-note.md'), '# 团队笔记\n\n发布前检查清单。\n');
  await page.getByTestId('open-panel').click();
  await page.getByTestId('file-list').getByRole('button', { name: /team-note\.md/ }).click();
  // A Markdown file is shown laid out, its source a click away.
  const viewer = page.getByTestId('file-viewer');
  await expectText(viewer.locator('.markdown h1'), '团队笔记');
  await viewer.getByRole('button', { name: '查看源码' }).click();
  await expectText(viewer.locator('pre.preview-code'), '# 团队笔记');
  await page.getByTestId('file-viewer').getByTestId('upload-enterprise').click();
  dialog = page.getByTestId('upload-dialog');
  await dialog.getByLabel('允许企业管理员查看上传的内容').check();
  await dialog.getByRole('button', { name: '上传' }).click();
  await dialog.getByRole('status').waitFor();
  await shots('upload-file');
  await dialog.getByRole('button', { name: '关闭' }).click();
  await page.getByTestId('open-panel').click();

  await openTeam('企业空间');
  const list = page.getByTestId('upload-list');
  await expectText(list.locator('[data-upload="team-note.md"]'), '管理员可查看');
  await expectText(list.locator('li'), '研发');
  await shots('uploads');
});

const MEMBER_VIEW = '成员登录：看不到管理操作，提议的知识待审核';
await step(MEMBER_VIEW, [MEMBERS], async () => {
  await signIn(MEMBER);
  await openTeam('成员');
  await page.locator(`[data-member="${OWNER}"]`).waitFor();
  if (await page.getByTestId('member-form').count()) throw new Error('成员看到了添加成员');
  if (await page.getByRole('button', { name: '停用' }).count()) throw new Error('成员看到了停用');
  await openTeam('团队知识');
  await page.getByLabel('标题').fill('代码评审约定');
  await page.getByLabel('内容', { exact: true }).fill('每个改动至少一人评审。');
  await page.getByRole('button', { name: '提交' }).click();
  await expectText(page.getByTestId('team-brain').getByRole('status'), '等待管理员审核');
  const entry = page.locator('[data-entry="代码评审约定"]');
  await expectText(entry, '待审核');
  if (await entry.getByRole('button', { name: '采纳' }).count()) throw new Error('成员看到了采纳');
  await shots('member-brain');
  await openTeam('智能体');
  await expectText(page.getByTestId('team-agents'), '仅企业管理员可以修改');
  await openTeam('企业模型');
  await expectText(page.getByTestId('team-models'), '仅显示你自己的用量');
  if (await page.getByTestId('model-form').count()) throw new Error('成员看到了模型表单');
  await shots('member-models');
});

await step('管理员采纳成员的提议，并查看成员数据', [MEMBER_VIEW], async () => {
  await signIn(OWNER);
  await openTeam('团队知识');
  const entry = page.locator('[data-entry="代码评审约定"]');
  await entry.getByRole('button', { name: '采纳' }).click();
  await expectText(entry, '已采纳');
  await shots('brain');
  await openTeam('成员');
  await page.locator(`[data-member="${MEMBER}"]`).getByRole('button', { name: '成员数据' }).click();
  const data = page.getByTestId('member-data');
  await expectText(data, '代码评审约定');
  await shots('member-data');
  await data.getByRole('button', { name: '关闭' }).click();
});

await step('页面没有脚本错误和内容安全策略违规', [], async () => {
  const problems = await browser.problems();
  if (problems) throw new Error(problems);
});

await browser.close();
const passed = steps.results.filter((r) => r.status === 'passed').length;
console.log(`\nteam-page：${passed}/${steps.results.length} 个步骤通过`);
process.exit(steps.failed.length ? 1 : 0);
