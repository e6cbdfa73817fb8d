// Food delivery from order to doorstep, the market, messages with their
// refresh, and the demonstration flights, driven through the apps.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, launchBrowser, openApp, closeClean, axeViolations,
  riderSignUp, driverSignUp, adminLogIn, until,
} from './harness.mjs';

const text = (page, sel) => page.locator(sel).innerText();
const waitText = (page, sel, want, timeout) =>
  until(async () => { const t = await text(page, sel); return (want instanceof RegExp ? want.test(t) : t === want) && t; },
    `${sel} = ${want}`, timeout);
const tab = (page, name) => page.locator('.tabs button', { hasText: name }).click();

describe('food, market, messages and flights', () => {
  let server, browser, rider, driver, admin;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    rider = await openApp(browser, server.url, '/');
    driver = await openApp(browser, server.url, '/driver');
    admin = await openApp(browser, server.url, '/console');
    await riderSignUp(rider, { name: 'Rosa Rider', email: 'rosa@example.com' });
    await driverSignUp(driver, { name: 'Carl Courier', email: 'carl@example.com' });
    await adminLogIn(admin);
  });

  after(async () => {
    try { if (rider) await closeClean([rider, driver, admin]); } finally {
      await browser?.close();
      await server?.stop();
    }
  });

  test('food: rider orders, the console accepts and readies, the driver delivers, earnings count it', async () => {
    const p = rider.page, d = driver.page, c = admin.page;
    await tab(p, '🍔 Food delivery');
    assert.equal(await p.locator('.tabs button.on').innerText(), '🍔 Food delivery');
    assert.ok(await p.locator('#tab-food').isVisible());
    assert.equal(await p.locator('#tab-rides').isVisible(), false);
    const first = p.locator('#rests > .item').first();
    await first.waitFor();
    await waitText(p, '#foodOrders', 'No food orders yet.'); // loaded after the restaurants
    const restName = await first.locator('b').first().innerText();
    const placeBtn = first.getByRole('button', { name: `Place order from ${restName}` });

    await placeBtn.click();
    await until(() => rider.dialogs.length === 1, 'empty cart alert');
    assert.equal(rider.dialogs[0], 'Add at least one item first.');

    const rows = first.locator('.row');
    const itemLine = async (i) => (await rows.nth(i).locator('span').innerText());
    const [name0, price0] = (await itemLine(0)).split(' — ');
    const [, price1] = (await itemLine(1)).split(' — ');
    assert.ok(name0 && /^\$\d+\.\d\d$/.test(price0), await itemLine(0));
    await rows.nth(0).getByRole('button', { name: 'Add' }).click();
    await rows.nth(0).getByRole('button', { name: 'Add' }).click();
    await rows.nth(1).getByRole('button', { name: 'Add' }).click();
    assert.equal(await first.locator('[id^="cart-"]').innerText(), 'In cart: 3 item(s)');
    const cents = (s) => Math.round(parseFloat(s.slice(1)) * 100);
    const total = '$' + ((2 * cents(price0) + cents(price1)) / 100).toFixed(2);

    await placeBtn.click();
    await waitText(p, '#foodOrders', `Order #1 · PLACED · ${total}`);
    assert.equal(await first.locator('[id^="cart-"]').innerText(), '');

    const order = c.locator('#foodAdmin .item').first();
    await waitText(c, '#foodAdmin', `Order #1 · PLACED · ${total} Restaurant: Accept`);
    await order.getByRole('button', { name: 'Restaurant: Accept' }).click();
    await waitText(c, '#foodAdmin', `Order #1 · ACCEPTED · ${total} Restaurant: Mark ready`);
    await order.getByRole('button', { name: 'Restaurant: Mark ready' }).click();
    await waitText(c, '#foodAdmin', `Order #1 · READY · ${total}`);

    await tab(d, '🍔 Deliveries');
    await waitText(d, '#deliv', `Order #1 · READY · ${total} Claim delivery`);
    await d.getByRole('button', { name: 'Claim delivery' }).click();
    await waitText(d, '#deliv', `Order #1 · READY · ${total} Picked up`);
    await waitText(c, '#foodAdmin', `Order #1 · READY · ${total} · courier #3`);
    await d.getByRole('button', { name: 'Picked up' }).click();
    await waitText(d, '#deliv', `Order #1 · WITH_COURIER · ${total} Delivered`);
    await d.getByRole('button', { name: 'Delivered' }).click();
    await waitText(d, '#deliv', `Order #1 · DELIVERED · ${total}`);
    await tab(d, '💰 Earnings');
    await waitText(d, '#earn', /^Trips completed: 0 · fares earned: \$0\.00\nFood deliveries completed: 1\n/);
    await waitText(c, '#foodAdmin', `Order #1 · DELIVERED · ${total} · courier #3`);
    await tab(p, '🍔 Food delivery');
    await waitText(p, '#foodOrders', `Order #1 · DELIVERED · ${total}`);
  });

  test('market: listings show and an order appears in the rider list', async () => {
    const p = rider.page;
    await tab(p, '🛍️ Market / Business');
    await waitText(p, '#mktOrders', 'No market orders yet.');
    const basket = p.locator('#listings .item', { hasText: 'Handwoven basket' });
    assert.equal(await basket.innerText(), 'Handwoven basket — $35.00\nMarket Square Crafts · Made locally, market stall 12.\nOrder');
    await basket.getByRole('button', { name: 'Order' }).click();
    await waitText(p, '#mktOrders', 'Order #1 · $35.00 · PLACED');
  });

  test('messages: contacts with initials, a conversation that refreshes every two seconds', async () => {
    const p = rider.page, d = driver.page;
    await tab(p, '💬 Communication');
    const carl = p.locator('#frames .frame', { hasText: 'Carl Courier' });
    await carl.waitFor();
    assert.equal(await carl.getAttribute('class'), 'frame drv');
    assert.equal(await carl.locator('.ava').innerText(), 'CC');
    assert.equal(await carl.locator('small').innerText(), 'Carl Courier\ndriver');
    assert.equal(await p.locator('#threadCard').isVisible(), false);
    await carl.click();
    assert.equal(await text(p, '#threadName'), 'Carl Courier');
    await p.fill('#msgText', '   ');
    await p.getByRole('button', { name: 'Send' }).click();
    await p.fill('#msgText', '  Hello Carl, where is my food?  ');
    await p.getByRole('button', { name: 'Send' }).click();
    await waitText(p, '#thread', 'Hello Carl, where is my food?');
    assert.equal(await p.locator('#thread .msg').getAttribute('class'), 'msg me');
    assert.equal(await p.inputValue('#msgText'), '');

    await tab(d, '💬 Communication');
    const rosa = d.locator('#frames .frame', { hasText: 'Rosa Rider' });
    assert.equal(await rosa.getAttribute('class'), 'frame');
    await rosa.click();
    await waitText(d, '#thread', 'Hello Carl, where is my food?');
    assert.equal(await d.locator('#thread .msg').getAttribute('class'), 'msg');
    await d.fill('#msgText', 'Two minutes away.');
    await d.getByRole('button', { name: 'Send' }).click();

    // The rider does nothing: the open conversation refreshes by itself.
    await waitText(p, '#thread', 'Hello Carl, where is my food?\nTwo minutes away.', 6000);
    assert.deepEqual(await p.locator('#thread .msg').evaluateAll((els) => els.map((e) => e.className)), ['msg me', 'msg']);
    assert.deepEqual(await axeViolations(p), [], 'axe: rider communication tab');
    assert.deepEqual(await axeViolations(d), [], 'axe: driver communication tab');
  });

  test('flights: airport search from two characters, demonstration results and a booking', async () => {
    const p = rider.page;
    await tab(p, '✈️ Airlines');
    await waitText(p, '#myFlights', 'No bookings yet.');
    await p.getByRole('button', { name: 'Search flights' }).click();
    assert.equal(await text(p, '#flightResults'), 'Pick a From and a To airport from the search lists.');

    const searches = [];
    p.on('request', (r) => { if (r.url().includes('/api/airports')) searches.push(new URL(r.url()).search); });
    await p.locator('#airFromQ').pressSequentially('d');
    assert.equal(await text(p, '#airFromList'), '');
    await p.locator('#airFromQ').pressSequentially('u');
    await until(async () => (await p.locator('#airFromList .item').count()) > 1, 'results for du');
    assert.deepEqual(searches, ['?q=du'], 'one character sent nothing; requests leave in order');
    // One more change after the first answer, so that no older answer can arrive last.
    await p.fill('#airFromQ', 'dulles');
    const dulles = p.locator('#airFromList .item', { hasText: 'IAD' });
    await until(async () => (await p.locator('#airFromList .item').count()) === 1, 'one result for dulles');
    assert.equal(await dulles.innerText(), 'IAD — Dulles, US Washington Dulles International Airport');
    await dulles.click();
    assert.equal(await text(p, '#airFromList'), 'Selected: IAD');

    await p.fill('#airToQ', 'lax');
    const lax = p.locator('#airToList .item', { hasText: 'LAX' });
    await lax.waitFor();
    await lax.click();
    assert.equal(await text(p, '#airToList'), 'Selected: LAX');

    await p.getByRole('button', { name: 'Search flights' }).click();
    await p.locator('#flightResults .item').nth(3).waitFor();
    const lines = (await p.locator('#flightResults .item').allInnerTexts()).map((s) => s.trim());
    assert.equal(await p.locator('#flightResults .demo').innerText(), 'DEMO results — not real flights, no seats exist.');
    assert.deepEqual(lines, [
      'JetBlue Airways (B6) · IAD → LAX · 12:46 → 17:14 · 268 min · $466.08 Book (demo)',
      'Finnair (AY) · IAD → LAX · 07:38 → 09:05 · 87 min · $125.27 Book (demo)',
      'GOL Linhas Aereas (G3) · IAD → LAX · 16:29 → 19:55 · 206 min · $204.46 Book (demo)',
      'Garuda Indonesia (GA) · IAD → LAX · 11:20 → 16:45 · 325 min · $283.65 Book (demo)',
    ]);
    await p.locator('#flightResults .item').nth(1).getByRole('button', { name: 'Book (demo)' }).click();
    await waitText(p, '#myFlights', 'DEMO-AY4927-IAD-LAX-2026-11-20 DEMO BOOKING');

    await p.fill('#airDate', '2026-11-25');
    await p.getByRole('button', { name: 'Search flights' }).click();
    await waitText(p, '#flightResults', /Ethiopian Airlines \(ET\) · IAD → LAX · 18:59 → 00:57 · 358 min/);
    assert.deepEqual(await axeViolations(p), [], 'axe: rider airlines tab');
  });
});
