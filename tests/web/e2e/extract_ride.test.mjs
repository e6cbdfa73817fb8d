// A ride and a food order on a real town: the OpenStreetMap extract that
// scripts/fetch_extract.sh provides, imported with corvantis-import and
// served through CORVANTIS_ROADS. The map draws the data set's attribution,
// taps land inside its box, the car drives its streets to the pickup, and
// food goes to the middle of its box (the town's fixed point lies outside).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  REPO, PLATFORM, startThreeApps, closeThreeApps, riderSignUp, driverSignUp, adminLogIn, clickMap, until,
} from './harness.mjs';

const text = (page, sel) => page.locator(sel).innerText();
const waitText = (page, sel, want, timeout) =>
  until(async () => { const t = await text(page, sel); return (want instanceof RegExp ? want.test(t) : t === want) && t; },
    `${sel} = ${want}`, timeout);
const inside = (b, lat, lon) => lat >= b[0] && lat <= b[2] && lon >= b[1] && lon <= b[3];

// The extract's path; a missing extract fails the file with the reason, as
// the tests need the network to Debian only the first time.
function fetchExtract() {
  try {
    return execFileSync('bash', [path.join(REPO, 'scripts/fetch_extract.sh')], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
  } catch (e) {
    throw new Error(`the OpenStreetMap extract could not be had (scripts/fetch_extract.sh needs Debian's archive once): ${e.stderr || e.message}`);
  }
}

describe('a ride and a food order on an imported OpenStreetMap town', () => {
  let dir, roads, apps, server, rider, driver, admin;

  before(async () => {
    const extract = fetchExtract();
    dir = mkdtempSync(path.join(tmpdir(), 'cv-extract-'));
    const out = path.join(dir, 'roads.json');
    execFileSync(path.join(PLATFORM, 'corvantis-import'), [extract, '-o', out, '--largest-component', '--name', 'Liechtenstein'],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    roads = JSON.parse(readFileSync(out, 'utf8'));
    // Fast cars: the streets from the new driver's place to the pickup are real ones.
    apps = await startThreeApps({ simSpeed: 2000, env: { CORVANTIS_ROADS: out } });
    ({ server, rider, driver, admin } = apps);
    // Records what the rider's map writes, from the next page load on.
    await rider.context.addInitScript(() => {
      window.__texts = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) { window.__texts.push(t); return fill.call(this, t, ...rest); };
    });
    await rider.page.reload();
  });

  after(async () => {
    try { await closeThreeApps(apps); } finally { if (dir) rmSync(dir, { recursive: true, force: true }); }
  });

  test('the server serves the imported data set, and its map draws the data set\'s attribution', async () => {
    const served = (await server.api('/api/mapdata')).body;
    assert.deepEqual(served.bounds, roads.bounds);
    assert.equal(served.nodes.length, roads.nodes.length);
    assert.match(roads.attribution, /OpenStreetMap contributors/);
    await riderSignUp(rider, { name: 'Lia Rider', email: 'lia@example.com' });
    await waitText(rider.page, '#history', 'No trips yet.');
    await until(() => rider.page.evaluate((w) => window.__texts.includes(w), roads.attribution), 'attribution drawn');
  });

  test('a subscribed driver comes online with simulated driving', async () => {
    const d = driver.page, c = admin.page;
    await driverSignUp(driver, { name: 'Dario Driver', email: 'dario@example.com' });
    await adminLogIn(admin);
    const row = c.locator('#drivers tr', { hasText: 'Dario Driver' });
    await row.getByRole('button', { name: 'Activate 30 days' }).click();
    await waitText(d, '#subPill', 'SUBSCRIBED ✓', 30000);
    await d.getByRole('button', { name: 'Go online' }).click();
    await waitText(d, '#onPill', 'online');
    await d.getByRole('button', { name: 'Simulated driving: OFF' }).click();
    await waitText(d, '#btnAuto', 'Simulated driving: ON');
  });

  test('the rider\'s taps land inside the box; the driver accepts, arrives by itself, starts and completes', async () => {
    const p = rider.page, d = driver.page;
    await clickMap(p, 0.48, 0.45);
    await clickMap(p, 0.55, 0.6);
    await waitText(p, '#dropState', 'Destination set ✓');
    const sent = p.waitForRequest((r) => new URL(r.url()).pathname === '/api/trips' && r.method() === 'POST');
    await p.getByRole('button', { name: 'Request ride' }).click();
    const { pickup, dropoff } = (await sent).postDataJSON();
    for (const pt of [pickup, dropoff]) assert.ok(inside(roads.bounds, pt.lat, pt.lon), `${pt.lat},${pt.lon} inside ${roads.bounds}`);
    await waitText(p, '#reqMsg', 'Request sent. Status: OFFERED', 30000);

    await d.locator('#offerCard').waitFor({ timeout: 30000 });
    await d.getByRole('button', { name: 'Accept ride' }).click();
    await waitText(d, '#tStatus', 'ARRIVED', 90000);
    await waitText(p, '#tStatus', 'ARRIVED', 30000);
    await d.getByRole('button', { name: 'Start trip' }).click();
    await waitText(p, '#tStatus', 'IN_TRIP', 30000);
    await d.getByRole('button', { name: 'Complete trip' }).click();
    const info = await waitText(d, '#tInfo', /Fare: \$\d+\.\d\d$/, 30000);
    const fare = info.match(/(\$\d+\.\d\d)$/)[1];
    await waitText(p, '#tStatus', 'COMPLETED', 30000);
    assert.match(await text(p, '#tInfo'), new RegExp(`\\nFare: \\${fare} · \\d+\\.\\d\\d km$`));
  });

  test('food ordered on this map goes to the middle of its box', async () => {
    const p = rider.page;
    const [s, w, n, e] = roads.bounds;
    assert.ok(!inside(roads.bounds, 39.175, -77.195), 'the town\'s fixed delivery point lies outside');
    await p.locator('.tabs button', { hasText: '🍔 Food delivery' }).click();
    const first = p.locator('#rests > .item').first();
    await first.waitFor({ timeout: 30000 });
    await waitText(p, '#foodOrders', 'No food orders yet.'); // loaded after the restaurants
    await first.locator('.row').first().getByRole('button', { name: 'Add' }).click();
    const sent = p.waitForRequest((r) => new URL(r.url()).pathname === '/api/food/orders' && r.method() === 'POST');
    const listed = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/food/orders/mine' && r.request().method() === 'GET');
    await first.locator('button[data-place]').click();
    const body = (await sent).postDataJSON();
    assert.deepEqual([body.lat, body.lon], [(s + n) / 2, (w + e) / 2]);
    const [stored] = (await (await listed).json()).orders;
    assert.deepEqual([stored.d_lat, stored.d_lon], [body.lat, body.lon]);
  });
});
