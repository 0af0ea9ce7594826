// The user's path through the web interface: register, sign in, configure a model, chat, watch a tool
// card, answer an approval, stop a run, reload and find the conversation again. Run by run.sh.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectText, fillModel, openBrowser, PASSWORD, register } from './browser.mjs';
import { Steps } from './steps.mjs';

const { KIVO_URL, PROVIDER_URL, PROVIDER_KEY, WORKSPACE, ARTIFACTS } = process.env;
const USERNAME = `e2e_${Date.now().toString(36)}`;
const DISPLAY_NAME = '测试用户';
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

const steps = new Steps();
const browser = await openBrowser({ artifacts: ARTIFACTS });
const { context, page, shot } = browser;

const composer = () => page.getByLabel('消息', { exact: true });
const lastAssistant = () => page.locator('[data-role="assistant"]').last();

// A new conversation, typed into only once it is the open one: until the service has made it, the
// message field still belongs to the conversation before (slow programs, such as under Wine, show it).
async function newConversation() {
  const created = page.waitForResponse(
    (r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/sessions',
  );
  await page.getByTestId('new-session').click();
  await created;
  await page.locator('.chat-title', { hasText: '新对话' }).waitFor();
}

async function send(text) {
  await composer().fill(text);
  await composer().press('Enter'); // Enter sends; the click path is the button
}

await steps.run('打开页面显示登录界面', [], async () => {
  await page.goto(KIVO_URL);
  await page.getByRole('tab', { name: '注册' }).waitFor();
  const token = await page.locator('meta[name="kivo-token"]').getAttribute('content');
  if (!token || token === '__KIVO_TOKEN__') throw new Error('页面里没有替换后的令牌');
  await shot('01-sign-in');
});

await steps.run('注册账号', ['打开页面显示登录界面'], async () => {
  await register(page, { username: USERNAME, displayName: DISPLAY_NAME, filled: () => shot('02-register') });
});

await steps.run('退出并重新登录', ['注册账号'], async () => {
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('tab', { name: '登录' }).waitFor();
  await expectText(page.getByTestId('status-connection'), '未登录');
  if ((await page.getByTestId('status-user').count()) !== 0) throw new Error('退出后状态栏仍显示账号');
  await page.getByLabel('用户名').fill(USERNAME);
  await page.getByLabel('密码').fill('wrong-password-x');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  const error = page.getByRole('alert').first();
  await error.waitFor();
  const wrong = (await error.textContent()) ?? '';
  await page.getByLabel('密码').fill(PASSWORD);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByTestId('session-list').waitFor();
  await expectText(page.getByTestId('status-connection'), '已连接账号服务');
  return `错误密码提示“${wrong.trim()}”`;
});

await steps.run('模型中心：配置并测试连接', ['退出并重新登录'], async () => {
  await page.getByTestId('open-settings').click();
  await page.locator('[data-provider]').first().waitFor();
  const cards = await page.locator('[data-provider]').count();
  await shot('03-model-center');
  await fillModel(page);
  await page.getByRole('button', { name: '测试连接' }).click();
  await expectText(page.locator('.form-ok'), '连接成功');
  if (!(await page.getByLabel('API 密钥').getAttribute('placeholder'))?.includes('已保存密钥'))
    throw new Error('保存后没有显示“已保存密钥”');
  return `${cards} 个模型服务`;
});

await steps.run('读取模型列表并选择', ['模型中心：配置并测试连接'], async () => {
  await page.getByRole('button', { name: '读取模型列表' }).click();
  const dialog = page.getByRole('dialog', { name: '选择模型' });
  await dialog.waitFor();
  await dialog.getByPlaceholder('搜索模型').fill('large');
  await shot('04-model-picker');
  await dialog.getByRole('button', { name: /Kivo Fake Large/ }).click();
  if ((await page.getByLabel('模型 ID').inputValue()) !== 'kivo-fake-large') throw new Error('没有填入所选模型');
  await expectText(page.locator('.form-ok'), '保存后生效');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
});

await steps.run('权限：写入设为每次询问', ['模型中心：配置并测试连接'], async () => {
  await page.getByRole('tab', { name: '权限' }).click();
  await page.getByLabel('写入和修改文件').selectOption('ask');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  await shot('05-permissions');
  await page.getByTestId('open-settings').click(); // back to the chat
});

await steps.run('联网搜索与邮件：记住密钥和密码', ['模型中心：配置并测试连接'], async () => {
  await page.getByTestId('open-settings').click();
  await page.getByRole('tab', { name: '联网搜索' }).click();
  await page.locator('select[name="web_search_provider"]').selectOption('tavily');
  await page.getByLabel('搜索服务 API 密钥').fill('tvly-e2e-key');
  await page.getByLabel('记住密钥').check();
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  if ((await page.getByLabel('搜索服务 API 密钥').inputValue()) !== '') throw new Error('保存后密钥仍留在输入框里');
  if (!(await page.getByLabel('搜索服务 API 密钥').getAttribute('placeholder'))?.includes('已有密钥'))
    throw new Error('保存后没有显示“已有密钥”');
  await shot('05b-search');
  await page.getByRole('tab', { name: '邮件' }).click();
  await page.getByLabel('邮箱地址').fill('li@example.com');
  await page.getByLabel('邮箱密码或授权码').fill(' pass word ');
  await page.getByLabel('记住密码').check();
  await page.getByLabel('SMTP 服务器').fill('smtp.example.com');
  await page.getByLabel('IMAP 服务器').fill('imap.example.com');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  if (!(await page.getByLabel('邮箱密码或授权码').getAttribute('placeholder'))?.includes('已有密码'))
    throw new Error('保存后没有显示“已有密码”');
  await shot('05c-mail');
  await page.getByTestId('open-settings').click(); // back to the chat
});

await steps.run('发送消息并显示 Markdown 回答', ['模型中心：配置并测试连接'], async () => {
  await newConversation();
  await send('你好');
  await expectText(lastAssistant(), '示例');
  await lastAssistant().locator('pre code .hljs-keyword').first().waitFor();
  const target = await lastAssistant().locator('a').first().getAttribute('target');
  if (target !== '_blank') throw new Error('链接没有在新窗口打开');
  await expectText(page.locator('.session-title'), '你好');
  await shot('06-chat-answer');
});

await steps.run('工具卡片与审批：允许一次', ['发送消息并显示 Markdown 回答', '权限：写入设为每次询问'], async () => {
  await send('请写入文件 hello.txt');
  const card = page.locator('.tool-card[data-tool="write_file"]').last();
  await card.waitFor();
  const approval = page.getByRole('group', { name: '需要你的确认' }).last();
  await approval.waitFor();
  await expectText(page.getByTestId('run-status'), '等待你的确认后继续');
  await page.getByTestId('stop').waitFor();
  const hour = await approval.getByRole('button', { name: '一小时内允许' }).count();
  if (hour !== 1) throw new Error('普通审批应提供“一小时内允许”');
  await shot('07-approval');
  await approval.getByRole('button', { name: '允许一次' }).click();
  await expectText(approval, '已允许一次');
  await page.waitForFunction(() => document.activeElement?.id === 'composer-input');
  await card.locator('.tool-state.ok').waitFor();
  await expectText(lastAssistant(), '文件已写好');
  await page.getByTestId('send').waitFor();
  const file = join(WORKSPACE, 'hello.txt');
  if (!existsSync(file) || !readFileSync(file, 'utf8').startsWith('你好，Kivo！')) throw new Error('工作区里没有写入的文件');
  await shot('08-tool-finished');
});

await steps.run('停止等待审批的任务', ['工具卡片与审批：允许一次'], async () => {
  await send('再写第二个文件');
  const approval = page.getByRole('group', { name: '需要你的确认' }).last();
  await approval.getByRole('button', { name: '拒绝' }).waitFor();
  await page.getByTestId('stop').click();
  await expectText(page.locator('.chat-error'), '任务已由用户主动暂停');
  await page.getByTestId('send').waitFor();
  await expectText(approval, '此请求已结束');
  if (existsSync(join(WORKSPACE, 'second.txt'))) throw new Error('停止后文件仍被写入');
  await shot('09-stopped');
});

const timings = [];
await steps.run('附件限制在发送前提示', ['发送消息并显示 Markdown 回答'], async () => {
  await page.getByText('附件：最多 5 个，合计不超过 12 MB').waitFor();
  const picker = page.locator('input[type="file"]');
  // The custom provider declares text and tools only, so an image is refused before anything is sent.
  await picker.setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG });
  await expectText(page.locator('.composer .form-error'), '当前模型服务未声明图片输入能力');
  await picker.setInputFiles({ name: 'notes.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') });
  await expectText(page.locator('.composer .form-error'), '仅支持 PNG、JPEG、WebP、GIF、WAV 和 MP3 附件');
  if ((await page.locator('.attachment').count()) !== 0) throw new Error('被拒绝的附件不应出现在待发送列表中');
});

