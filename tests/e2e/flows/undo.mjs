// Seeing before approving and undoing after: a write over an existing file is approved after reading its
// diff in the approval card, then the run is undone from under its answer and the file panel shows the
// old content again. Run by run.sh after flow.mjs, against the same programs.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectText, openBrowser, openSignedOut, register, saveModel } from '../browser.mjs';
import { Steps } from '../steps.mjs';

const { WORKSPACE, ARTIFACTS } = process.env;
const FILE = 'undo-demo.txt';
const numbered = (word, from, to) =>
  Array.from({ length: to - from + 1 }, (_, i) => `${word}第 ${from + i} 行\n`).join('');
const ORIGINAL = numbered('原来的', 1, 40);

const steps = new Steps();
const browser = await openBrowser({ artifacts: ARTIFACTS });
const { page } = browser;
const shot = (name) => browser.shot(`undo-${name}`);
const composer = () => page.getByLabel('消息', { exact: true });
const onDisk = () => readFileSync(join(WORKSPACE, FILE), 'utf8');

await steps.run('注册并配置模型，写入设为每次询问', [], async () => {
  writeFileSync(join(WORKSPACE, FILE), ORIGINAL);
  await openSignedOut(page);
  await register(page, { username: `undo_${Date.now().toString(36)}`, displayName: '撤销测试' });
  await page.getByTestId('open-settings').click();
  await saveModel(page);
  await page.getByRole('tab', { name: '权限' }).click();
  await page.getByLabel('写入和修改文件').selectOption('ask');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
  await page.getByTestId('open-settings').click(); // back to the chat
});

await steps.run('审批卡片显示差异，阅读后允许写入', ['注册并配置模型，写入设为每次询问'], async () => {
  await page.getByTestId('new-session').click();
  await composer().fill('请覆盖示例文件');
  await composer().press('Enter');
  const approval = page.getByRole('group', { name: '需要你的确认' }).last();
  await approval.waitFor();
  const preview = approval.locator('[data-testid="change-preview"][data-kind="diff"]');
  await expectText(preview.locator('tr.diff-header'), `--- a/${FILE}`);
  await expectText(preview.locator('tr.diff-removed').first(), '原来的第 1 行');
  await expectText(preview.locator('tr.diff-added').first(), '新的第 1 行');
  // 2 headers, a hunk head, 20 removed, 20 added and 3 lines of context: folded to 30 rows.
  if ((await preview.locator('tr').count()) !== 30) throw new Error('长差异没有折叠到 30 行');
  const numbers = await preview.locator('tr.diff-added').first().locator('td.diff-number').allTextContents();
  if (numbers.join('|') !== '|1') throw new Error(`新增行的行号不对：${numbers.join('|')}`);
  await shot('01-diff-card');
  // Opened from the keyboard.
  const expand = preview.getByRole('button', { name: /展开全部/ });
  await expand.focus();
  await page.keyboard.press('Enter');
  await expectText(preview.getByRole('button', { name: '收起' }), '收起');
  if ((await preview.locator('tr').count()) !== 46) throw new Error('展开后没有显示全部差异');
  if (onDisk() !== ORIGINAL) throw new Error('确认之前文件已被改动');
  await shot('02-diff-card-expanded');
  await approval.getByRole('button', { name: '允许一次' }).click();
  await expectText(page.locator('[data-role="assistant"]').last(), `已覆盖`);
  if (!onDisk().startsWith('新的第 1 行')) throw new Error('允许后文件没有写入');
});

await steps.run('回答下方列出本轮修改并显示差异', ['审批卡片显示差异，阅读后允许写入'], async () => {
  const changes = page.getByTestId('run-changes').last();
  await expectText(changes, '本轮修改了 1 个文件');
  await expectText(changes.locator('.run-change'), FILE);
  await changes.getByRole('button', { name: '查看差异' }).click();
  await expectText(changes.locator('tr.diff-added').first(), '新的第 1 行');
  await shot('03-run-changes');
  // The desktop window at its least size (960 × 650), and a narrower browser window: the diff stays
  // inside the conversation, nothing sticks out sideways.
  const overflow = () =>
    page.evaluate(() => {
      const box = document.querySelector('[data-testid="messages"]');
      return box ? box.scrollWidth - box.clientWidth : 0;
    });
  const sideways = [];
  for (const [width, height, name] of [
    [960, 650, '04-narrow-window'],
    [480, 820, '04b-narrower'],
  ]) {
    await page.setViewportSize({ width, height });
    await changes.locator('tr.diff-added').first().scrollIntoViewIfNeeded();
    await shot(name);
    const wide = await overflow();
    if (wide > 1) sideways.push(`${width}px 宽时横向溢出 ${wide}px`);
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  if (sideways.length > 0) throw new Error(`对话区：${sideways.join('；')}`);
});

await steps.run('撤销本轮修改，文件面板显示原来的内容', ['回答下方列出本轮修改并显示差异'], async () => {
  const changes = page.getByTestId('run-changes').last();
  await changes.getByRole('button', { name: '撤销本轮修改' }).click();
  const dialog = page.getByRole('dialog', { name: '撤销本轮修改' });
  await dialog.waitFor();
  await shot('05-confirm');
  await dialog.getByRole('button', { name: '撤销', exact: true }).click();
  await expectText(changes.getByRole('status'), '已撤销：恢复 1 个文件');
  if (onDisk() !== ORIGINAL) throw new Error('撤销后文件内容与原来的不一致');
  await shot('06-undone');
  await page.getByTestId('open-panel').click();
  await page.getByTestId('file-list').getByRole('button', { name: FILE }).click();
  const preview = page.locator('[data-testid="preview"][data-kind="code"]');
  await expectText(preview, '原来的第 1 行');
  if ((await preview.textContent())?.includes('新的第 1 行')) throw new Error('文件面板仍显示本轮写入的内容');
  await shot('07-file-panel');
  await page.getByTestId('open-panel').click(); // back to the conversation
});

await steps.run('页面没有违反内容安全策略', [], async () => {
  const problems = await browser.problems();
  if (problems) throw new Error(problems);
});

await browser.close();
writeFileSync(join(ARTIFACTS, 'undo-report.json'), JSON.stringify({ results: steps.results }, null, 2));
const passed = steps.results.filter((r) => r.status === 'passed').length;
console.log(`\n${passed}/${steps.results.length} 个步骤通过`);
process.exit(steps.failed.length ? 1 : 0);
