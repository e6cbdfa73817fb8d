// Sign-in behaviour: refused logins and registrations, the role tests of the
// driver app and the console, and the one token slot that the apps of a
// browser share.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openApp, closeClean, riderSignUp, driverSignUp, until } from './harness.mjs';

const text = (page, sel) => page.locator(sel).innerText();
const slot = (page) => page.evaluate(() => localStorage.getItem('cv_token'));

describe('sign-in and the shared token slot', () => {
  let server, browser;
  const apps = [];
  const open = async (route) => { const a = await openApp(browser, server.url, route); apps.push(a); return a; };

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });

  after(async () => {
    try { await closeClean(apps); } finally {
      await browser?.close();
      await server?.stop();
    }
  });

  test('refused logins and registrations show the code and keep the form', async () => {
    const rider = await open('/rider');
    const p = rider.page;
    await riderSignUp(rider, { name: 'Taken', email: 'taken@example.com' });
    const fresh = await open('/rider');
    const f = fresh.page;
    const cases = [
      ['Log in', 'taken@example.com', 'wrong-password', '/api/login', 401, 'BAD_CREDENTIALS'],
      ['Create rider account', 'short@example.com', 'short', '/api/register', 400, 'EMAIL_AND_PASSWORD_8_PLUS_REQUIRED'],
      ['Create rider account', 'taken@example.com', 'password123', '/api/register', 409, 'EMAIL_TAKEN'],
    ];
    for (const [button, email, password, route, status, code] of cases) {
      fresh.expectError(route, status);
      await f.fill('#aName', 'Someone');
      await f.fill('#aEmail', email);
      await f.fill('#aPass', password);
      await f.getByRole('button', { name: button, exact: true }).click();
      await until(async () => (await text(f, '#authMsg')) === code, code);
      assert.equal(await f.getAttribute('#authMsg p', 'class'), 'err');
      assert.equal(await f.inputValue('#aEmail'), email);
      assert.ok(await f.locator('#authCard').isVisible());
    }
    assert.equal(await slot(f), null);
    assert.ok(await p.locator('#app').isVisible());
  });

  test('a rider token opens the rider app but is cleared by the driver app and refused by the console', async () => {
    const rider = await open('/rider');
    const p = rider.page;
    await riderSignUp(rider, { name: 'Sam Session', email: 'sam@example.com' });
    assert.ok(await slot(p));

    // A reload with the stored token enters the app again.
    await p.reload();
    await p.locator('#app').waitFor();
    assert.equal(await text(p, '#who'), 'Sam Session (rider)');

    // The driver app of the same browser finds a rider's token: it clears it.
    rider.expectError('/api/', 401, true); // the open rider app is signed out from here on
    const d = await rider.open('/driver');
    await until(async () => (await slot(d)) === null, 'slot cleared');
    assert.ok(await d.locator('#authCard').isVisible());
    assert.equal(await d.locator('#app').isVisible(), false);
    assert.equal(await text(d, '#who'), '');
    assert.ok(await p.locator('#app').isVisible(), 'the rider app keeps its screen');

    const c = await rider.open('/console');
    await c.fill('#aEmail', 'sam@example.com');
    await c.fill('#aPass', 'password123');
    await c.getByRole('button', { name: 'Log in to dispatch' }).click();
    await until(async () => (await text(c, '#authMsg')) === 'That account is not an administrator.', 'refusal');
    assert.equal(await slot(c), null);
    assert.ok(await c.locator('#authCard').isVisible());
  });

  test('a driver token opens the rider app as that driver', async () => {
    const driver = await open('/driver');
    await driverSignUp(driver, { name: 'Dora Driver', email: 'dora@example.com' });
    const p = await driver.open('/rider');
    await p.locator('#app').waitFor();
    assert.equal(await text(p, '#who'), 'Dora Driver (rider)');
  });
});