await steps.run('向支持图片的服务发送图片附件', ['附件限制在发送前提示'], async () => {
  // The OpenAI row declares image input; pointed at the fake provider, the saved key stays in use.
  await page.getByTestId('open-settings').click();
  await page.locator('[data-provider="openai"]').click();
  await page.getByLabel('API 地址').fill(PROVIDER_URL);
  await page.getByLabel('模型 ID').fill('kivo-fake-vision');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  await page.getByTestId('open-settings').click();
  await page.locator('.session-open', { hasText: '你好' }).first().click();
  await page.locator('input[type="file"]').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG });
  await expectText(page.locator('.attachment'), 'dot.png');
  await expectText(page.locator('.attachment-total'), '1/5');
  await send('看看这张图片');
  await expectText(lastAssistant(), '收到 1 张图片');
  await page.locator('[data-role="user"] .message-attachments img').last().waitFor();
  if ((await page.locator('.attachment').count()) !== 0) throw new Error('发送后附件列表没有清空');
});

await steps.run('刷新后仍能看到保存的对话', ['发送消息并显示 Markdown 回答'], async () => {
  for (let i = 0; i < 5; i++) {
    await page.reload();
    await page.locator('.session-title').first().waitFor();
    // The mark is set in an effect, which may run just after the list is painted.
    await page.waitForFunction(() => performance.getEntriesByName('kivo-sessions-interactive').length > 0);
    const ms = await page.evaluate(() => performance.getEntriesByName('kivo-sessions-interactive')[0].startTime);
    timings.push(Math.round(ms));
  }
  await page.locator('.session-open', { hasText: '你好' }).first().click();
  await expectText(page.locator('[data-role="user"]'), '请写入文件');
  await expectText(page.locator('[data-role="assistant"]'), '文件已写好');
  await shot('10-after-reload');
  const sorted = [...timings].sort((a, b) => a - b);
  return `导航到对话列表可用：${sorted[2]} ms（中位数，五次 ${timings.join('/')} ms）`;
});

