// The screens a daily user needs beyond chatting: the model center's set-up kept while looking around, the
// account centre (profile, devices, legal documents, data export, diagnostics, the service address),
// updates, and custom skills; each main path once and each refusal once, shot at 1280 × 800 and at the
// desktop window's minimum size.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectText, openFlow, openSignedOut, PASSWORD, register, saveModel } from '../browser.mjs';

const { KIVO_URL, PROVIDER_URL, PROVIDER_KEY, ARTIFACTS, ACCOUNT_URL } = process.env;
const USERNAME = `page_${Date.now().toString(36)}`;

const browser = await openFlow({ artifacts: ARTIFACTS, prefix: 'page' });
const { page, steps, shots, step } = browser;

const openAccount = async (tab) => {
  if ((await page.getByTestId('account-view').count()) === 0) await page.getByTestId('open-account').click();
  await page.getByRole('tab', { name: tab }).click();
};

await step('注册后对话页提示去配置模型', [], async () => {
  await openSignedOut(page);
  await register(page, {
    username: USERNAME,
    displayName: '页面测试',
    password: PASSWORD,
  });
  const notice = page.getByTestId('setup-notice');
  await notice.waitFor();
  await shots('setup-notice');
  await notice.getByRole('button', { name: '去配置模型' }).click();
  await page.locator('[data-provider="custom"]').waitFor();
});

await step('模型中心：本机模型卡片说明不能保存，保存时拒绝', ['注册后对话页提示去配置模型'], async () => {
  const local = page.locator('[data-provider="ollama"]');
  await expectText(local, '正式版不支持本机模型');
  await local.click();
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.getByRole('alert'), '不支持离线本地模型');
  await shots('model-local-refused');
});

await step('模型中心：切换卡片后回到已保存的服务，设置不丢失', ['注册后对话页提示去配置模型'], async () => {
  await saveModel(page);
  await expectText(page.locator('[data-provider="custom"]'), '使用中');
  await page.locator('[data-provider="openai"]').click();
  if ((await page.getByLabel('API 地址').inputValue()) === PROVIDER_URL) throw new Error('其他服务显示了已保存的地址');
  await page.locator('[data-provider="custom"]').click();
  const address = await page.getByLabel('API 地址').inputValue();
  const model = await page.getByLabel('模型 ID').inputValue();
  if (address !== PROVIDER_URL || model !== 'kivo-fake-small')
    throw new Error(`回到已保存的服务后表单变成 ${address} / ${model}`);
  await page.getByRole('button', { name: '测试连接' }).click();
  await expectText(page.locator('.form-ok'), '连接成功');
  await shots('model-center');
});

await step('模型列表：方向键和 Enter 选择模型', ['模型中心：切换卡片后回到已保存的服务，设置不丢失'], async () => {
  await page.getByRole('button', { name: '读取模型列表' }).click();
  const dialog = page.getByRole('dialog', { name: '选择模型' });
  const search = dialog.getByPlaceholder('搜索模型');
  await search.waitFor();
  await search.press('ArrowDown');
  await search.press('ArrowDown');
  const highlighted = (await dialog.locator('.model-option.highlighted .model-name').textContent()) ?? '';
  await shots('model-picker-keys');
  await search.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  const model = await page.getByLabel('模型 ID').inputValue();
  if (!model) throw new Error('Enter 没有填入模型');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  if (await page.getByTestId('setup-notice').count()) throw new Error('配置后仍提示去配置模型');
  return `选中“${highlighted.trim()}”→ ${model}`;
});

const composer = () => page.getByLabel('消息', { exact: true });
async function send(text) {
  await composer().fill(text);
  await composer().press('Enter');
}
const CHATTED = '对话：等待确认的卡片、可展开的结果、复制按钮、停止显示为已停止';

