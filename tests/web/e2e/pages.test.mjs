// What the pages share: a failed request is shown in the notice line (and a
// poll's notice goes once the poll works again), and long account names
// never make a phone-sized page scroll sideways.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openApp, closeClean, riderSignUp, driverSignUp, adminLogIn, until } from './harness.mjs';

const LONG = 'MaximilianusBartholomaeusFeatherstonehaughCholmondeley'; // no place to break a line
const notice = (page) => page.locator('#notice');

describe('failed requests are shown and long names fit a phone', () => {
  let server, browser, rider, driver, admin;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    [rider, driver, admin] = await Promise.all(['/rider', '/driver', '/console'].map((r) => openApp(browser, server.url, r)));
    await riderSignUp(rider, { name: `${LONG} Rider`, email: `${LONG.toLowerCase()}.rider@example.com` });
    await driverSignUp(driver, { name: `${LONG} Driver`, email: `${LONG.toLowerCase()}.driver@example.com`, vehicle: LONG, plate: LONG });
    await adminLogIn(admin);
  });

  after(async () => {
    try { if (admin) await closeClean([rider, driver, admin]); } finally {
      await browser?.close();
      await server?.stop();
    }
  });

  test('a failed action names what failed with the code and detail, or the browser\'s message', async () => {
    const cases = [
      [rider, 'the market order', '/api/market/orders', { status: 503, body: '{"error": "STORE_BUSY"}' },
        async (p) => { await p.locator('.tabs button', { hasText: 'Market' }).click(); await p.getByRole('button', { name: 'Order' }).first().click(); },
        'Ordering failed: STORE_BUSY'],
      [driver, 'the autodrive switch', '/api/driver/autodrive', { status: 409, body: '{"error": "NOT_ONLINE", "detail": "Go online first."}' },
        (p) => p.getByRole('button', { name: 'Simulated driving: OFF' }).click(),
        'Switching simulated driving failed: NOT_ONLINE — Go online first.'],
      [admin, 'the subscription button', '/api/admin/subscription', { status: 500, body: 'not json' },
        (p) => p.locator('#drivers tr', { hasText: LONG }).getByRole('button', { name: 'Activate 30 days' }).click(),
        'Changing the subscription failed: HTTP 500'],
      [rider, 'a message that never reaches the server', '/api/messages', 'abort',
        async (p) => {
          await p.locator('.tabs button', { hasText: 'Communication' }).click();
          await p.locator('#frames .frame').first().click();
          await p.fill('#msgText', 'hello');
          await p.getByRole('button', { name: 'Send' }).click();
        },
        /^Sending the message failed: .+/],
    ];
    for (const [app, what, path, answer, act, want] of cases) {
      const p = app.page;
      await p.route((u) => u.pathname === path, (route) => (answer === 'abort' ? route.abort('aborted')
        : route.fulfill({ status: answer.status, contentType: 'application/json', body: answer.body })));
      if (answer !== 'abort') app.expectError(path, answer.status);
      await act(p);
      const shown = await until(async () => (await notice(p).isVisible()) && notice(p).locator('p').innerText(), what);
      assert.ok(want instanceof RegExp ? want.test(shown) : shown === want, `${what}: ${shown}`);
      assert.equal(await notice(p).locator('p').getAttribute('class'), 'err');
      await p.unroute((u) => u.pathname === path);
      await notice(p).getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await notice(p).isVisible(), false);
    }
  });

  test('a failing poll shows its notice until a poll works again', async () => {
    const p = rider.page;
    rider.expectError('/api/positions', 502, true);
    const path = (u) => u.pathname === '/api/positions';
    await p.route(path, (route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<h1>Bad gateway</h1>' }));
    await until(async () => (await notice(p).isVisible()) && (await notice(p).innerText()).startsWith('Live updates failed: HTTP 502'), 'poll notice');
    await p.unroute(path);
    await notice(p).waitFor({ state: 'hidden' });
  });

  test('at 390 px wide no page scrolls sideways, whatever the names', async () => {
    await until(async () => (await admin.page.locator('#drivers').innerText()).includes(LONG), 'driver row in the console');
    for (const [name, app] of [['rider', rider], ['driver', driver], ['console', admin]]) {
      await app.page.setViewportSize({ width: 390, height: 844 });
      const [scroll, client] = await app.page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(scroll <= client, `${name}: content ${scroll} px wide in a ${client} px window`);
      const who = app.page.locator('#who');
      const fits = await who.evaluate((e) => e.getBoundingClientRect().right <= document.documentElement.clientWidth);
      assert.ok(fits, `${name}: the header's name stays inside the window`);
    }
  });
});
