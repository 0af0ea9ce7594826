// What every browser flow shares: a fresh Chromium profile, the page's error and content-policy
// watchers, screenshots into the artifacts folder, and signing up a new user through the page.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const TIMEOUT = 15000;
export const PASSWORD = 'kivo-e2e-password-1';

export async function openBrowser({ artifacts, viewport = { width: 1280, height: 820 } }) {
  const profile = mkdtempSync(join(tmpdir(), 'kivo-e2e-chromium-'));
  // A fresh profile folder each run; Playwright passes it as the user-data dir and adds --no-sandbox itself.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM,
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport,
    locale: 'zh-CN',
  });
  // Content-policy violations and script errors fail the run: the page must live within its headers.
  await context.addInitScript(() => {
    window.__kivoViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__kivoViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(TIMEOUT);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  return {
    context,
    page,
    pageErrors,
    shot: (name, target = page) => target.screenshot({ path: join(artifacts, `${name}.png`) }),
    // Every violation and script error seen so far, as one text; empty when there were none.
    problems: async () => [...(await page.evaluate(() => window.__kivoViolations)), ...pageErrors].join('\n'),
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function expectText(locator, text) {
  await locator.filter({ hasText: text }).first().waitFor();
}

// Registers through the page's own form and waits for the signed-in view; `filled` runs on the filled form.
export async function register(page, { username, displayName, password = PASSWORD, filled = async () => {} }) {
  await page.getByRole('tab', { name: '注册' }).click();
  await page.getByLabel('用户名').fill(username);
  await page.getByLabel('密码').fill(password);
  await page.getByLabel('昵称').fill(displayName);
  for (const name of ['用户协议', '隐私政策', '企业数据说明']) await page.getByLabel(`我已阅读并同意《${name}》`).check();
  await filled();
  await page.getByRole('button', { name: '注册并登录' }).click();
  await page.getByTestId('session-list').waitFor();
  await expectText(page.getByTestId('status-user'), displayName);
}