await step(CHATTED, ['模型列表：方向键和 Enter 选择模型'], async () => {
  await page.getByTestId('new-session').click();
  await send('请写入文件');
  const card = page.locator('[data-tool="write_file"]').last();
  await expectText(card, '等待确认');
  await shots('chat-waiting-approval');
  await page.getByRole('group', { name: '需要你的确认' }).last().getByRole('button', { name: '允许一次' }).click();
  await expectText(page.locator('[data-role="assistant"]').last(), '文件已写好');
  const result = card.locator('details.tool-result');
  await result.locator('summary').click();
  await expectText(result, 'hello.txt');
  await send('你好');
  const answer = page.locator('[data-role="assistant"]').last();
  await expectText(answer, '示例');
  await answer.locator('.copy-code').click();
  await expectText(answer.locator('.copy-code'), '复制');
  await shots('chat-result-and-copy');
  await send('再写第二个文件');
  await page.getByRole('group', { name: '需要你的确认' }).last().getByRole('button', { name: '拒绝' }).waitFor();
  await page.getByTestId('stop').click();
  const stopped = page.locator('.chat-error.stopped').last();
  await expectText(stopped, '已停止');
  if ((await stopped.getAttribute('role')) === 'alert') throw new Error('停止被显示为错误');
  await shots('chat-stopped');
});

await step('对话：刷新后从保存的记录恢复工具卡片和结果', [CHATTED], async () => {
  await page.reload();
  await page.getByTestId('session-list').locator('.session-open').first().click();
  const card = page.locator('[data-tool="write_file"]').first();
  await expectText(card, '完成');
  await card.locator('details.tool-result summary').click();
  await expectText(card.locator('details.tool-result'), 'hello.txt');
  await shots('chat-restored');
});

await step('对话：密钥错误时显示“去模型中心”和“重试”', ['模型列表：方向键和 Enter 选择模型'], async () => {
  await page.getByTestId('open-settings').click();
  await page.getByLabel('API 密钥').fill('sk-wrong-key-for-the-test');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  await page.getByTestId('open-settings').click();
  await page.getByTestId('new-session').click();
  await send('你好');
  const error = page.locator('.chat-error[role="alert"]').last();
  await expectText(error, '模型中心');
  await error.getByRole('button', { name: '重试' }).waitFor();
  await shots('chat-key-error');
  await error.getByRole('button', { name: '去模型中心' }).click();
  await page.getByLabel('API 密钥').fill(PROVIDER_KEY);
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  await page.getByTestId('open-settings').click();
  await page.locator('.chat-error[role="alert"]').last().getByRole('button', { name: '重试' }).click();
  await expectText(page.locator('[data-role="assistant"]').last(), '示例');
});

await step('深色主题跟随系统设置', ['注册后对话页提示去配置模型'], async () => {
  await page.emulateMedia({ colorScheme: 'dark' });
  const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  await shots('dark-theme');
  await page.emulateMedia({ colorScheme: 'light' });
  if (background === 'rgb(244, 248, 246)') throw new Error('深色模式下背景仍是浅色');
  return background;
});

await step('页面令牌失效时提示重新加载', ['注册后对话页提示去配置模型'], async () => {
  const stale = await browser.context.newPage();
  // The page as an earlier launch delivered it: its token is not this launch's.
  await stale.route(`${KIVO_URL}/`, async (route) => {
    const response = await route.fetch();
    const html = (await response.text()).replace(
      /name="kivo-token" content="[^"]*"/,
      'name="kivo-token" content="stale"',
    );
    await route.fulfill({ response, body: html });
  });
  await stale.goto(KIVO_URL);
  await stale.getByTestId('stale-token').getByRole('button', { name: '重新加载页面' }).waitFor();
  await stale.screenshot({ path: join(ARTIFACTS, 'page-stale-token-1280.png') });
  await stale.close();
});

await step('一小时授权显示在状态栏并可撤销', [CHATTED], async () => {
  await page.getByTestId('new-session').click();
  await send('请写入文件');
  await page.getByRole('group', { name: '需要你的确认' }).last().getByRole('button', { name: '一小时内允许' }).click();
  const status = page.getByTestId('status-grants');
  await expectText(status, '一小时内允许：写入文件');
  await expectText(page.locator('[data-role="assistant"]').last(), '文件已写好');
  await shots('status-hour-grant');
  await status.getByRole('button', { name: '撤销“写入文件”的一小时授权' }).click();
  await status.waitFor({ state: 'detached' });
});

