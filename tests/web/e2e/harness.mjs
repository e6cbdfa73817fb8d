// Browser test harness: runs the real platform server on a free port with a
// fresh database, drives Debian's chromium through playwright-core, and
// records every console error, page error and failed request of each app.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);
export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const PLATFORM = path.resolve(REPO, process.env.CORVANTIS_PLATFORM || 'build/release/platform');
export const SHOTS = path.join(REPO, 'build', 'screenshots');
export const ADMIN_EMAIL = 'admin@corvantis.local';
export const ADMIN_PASSWORD = 'ResetNow!7381';
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts corvantis-server and waits until /api/health answers; `env` adds
// settings (for example CORVANTIS_ROADS) to its environment.
// A port found free may be taken by another suite's server before ours
// listens on it (the test command runs the suites at once): then the server
// ends saying so, and another port is tried.
export async function startServer(options = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startServerOnce(options);
    } catch (e) {
      if (attempt === 3 || !/listen/.test(e.message)) throw e;
    }
  }
}

async function startServerOnce({ simSpeed = 400, env: extra = {} } = {}) {
  const bin = path.join(PLATFORM, 'corvantis-server');
  if (!existsSync(bin)) throw new Error(`no server binary at ${bin} (set CORVANTIS_PLATFORM)`);
  const dir = mkdtempSync(path.join(tmpdir(), 'cv-web-'));
  const port = await freePort();
  const env = { ...process.env, CORVANTIS_DB: path.join(dir, 'x.db'), CORVANTIS_PORT: String(port), CORVANTIS_SIM_SPEED: String(simSpeed), ...extra };
  delete env.CORVANTIS_ADMIN_EMAIL;
  delete env.CORVANTIS_ADMIN_PASSWORD;
  const proc = spawn(bin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let stdout = '';
  let listening = false;
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.on('data', (d) => {
    if (listening) return;
    stdout += d;
    listening = stdout.includes('listening on :');
  });
  // 'close' comes after the last output: the reason of an early end is read whole.
  const closed = new Promise((r) => proc.once('close', r));
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    if (proc.exitCode !== null || proc.signalCode !== null) {
      await closed;
      rmSync(dir, { recursive: true, force: true });
      throw new Error(`server exited with ${proc.exitCode ?? proc.signalCode}: ${stderr}`);
    }
    // Only after its start-up line is the port this server's own: before,
    // an answer could come from another suite's server on the same port.
    if (!listening) {
      if (i > 300) { proc.kill(); throw new Error('server did not start listening'); }
      await sleep(100);
      continue;
    }
    try {
      const r = await fetch(url + '/api/health');
      if (r.ok) break;
    } catch { /* not listening yet */ }
    if (i > 300) { proc.kill(); throw new Error('server did not answer /api/health'); }
    await sleep(100);
  }
  return {
    url,
    // Direct API access, for arranging data that the apps cannot create.
    async api(p, method = 'GET', body, token) {
      const headers = {};
      if (token) headers.Authorization = 'Bearer ' + token;
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const r = await fetch(url + p, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
      return { status: r.status, body: await r.json().catch(() => ({})) };
    },
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// One app in a browser context of its own (its own token slot). `problems`
// lists console errors, page errors, failed requests and error answers that
// the test did not announce with `expectError(pathPart, status)`.
export async function openApp(browser, base, route) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
  const seen = [];
  const expected = [];
  const dialogs = [];
  let watching = true;
  const errorAnswerText = /^Failed to load resource: the server responded with a status of (\d+)/;
  // Opens a page of this context (they share the token slot) and watches it.
  async function open(where) {
    const page = await context.newPage();
    page.on('console', (m) => {
      if (!watching || m.type() !== 'error') return;
      if (errorAnswerText.test(m.text())) return; // reported through the response below
      seen.push(`console: ${m.text()}`);
    });
    page.on('pageerror', (e) => { if (watching) seen.push(`page error: ${e.message}`); });
    page.on('requestfailed', (r) => {
      const why = r.failure()?.errorText;
      // net::ERR_ABORTED is the browser cancelling a poll in flight when the
      // page navigates or reloads; a server fault shows as another error.
      if (watching && why !== 'net::ERR_ABORTED') seen.push(`request failed: ${r.url()} ${why}`);
    });
    page.on('response', (r) => {
      if (!watching || r.status() < 400) return;
      const u = new URL(r.url());
      const i = expected.findIndex((e) => u.pathname.includes(e.path) && e.status === r.status());
      if (i >= 0) { if (!expected[i].repeat) expected.splice(i, 1); }
      else seen.push(`error answer: ${r.status()} ${u.pathname}`);
    });
    page.on('dialog', async (d) => { dialogs.push(d.message()); await d.accept(); });
    await page.goto(base + where);
    return page;
  }
  const page = await open(route);
  return {
    page,
    context,
    dialogs,
    open,
    // An error answer that the test causes on purpose; `repeat` allows any number.
    expectError(p, status, repeat = false) { expected.push({ path: p, status, repeat }); },
    problems: () => seen.slice(),
    async close() {
      watching = false;
      await context.close();
    },
  };
}

// A fresh server, a browser, and the rider, driver and console apps, each in a
// context of its own. close() asserts that no app logged a problem, then stops
// everything.
export async function startThreeApps(serverOptions = {}) {
  const server = await startServer(serverOptions);
  const browser = await launchBrowser();
  const rider = await openApp(browser, server.url, '/rider');
  const driver = await openApp(browser, server.url, '/driver');
  const admin = await openApp(browser, server.url, '/console');
  return { server, browser, rider, driver, admin };
}

export async function closeThreeApps(set) {
  try { if (set?.rider) await closeClean([set.rider, set.driver, set.admin]); } finally {
    await set?.browser?.close();
    await set?.server?.stop();
  }
}

// Closes the apps after asserting that none of them logged a problem.
export async function closeClean(apps) {
  const report = apps.flatMap((a) => a.problems().map((p) => `${a.page.url()}: ${p}`));
  for (const a of apps) await a.close();
  assert.deepEqual(report, [], 'no console errors or failed requests');
}

// Runs axe-core in the page and gives the critical and serious violations.
export async function axeViolations(page) {
  await page.evaluate(AXE_SOURCE);
  const res = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return res.violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

export async function screenshot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: true });
}