await steps.run('删除对话需确认，Esc 可取消', ['发送消息并显示 Markdown 回答'], async () => {
  await newConversation();
  // Shift+Enter adds a line and sends nothing; Enter then sends both lines.
  await composer().fill('临时对话');
  await composer().press('Shift+Enter');
  await composer().pressSequentially('第二行');
  if ((await composer().inputValue()) !== '临时对话\n第二行') throw new Error('Shift+Enter 没有换行');
  await composer().press('Enter');
  await expectText(lastAssistant(), '示例');
  const item = page.locator('.session', { hasText: '临时对话' });
  await item.getByRole('button', { name: /删除对话/ }).click();
  const dialog = page.getByRole('dialog', { name: '删除这段对话？' });
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await item.getByRole('button', { name: /删除对话/ }).click();
  await dialog.waitFor();
  await shot('11-delete-confirm');
  await dialog.getByRole('button', { name: '删除', exact: true }).click();
  await item.waitFor({ state: 'detached' });
  // The row that opened the dialog is gone, so the focus goes to the message field rather than nowhere.
  await page.waitForFunction(() => document.activeElement?.id === 'composer-input');
});

await steps.run('文件面板：浏览工作区并预览文本文件', ['退出并重新登录'], async () => {
  writeFileSync(join(WORKSPACE, '面板预览.md'), '# 面板预览\n第二行文字\n');
  await page.getByTestId('open-panel').click();
  const list = page.getByTestId('file-list');
  await list.getByRole('button', { name: '面板预览.md' }).click();
  // Markdown is shown laid out.
  const preview = page.locator('[data-testid="preview"][data-kind="markdown"]');
  await expectText(preview.locator('h1'), '面板预览');
  await expectText(preview, '第二行文字');
  await shot('13-file-panel');
  await page.getByTestId('open-panel').click(); // back to the conversation
  await page.getByTestId('session-list').waitFor();
});

await steps.run('标题栏调用桌面窗口操作', ['退出并重新登录'], async () => {
  if ((await page.getByRole('button', { name: '最小化' }).count()) !== 0) throw new Error('浏览器中不应显示窗口按钮');
  const desk = await context.newPage();
  await desk.addInitScript(() => {
    window.__calls = [];
    let max = false;
    window.kivoDesktop = {
      minimize: () => (window.__calls.push('minimize'), true),
      toggle_maximize: () => (window.__calls.push('toggle_maximize'), (max = !max)),
      close: () => (window.__calls.push('close'), true),
    };
  });
  await desk.goto(KIVO_URL);
  await desk.getByTestId('session-list').waitFor();
  await desk.getByRole('button', { name: '最小化' }).click();
  await desk.getByRole('button', { name: '最大化' }).click();
  await desk.getByRole('button', { name: '还原' }).click();
  await desk.getByRole('button', { name: '最大化' }).waitFor();
  await desk.getByRole('button', { name: '关闭' }).click();
  const calls = await desk.evaluate(() => window.__calls.join(','));
  if (calls !== 'minimize,toggle_maximize,toggle_maximize,close') throw new Error(`窗口操作顺序不对：${calls}`);
  // The folder chooser is offered in the desktop window; a headless start refuses it with its own message.
  await desk.getByTestId('open-settings').click();
  await desk.getByRole('tab', { name: '工作区与浏览器' }).click();
  await desk.getByRole('button', { name: '选择文件夹…' }).click();
  await expectText(desk.getByRole('alert'), '当前运行方式不支持文件夹选择器');
  await desk.screenshot({ path: join(ARTIFACTS, '12-desktop-title-bar.png') });
  await desk.close();
});

await steps.run('页面没有违反内容安全策略', ['打开页面显示登录界面'], async () => {
  const problems = await browser.problems();
  if (problems) throw new Error(problems);
});

await browser.close();

const report = { results: steps.results, sessionsInteractiveMs: timings };
writeFileSync(join(ARTIFACTS, 'e2e-report.json'), JSON.stringify(report, null, 2));
const passed = steps.results.filter((r) => r.status === 'passed').length;
console.log(`\n${passed}/${steps.results.length} 个步骤通过；截图和报告在 ${ARTIFACTS}`);
process.exit(steps.failed.length ? 1 : 0);
