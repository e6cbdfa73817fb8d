// Dispatch as riders and drivers meet it, in the browser against the real
// server with a six-second offer window: the quote before the request, the
// driver's countdown, the rider told that another driver is asked, a shared
// link that follows the car without sign-in, and the console's crowded map
// leaving names out and clustering cars that split as one zooms in.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, launchBrowser, openApp, closeClean, riderSignUp, driverSignUp, adminLogIn, clickMap, until,
  ADMIN_EMAIL, ADMIN_PASSWORD,
} from './harness.mjs';

const text = (page, sel) => page.locator(sel).innerText();
const tokenOf = (page) => page.evaluate(() => localStorage.getItem('cv_token'));

describe('offers, quotes and shared rides in the apps', () => {
  let server, browser, rider, driver, admin, adminToken, eve, trip;

  // A subscribed, online driver made through the API, standing at (lat, lon).
  async function apiDriver(name, email, lat, lon) {
    const reg = await server.api('/api/register', 'POST', { role: 'driver', name, email, password: 'password123', vehicle: 'Kia Niro', plate: 'EVE 42' });
    const me = await server.api('/api/me', 'GET', undefined, reg.body.token);
    await server.api('/api/admin/subscription', 'POST', { driver_id: me.body.id, active: true }, adminToken);
    await server.api('/api/driver/online', 'POST', { online: true }, reg.body.token);
    await server.api('/api/driver/position', 'POST', { lat, lon }, reg.body.token);
    return { token: reg.body.token, id: me.body.id };
  }

  before(async () => {
    server = await startServer({ simSpeed: 30, env: { CORVANTIS_OFFER_SECONDS: '6' } });
    browser = await launchBrowser();
    adminToken = (await server.api('/api/login', 'POST', { email: ADMIN_EMAIL, password: ADMIN_PASSWORD })).body.token;
    rider = await openApp(browser, server.url, '/rider');
    driver = await openApp(browser, server.url, '/driver');
    await riderSignUp(rider, { name: 'Rita Rider', email: 'rita@example.com' });
    await driverSignUp(driver, { name: 'Dan Driver', email: 'dan@example.com' });
  });

  after(async () => {
    try { if (rider) await closeClean([rider, driver, ...(admin ? [admin] : [])]); } finally {
      await browser?.close();
      await server?.stop();
    }
  });

  test('the rider sees the fare and the pickup time before requesting', async () => {
    const p = rider.page;
    await clickMap(p, 0.42, 0.35);
    assert.equal(await text(p, '#quote'), '');
    const asked = p.waitForRequest((r) => r.url().endsWith('/api/quote'));
    await clickMap(p, 0.6, 0.75);
    const body = (await asked).postDataJSON();
    const q = (await server.api('/api/quote', 'POST', body, await tokenOf(p))).body;
    const fare = '$' + (q.fare_cents / 100).toFixed(2);
    await until(async () => (await text(p, '#quote')).includes(fare), `the quote ${fare}`);
    assert.match(await text(p, '#quote'), /no driver is free right now\. Request the ride to confirm\.$/);
  });

  test('the driver counts down the offer; when it lapses the rider hears another driver is asked', async () => {
    const d = driver.page, p = rider.page;
    const dan = (await server.api('/api/me', 'GET', undefined, await tokenOf(d))).body;
    await server.api('/api/admin/subscription', 'POST', { driver_id: dan.id, active: true }, adminToken);
    await d.getByRole('button', { name: 'Go online' }).click();
    await until(async () => (await text(d, '#onPill')) === 'online', 'Dan online');
    eve = await apiDriver('Eve Example', 'eve@example.com', 39.1845, -77.1800); // farther from every point of the town's middle
    await server.api('/api/driver/autodrive', 'POST', { on: true }, eve.token);
    // With a driver free, the quote now says when one can be at the pickup.
    await clickMap(p, 0.62, 0.72);
    await until(async () => /a driver can be at the pickup in/.test(await text(p, '#quote')), 'a pickup time in the quote');
    await p.getByRole('button', { name: 'Request ride' }).click();
    await until(async () => (await text(p, '#tStatus')) === 'OFFERED', 'the trip offered');
    const first = await until(async () => /^(\d) s left to accept$/.exec(await text(d, '#offerClock')), 'the countdown');
    assert.ok(Number(first[1]) <= 6 && Number(first[1]) >= 1, first[0]);
    await until(async () => {
      const m = /^(\d) s left to accept$/.exec(await text(d, '#offerClock'));
      return m && Number(m[1]) < Number(first[1]);
    }, 'the countdown going down');
    // Dan lets it lapse: the offer goes to Eve, and the rider is told.
    await until(async () => /another driver is being asked/.test(await text(p, '#tOffer')), 'the rider told', 20000);
    await until(async () => !(await d.locator('#offerCard').isVisible()), 'the offer gone from Dan');
    // Eve takes it at once, within her own six seconds.
    trip = (await server.api('/api/trips/mine', 'GET', undefined, eve.token)).body.trips[0];
    assert.equal(trip.status, 'OFFERED');
    assert.equal((await server.api(`/api/trip/${trip.id}/accept`, 'POST', {}, eve.token)).status, 200);
  });

  test('a shared link shows the ride without sign-in, follows the car, and ends with the ride', async () => {
    const p = rider.page;
    await p.getByRole('button', { name: 'Share this ride' }).click();
    const url = await until(() => p.locator('#shareUrl').inputValue(), 'the link');
    assert.match(url, /\/share\/[A-Za-z0-9_-]{43}$/);
    const context = await browser.newContext({ viewport: { width: 900, height: 700 } }); // nobody signed in
    const page = await context.newPage();
    await page.goto(url);
    await until(async () => (await text(page, '#status')) === 'ACCEPTED', 'the shared status');
    assert.match(await text(page, '#info'), /Driver Eve Example · Kia Niro · plate EVE 42/);
    assert.match(await text(page, '#info'), /At the pickup in about/);
    // The view's middle is the car, wherever the simulation has moved it.
    const centreOnCar = async () => {
      const [centre, shared] = await Promise.all([page.evaluate(() => window.CVShareView.center),
        server.api('/api/share/' + url.split('/').pop())]);
      return Math.hypot(centre[0] - shared.body.car.lat, centre[1] - shared.body.car.lon) < 2e-4 && centre;
    };
    const before = await until(centreOnCar, 'the map on the car');
    await until(async () => { const c = await centreOnCar(); return c && (c[0] !== before[0] || c[1] !== before[1]); }, 'the map following the car');
    for (const step of ['arrived', 'start', 'complete']) await server.api(`/api/trip/${trip.id}/${step}`, 'POST', {}, eve.token);
    await until(async () => (await text(page, '#info')) === 'This ride has ended.', 'the ended ride');
    await context.close();
  });

  test('the console leaves overlapping names out and clusters cars, which split when zooming in', async () => {
    // Ten cars 10 m apart (under 2 px at the whole town, 20 px at the closest
    // zoom), and two named drivers 40 px apart, whose names would meet.
    const spots = Array.from({ length: 10 }, (_, i) => [39.1700, -77.2000 + i * 0.00012]);
    spots.push([39.1800, -77.1900], [39.1800, -77.1866]);
    for (let i = 0; i < spots.length; i++) await apiDriver(`Crowd Driver ${i}`, `crowd${i}@example.com`, ...spots[i]);
    admin = await openApp(browser, server.url, '/console');
    await adminLogIn(admin);
    const c = admin.page;
    const crowd = await until(async () => /^(\d+) cluster\(s\) of nearby cars .* (\d+) name\(s\) left out/.exec(await text(c, '#mapCrowd')), 'a crowded map');
    assert.ok(Number(crowd[1]) >= 1 && Number(crowd[2]) >= 1, crowd[0]);
    // The wheel over the ten, as far in as the map goes: they split into single cars.
    const b = (await server.api('/api/mapdata')).body.bounds;
    const box = await c.locator('#map').evaluate((cv) => { const r = cv.getBoundingClientRect(); return { x: r.left, y: r.top, w: cv.clientWidth, h: cv.clientHeight }; });
    const cos = Math.cos((b[0] + b[2]) / 2 * Math.PI / 180);
    const k = Math.min(box.w / ((b[3] - b[1]) * cos), box.h / (b[2] - b[0]));
    const [lat, lon] = [39.1700, -77.2000 + 4.5 * 0.00012];
    await c.mouse.move(box.x + box.w / 2 + (lon - (b[1] + b[3]) / 2) * cos * k, box.y + box.h / 2 - (lat - (b[0] + b[2]) / 2) * k);
    for (let i = 0; i < 40; i++) await c.mouse.wheel(0, -300);
    await until(async () => /^0 cluster/.test(await text(c, '#mapCrowd')), 'the clusters split');
  });
});