// Sign-up helpers that go through the login cards.
export async function riderSignUp(app, { name, email, password = 'password123' }) {
  const p = app.page;
  await p.fill('#aName', name);
  await p.fill('#aEmail', email);
  await p.fill('#aPass', password);
  await p.getByRole('button', { name: 'Create rider account' }).click();
  await p.locator('#app').waitFor();
}

export async function driverSignUp(app, { name, email, password = 'password123', vehicle = 'Toyota Camry 2021', plate = 'MD 1AB2345' }) {
  const p = app.page;
  await p.fill('#aName', name);
  await p.fill('#aEmail', email);
  await p.fill('#aPass', password);
  await p.fill('#aVeh', vehicle);
  await p.fill('#aPlate', plate);
  await p.getByRole('button', { name: 'Create driver account' }).click();
  await p.locator('#app').waitFor();
}

export async function adminLogIn(app) {
  const p = app.page;
  await p.fill('#aEmail', ADMIN_EMAIL);
  await p.fill('#aPass', ADMIN_PASSWORD);
  await p.getByRole('button', { name: 'Log in to dispatch' }).click();
  await p.locator('#app').waitFor();
}

// Clicks the canvas at a fraction of its size.
export async function clickMap(page, fx, fy) {
  const box = await page.locator('#map').boundingBox();
  await page.mouse.click(box.x + box.width * fx, box.y + box.height * fy);
}

// Waits until fn() yields a truthy value, polling; gives that value.
export async function until(fn, what, timeout = 15000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try { last = await fn(); if (last) return last; } catch (e) { last = e; }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}