await step('文件编辑：未保存时离开先确认，Ctrl+S 保存', [CHATTED], async () => {
  await page.getByTestId('open-panel').click();
  await page
    .getByTestId('file-list')
    .getByRole('button', { name: /hello\.txt/ })
    .click();
  await page.getByRole('button', { name: '编辑' }).click();
  const editor = page.getByLabel('文件内容');
  await editor.fill('改过的内容\n');
  await expectText(page.getByTestId('file-viewer'), '未保存');
  await page.getByTestId('open-settings').click();
  const guard = page.getByRole('dialog', { name: '放弃未保存的修改？' });
  await guard.waitFor();
  await shots('file-unsaved-guard');
  await guard.getByRole('button', { name: '取消' }).click();
  await guard.waitFor({ state: 'detached' });
  await editor.press('Control+s');
  await expectText(page.locator('.form-ok'), '已保存');
  await page.getByTestId('file-viewer').locator('summary', { hasText: '历史版本' }).click();
  const stamp = await page.getByTestId('file-viewer').locator('.file-versions li span').first().textContent();
  if (!/\d{2}:\d{2}:\d{2}$/.test(stamp ?? '')) throw new Error(`历史版本时间没有秒：${stamp}`);
  return `最新历史版本 ${stamp}`;
});

await step('历史版本：恢复前逐行显示差异', ['文件编辑：未保存时离开先确认，Ctrl+S 保存'], async () => {
  const viewer = page.getByTestId('file-viewer');
  await viewer.locator('.file-versions li').first().getByRole('button', { name: '恢复' }).click();
  const dialog = page.getByRole('dialog', { name: '恢复此历史版本？' });
  const diff = dialog.getByTestId('restore-diff');
  await expectText(diff.locator('.diff-del'), '改过的内容');
  await expectText(diff.locator('.diff-add'), '你好，Kivo！');
  await shots('file-restore-diff');
  await dialog.getByRole('button', { name: '恢复' }).click();
  await expectText(viewer.locator('.form-ok'), '已恢复历史版本');
  await expectText(viewer.getByTestId('preview'), '第二行');
});

await step('长期记忆：编辑、停用，删除前确认', ['注册后对话页提示去配置模型'], async () => {
  if ((await page.getByTestId('panel-view').count()) === 0) await page.getByTestId('open-panel').click();
  await page.getByRole('tab', { name: '长期记忆' }).click();
  await page.getByLabel('标题').fill('称呼');
  await page.getByLabel('内容', { exact: true }).fill('叫我小李');
  await page.getByRole('button', { name: '添加记忆' }).click();
  const row = page.getByTestId('memory-list').locator('li').first();
  await expectText(row, '叫我小李');
  await row.getByRole('button', { name: '编辑' }).click();
  await page.getByTestId('memory-editor').getByLabel('内容').fill('叫我李老师');
  await page.getByTestId('memory-editor').getByRole('button', { name: '保存' }).click();
  await expectText(row, '叫我李老师');
  await row.getByRole('button', { name: '停用' }).click();
  await expectText(row, '未启用');
  await row.getByRole('button', { name: '删除' }).click();
  const confirm = page.getByRole('dialog', { name: '删除记忆“称呼”？' });
  await shots('memory-delete-confirm');
  await confirm.getByRole('button', { name: '删除' }).click();
  await confirm.waitFor({ state: 'detached' });
  if (await page.getByTestId('memory-list').locator('li').count()) throw new Error('记忆没有删除');
});

