// Markup, quotes and apostrophes in names, vehicle, plate, labels, messages
// and notes are shown as text in every app, and none of it runs.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startThreeApps, closeThreeApps, riderSignUp, driverSignUp, adminLogIn, until,
} from './harness.mjs';

const hostile = (who) => `<img src=x onerror="window.__pwned='${who}'">O'Hara "${who}"`;
const RIDER = hostile('rider');
const DRIVER = hostile('driver');
const VEHICLE = `<b onmouseover=alert(1)>Car</b>'s "ride"`;
const PLATE = `<script>window.__pwned='plate'</script>`;
const LABEL = `<svg onload="window.__pwned='label'">Mom's "house"`;
const NOTE = `<iframe src="javascript:window.top.__pwned='note'"></iframe>It's "urgent"`;
const MESSAGE = `<img src=x onerror="window.__pwned='msg'">Don't "panic" & <b>relax</b>`;

const text = (page, sel) => page.locator(sel).innerText();
const waitIncludes = (page, sel, want) =>
  until(async () => (await text(page, sel)).includes(want), `${sel} shows ${want}`);

describe('hostile input is shown as text and never runs', () => {
  let server, browser, rider, driver, admin;

  let apps;
  before(async () => {
    apps = await startThreeApps();
    ({ server, browser, rider, driver, admin } = apps);
  });

  after(async () => { await closeThreeApps(apps); });

  test('every app shows the texts literally and creates no element from them', async () => {
    await riderSignUp(rider, { name: RIDER, email: `o'hara"<x>@example.com` });
    await driverSignUp(driver, { name: DRIVER, email: 'd@example.com', vehicle: VEHICLE, plate: PLATE });
    await adminLogIn(admin);
    const p = rider.page, d = driver.page, c = admin.page;
    assert.equal(await text(p, '#who'), `${RIDER} (rider)`);
    assert.equal(await text(d, '#who'), `${DRIVER} (driver)`);

    // Activate the driver, go online, and let a trip with hostile labels be offered.
    await c.locator('#drivers tr', { hasText: DRIVER }).getByRole('button', { name: 'Activate 30 days' }).click();
    await until(async () => (await text(d, '#subPill')) === 'SUBSCRIBED ✓', 'subscribed');
    await d.getByRole('button', { name: 'Go online' }).click();
    await until(async () => (await text(d, '#onPill')) === 'online', 'online');

    const token = await p.evaluate(() => localStorage.getItem('cv_token'));
    const trip = await server.api('/api/trips', 'POST',
      { pickup: { lat: 39.17, lon: -77.2, label: LABEL }, dropoff: { lat: 39.18, lon: -77.19, label: LABEL } }, token);
    assert.equal(trip.status, 201);
    assert.equal((await server.api('/api/safety/sos', 'POST', { trip_id: trip.body.id, note: NOTE }, token)).status, 201);

    await p.locator('.tabs button', { hasText: 'Transportation' }).click(); // reloads the history, which follows the open trip
    await waitIncludes(p, '#history', `${LABEL} → ${LABEL}`);
    await waitIncludes(p, '#tInfo', `From ${LABEL} to ${LABEL}.`);
    await waitIncludes(p, '#tInfo', `Driver: ${DRIVER} · ${VEHICLE} · plate ${PLATE}`);
    await d.getByRole('button', { name: 'Accept ride' }).click();
    await waitIncludes(d, '#tInfo', `· rider ${RIDER}`);

    await waitIncludes(c, '#drivers', `${DRIVER}\n`);
    assert.ok((await text(c, '#drivers')).includes(`${VEHICLE} · ${PLATE}`));
    await waitIncludes(c, '#trips', RIDER);
    assert.ok((await text(c, '#users')).includes(`${RIDER} · rider · o'hara"<x>@example.com`));
    await waitIncludes(c, '#safety', `· ${NOTE}`);

    // Messages both ways, through the People panel.
    await p.locator('.tabs button', { hasText: 'Communication' }).click();
    const frame = p.locator('#frames .frame').first();
    await frame.waitFor();
    assert.equal(await frame.locator('small').innerText(), `${DRIVER}\ndriver`);
    assert.equal(await frame.locator('.ava').innerText(), '<S');
    await frame.click();
    assert.equal(await text(p, '#threadName'), DRIVER.replace(/'/g, ''));
    await p.fill('#msgText', MESSAGE);
    await p.getByRole('button', { name: 'Send' }).click();
    await waitIncludes(p, '#thread', MESSAGE);
    await d.locator('.tabs button', { hasText: 'Communication' }).click();
    await d.locator('#frames .frame').first().click();
    await waitIncludes(d, '#thread', MESSAGE);

    for (const [name, app] of [['rider', rider], ['driver', driver], ['console', admin]]) {
      const found = await app.page.evaluate(() => ({
        pwned: window.__pwned ?? null,
        injected: document.querySelectorAll('main img, main svg, main iframe, main script, #tInfo b b, .msg b').length,
      }));
      assert.deepEqual(found, { pwned: null, injected: 0 }, name);
    }
  });
});
