// What every browser flow shares: a fresh Chromium profile, the page's error and content-policy
// watchers, screenshots into the artifacts folder, and signing up a new user through the page.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { Steps } from './steps.mjs';

export const TIMEOUT = 15000;
export const PASSWORD = 'kivo-e2e-password-1';
export const WIDE = { width: 1280, height: 800 };
export const NARROW = { width: 960, height: 650 }; // the desktop window's minimum size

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

// A flow's browser at the wide size with its steps: `shots` takes one screenshot at each size (the page is
// back at the wide size afterwards) and a failed `step` leaves a screenshot of what the page showed.
// Screenshot names start with `prefix`.
export async function openFlow({ artifacts, prefix }) {
  const browser = await openBrowser({ artifacts, viewport: WIDE });
  const { page } = browser;
  const steps = new Steps();
  const shots = async (name) => {
    await page.screenshot({ path: join(artifacts, `${prefix}-${name}-1280.png`) });
    await page.setViewportSize(NARROW);
    await page.screenshot({ path: join(artifacts, `${prefix}-${name}-960.png`) });
    await page.setViewportSize(WIDE);
  };
  let failures = 0;
  const step = (name, needs, body) =>
    steps.run(name, needs, async () => {
      try {
        return await body();
      } catch (error) {
        failures += 1;
        await page.screenshot({ path: join(artifacts, `${prefix}-failed-${failures}.png`) }).catch(() => {});
        throw error;
      }
    });
  return { ...browser, steps, shots, step };
}

// Opens the page at the sign-in form: the program keeps the sign-in of the flow before, so that user signs
// out first.
export async function openSignedOut(page) {
  await page.goto(process.env.KIVO_URL);
  const signUp = page.getByRole('tab', { name: '注册' });
  await signUp.or(page.getByTestId('session-list')).first().waitFor();
  if (!(await signUp.isVisible())) {
    await page.getByRole('button', { name: '退出登录' }).click();
    await signUp.waitFor();
  }
}

// Points the model center's custom service (the model center is open) at the scripted provider.
export async function fillModel(page) {
  await page.locator('[data-provider="custom"]').click();
  await page.getByLabel('API 地址').fill(process.env.PROVIDER_URL);
  await page.getByLabel('模型 ID').fill('kivo-fake-small');
  await page.getByLabel('API 密钥').fill(process.env.PROVIDER_KEY);
}

// fillModel, then saves it.
export async function saveModel(page) {
  await fillModel(page);
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await expectText(page.locator('.form-ok'), '已保存');
}