await step('定时任务：执行后显示已完成、上次执行和执行记录', ['模型列表：方向键和 Enter 选择模型'], async () => {
  if ((await page.getByTestId('panel-view').count()) === 0) await page.getByTestId('open-panel').click();
  await page.getByRole('tab', { name: '技能中心' }).click();
  await page.getByTestId('skill-search').fill('定时任务');
  await page.getByTestId('skill-catalog').getByRole('button', { name: '安装' }).first().click();
  const dialog = page.getByRole('dialog');
  // all() does not wait: the dialog's boxes must be drawn first.
  await dialog.getByRole('checkbox').first().waitFor();
  for (const box of await dialog.getByRole('checkbox').all()) await box.check();
  await dialog.getByRole('button', { name: '同意并安装' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByTestId('skill-search').fill('');
  await page.getByRole('tab', { name: '定时任务' }).click();
  await page.getByLabel('名称').fill('问候');
  await page.getByLabel('任务内容').fill('打个招呼');
  // A minute ago: due at the scheduler's next pass (every 20 seconds).
  const past = new Date(Date.now() - 60_000);
  const two = (n) => String(n).padStart(2, '0');
  const local = `${past.getFullYear()}-${two(past.getMonth() + 1)}-${two(past.getDate())}T${two(past.getHours())}:${two(past.getMinutes())}`;
  await page.getByLabel('执行时间').fill(local);
  await page.getByRole('button', { name: '创建定时任务' }).click();
  const task = page.getByTestId('schedule-list').locator('li', { hasText: '问候' });
  await task.waitFor();
  for (let i = 0; i < 30 && (await task.getAttribute('data-state')) !== 'completed'; i++) {
    await page.waitForTimeout(2000);
    await page.getByRole('tab', { name: '长期记忆' }).click();
    await page.getByRole('tab', { name: '定时任务' }).click();
  }
  if ((await task.getAttribute('data-state')) !== 'completed') throw new Error(`任务状态：${await task.textContent()}`);
  await expectText(task, '已完成');
  await expectText(task, '上次执行');
  if ((await task.textContent()).includes('下次执行')) throw new Error('已完成的一次性任务仍显示下次执行');
  await shots('schedule-completed');
  await task.getByRole('button', { name: '查看执行记录' }).click();
  await expectText(page.locator('.chat-title'), '定时：问候');
});

await step('定时任务：编辑已完成的任务，改名和时间后重新等待执行', ['定时任务：执行后显示已完成、上次执行和执行记录'], async () => {
  if ((await page.getByTestId('panel-view').count()) === 0) await page.getByTestId('open-panel').click();
  await page.getByRole('tab', { name: '定时任务' }).click();
  const task = page.getByTestId('schedule-list').locator('li', { hasText: '问候' });
  await task.getByRole('button', { name: '编辑' }).click();
  const form = page.getByTestId('schedule-form');
  if ((await form.getByLabel('名称').inputValue()) !== '问候') throw new Error('编辑时表单没有填入任务');
  await form.getByLabel('名称').fill('晚间问候');
  await form.getByLabel('执行时间').fill('2099-01-01T20:00');
  await shots('schedule-editing');
  await form.getByRole('button', { name: '保存修改' }).click();
  const edited = page.getByTestId('schedule-list').locator('li', { hasText: '晚间问候' });
  await expectText(edited, '等待执行');
  await expectText(edited, '2099-01-01 20:00');
  if ((await page.getByTestId('schedule-list').locator('li').count()) !== 1) throw new Error('编辑后多出了一个任务');
});

await step('账号中心：个人资料与服务地址，错误地址被拒绝', ['注册后对话页提示去配置模型'], async () => {
  await openAccount('个人资料');
  await expectText(page.getByTestId('profile'), USERNAME);
  await expectText(page.getByTestId('profile'), '已连接');
  const field = page.getByLabel('账号服务地址');
  if ((await field.inputValue()) !== ACCOUNT_URL) throw new Error(`服务地址显示为 ${await field.inputValue()}`);
  await field.fill('ftp://accounts.example.com');
  await page.getByRole('button', { name: '切换地址' }).click();
  const error = page.getByRole('alert').first();
  await error.waitFor();
  await shots('account-profile-refused');
  await field.fill(ACCOUNT_URL);
  return `拒绝：${(await error.textContent())?.trim()}`;
});

await step('账号中心：标出本机，退出其他设备；已退出的设备再退出被拒绝', ['注册后对话页提示去配置模型'], async () => {
  const signIn = (device_name) =>
    fetch(`${ACCOUNT_URL}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        username: USERNAME,
        password: PASSWORD,
        device_name,
      }),
    }).then(async (r) => ({ status: r.status, body: await r.json() }));
  const other = await signIn('另一台电脑');
  const third = await signIn('第三台电脑');
  if (other.status !== 200 || third.status !== 200) throw new Error(`另一台设备登录失败：${other.status}`);
  await openAccount('登录设备');
  const list = page.getByTestId('device-list');
  await expectText(list, '另一台电脑');
  const current = list.locator('li.current');
  if ((await current.count()) !== 1) throw new Error('没有标出本机');
  await expectText(current, '本机');
  await shots('account-devices');
  // The second device signs itself out meanwhile; the page's button for it then meets the service's refusal.
  const token = other.body.access_token;
  await fetch(`${ACCOUNT_URL}/api/auth/logout`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${token}`,
    },
    body: JSON.stringify({ refresh_token: other.body.refresh_token }),
  });
  await list.locator('li', { hasText: '另一台电脑' }).getByRole('button', { name: '退出此设备' }).click();
  const confirm = page.getByRole('dialog', { name: '退出这台设备？' });
  await confirm.getByRole('button', { name: '退出此设备' }).click();
  const refused = confirm.getByRole('alert');
  await refused.waitFor();
  const refusal = (await refused.textContent())?.trim();
  await confirm.getByRole('button', { name: '取消' }).click();
  await page.getByRole('button', { name: '退出其他所有设备' }).click();
  await page
    .getByRole('dialog', { name: '退出其他所有设备？' })
    .getByRole('button', { name: '退出其他所有设备' })
    .click();
  await expectText(page.locator('.form-ok'), '已退出');
  await expectText(page.getByText('没有其他登录设备'), '没有其他登录设备');
  await shots('account-devices-revoked');
  return `拒绝：${refusal}`;
});

await step('账号中心：阅读协议，当前版本已同意', ['注册后对话页提示去配置模型'], async () => {
  await openAccount('协议与隐私');
  await expectText(page.locator('.form-ok'), '5.0-2026-08-01');
  await page.getByRole('button', { name: '阅读' }).nth(1).click();
  const dialog = page.getByRole('dialog', { name: '隐私政策' });
  await expectText(dialog, '完整 API Key');
  await shots('account-legal');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

await step(
  '账号中心：导出数据为 JSON 文件，不含密钥',
  ['模型中心：切换卡片后回到已保存的服务，设置不丢失'],
  async () => {
    await openAccount('数据导出');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: '导出数据' }).click(),
    ]);
    const name = download.suggestedFilename();
    if (!/^kivo-export-.+\.json$/.test(name)) throw new Error(`文件名 ${name}`);
    const text = readFileSync(await download.path(), 'utf8');
    const data = JSON.parse(text);
    if (text.includes(PROVIDER_KEY)) throw new Error('导出的数据里有模型密钥');
    if (!data.settings) throw new Error('导出的数据没有设置');
    await expectText(page.locator('.form-ok'), '已导出');
    await shots('account-export');
    return name;
  },
);

await step('账号中心：预览并上传诊断信息', ['注册后对话页提示去配置模型'], async () => {
  await openAccount('诊断信息');
  const preview = page.getByTestId('diagnostics-preview');
  await expectText(preview, 'user_initiated');
  if ((await preview.textContent()).includes(PROVIDER_KEY)) throw new Error('预览里有模型密钥');
  await page.getByRole('button', { name: '上传诊断信息' }).click();
  await expectText(page.locator('.form-ok'), '诊断信息已上传');
  await shots('account-diagnostics');
});

await step('检查更新：显示当前版本和结果', ['注册后对话页提示去配置模型'], async () => {
  await openAccount('检查更新');
  await page.getByRole('button', { name: '检查更新' }).click();
  const updates = page.getByTestId('updates');
  await expectText(updates, '5.0.2');
  const result = updates.locator('.form-ok, .hint.warn, .form-error').first();
  await result.waitFor();
  await shots('account-updates');
  return (await result.textContent())?.trim();
});

await step('技能中心：搜索与分类，自定义技能被拒绝时在原处显示', ['注册后对话页提示去配置模型'], async () => {
  await page.getByTestId('open-panel').click();
  await page.getByRole('tab', { name: '技能中心' }).click();
  const catalog = page.getByTestId('skill-catalog');
  await catalog.locator('li').first().waitFor();
  const all = await catalog.locator('li').count();
  await page.getByTestId('skill-search').fill('定时');
  const found = await catalog.locator('li').count();
  if (found < 1 || found >= all) throw new Error(`搜索“定时”得到 ${found} / ${all} 个技能`);
  await page.getByTestId('skill-search').fill('');
  const category = await page.getByTestId('skill-category').locator('option').nth(1).getAttribute('value');
  await page.getByTestId('skill-category').selectOption(category);
  const inCategory = await catalog.locator('li').count();
  if (inCategory < 1 || inCategory >= all) throw new Error(`分类“${category}”得到 ${inCategory} / ${all} 个技能`);
  await page.getByTestId('skill-category').selectOption('');
  await page.getByText('创建自定义技能').click();
  const form = page.getByTestId('custom-skill-form');
  await form.getByLabel('技能名称').fill('周报助手');
  await form.getByLabel('给 Kivo 的说明').fill('按公司模板写周报');
  await form.getByRole('button', { name: '创建技能' }).click();
  await expectText(form.getByRole('alert'), '正式版只允许安装 Kivo 官方签名技能');
  await shots('skills-custom-refused');
  return `全部 ${all}，搜索 ${found}，分类 ${inCategory}`;
});

await step('已安装的技能：重新授权权限，教给它规则并列出', ['定时任务：执行后显示已完成、上次执行和执行记录'], async () => {
  if ((await page.getByTestId('panel-view').count()) === 0) await page.getByTestId('open-panel').click();
  await page.getByRole('tab', { name: '技能中心' }).click();
  const skill = page.getByTestId('installed-skills').locator('li', { hasText: '定时任务' });
  await skill.locator('summary', { hasText: '权限与规则' }).click();
  await skill.getByLabel(/读取本地文件/).check();
  await skill.getByRole('button', { name: '保存权限' }).click();
  await expectText(skill.getByRole('status'), '权限已保存');
  await skill.getByLabel('新规则').fill('执行前先说明要做什么');
  await skill.getByRole('button', { name: '教给它' }).click();
  await expectText(skill.getByRole('status'), '已记下这条规则');
  await expectText(skill.locator('.taught-rules li'), '执行前先说明要做什么');
  await expectText(skill.locator('h4'), '教给它的规则（1）');
  await shots('skill-manage');
});

await step('工作区布局：文件面板在对话旁，方向键调整宽度；侧栏可收起', ['注册后对话页提示去配置模型'], async () => {
  if ((await page.getByTestId('panel-view').count()) === 0) await page.getByTestId('open-panel').click();
  await page.getByTestId('messages').waitFor();
  const handle = page.getByTestId('split-handle');
  const before = Number(await handle.getAttribute('aria-valuenow'));
  await handle.focus();
  await handle.press('ArrowLeft');
  await handle.press('ArrowLeft');
  const after = Number(await handle.getAttribute('aria-valuenow'));
  if (!(after < before)) throw new Error(`方向键没有改变宽度：${before} → ${after}`);
  await page.getByTestId('sidebar-toggle').click();
  await page.getByTestId('session-list').waitFor({ state: 'detached' });
  await shots('layout-collapsed');
  await page.getByTestId('sidebar-toggle').press('Enter');
  await page.getByTestId('session-list').waitFor();
  await page.getByTestId('open-panel').click();
  return `对话宽度 ${before}% → ${after}%`;
});

await step('页面没有脚本错误和内容安全策略违规', [], async () => {
  const problems = await browser.problems();
  if (problems) throw new Error(problems);
});

await browser.close();
const passed = steps.results.filter((r) => r.status === 'passed').length;
console.log(`\npage：${passed}/${steps.results.length} 个步骤通过`);
process.exit(steps.failed.length ? 1 : 0);
