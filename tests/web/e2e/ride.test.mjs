// The whole ride across the three apps, each in a browser context of its
// own: subscription gate, offer, autodrive to the pickup, trip, fare,
// ratings both ways, the console's views and SOS from both sides.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startThreeApps, closeThreeApps, axeViolations, screenshot,
  riderSignUp, driverSignUp, adminLogIn, clickMap, until,
} from './harness.mjs';

const text = (page, sel) => page.locator(sel).innerText();
const visible = (page, sel) => page.locator(sel).isVisible();
const waitText = (page, sel, want, timeout) =>
  until(async () => { const t = await text(page, sel); return (want instanceof RegExp ? want.test(t) : t === want) && t; },
    `${sel} = ${want}`, timeout);

describe('a whole ride across rider, driver and console', () => {
  let server, browser, rider, driver, admin;
  let fare;

  let apps;
  before(async () => {
    apps = await startThreeApps({ simSpeed: 400 });
    ({ server, browser, rider, driver, admin } = apps);
  });

  after(async () => { await closeThreeApps(apps); });

  test('rider signs up and sets pickup and destination on the map', async () => {
    const p = rider.page;
    assert.equal(await p.title(), 'Corvantis — Rider');
    await riderSignUp(rider, { name: 'Rita Rider', email: 'rita@example.com' });
    assert.equal(await text(p, '#who'), 'Rita Rider (rider)');
    await waitText(p, '#history', 'No trips yet.'); // the lists load after the app is entered

    await p.getByRole('button', { name: 'Request ride' }).click();
    assert.equal(await text(p, '#reqMsg'), 'Set pickup and destination on the map first.');

    await clickMap(p, 0.42, 0.35);
    assert.equal(await text(p, '#pickState'), 'Pickup set ✓ — now tap DESTINATION');
    assert.equal(await p.getAttribute('#pickState', 'class'), 'pill ok');
    assert.equal(await text(p, '#dropState'), '2 · Then tap again for DESTINATION');
    await clickMap(p, 0.6, 0.75);
    assert.equal(await text(p, '#dropState'), 'Destination set ✓');

    await p.getByRole('button', { name: 'Reset points' }).click();
    assert.equal(await text(p, '#pickState'), '1 · Tap the map to set PICKUP');
    assert.equal(await p.getAttribute('#pickState', 'class'), 'pill mid');
    assert.equal(await p.getAttribute('#dropState', 'class'), 'pill');
    await clickMap(p, 0.42, 0.35);
    await clickMap(p, 0.6, 0.75);
    await clickMap(p, 0.62, 0.72); // later clicks move the destination only
    assert.equal(await text(p, '#pickState'), 'Pickup set ✓ — now tap DESTINATION');
  });

  test('a request with no driver online is recorded as NO_DRIVERS and can be cancelled', async () => {
    const p = rider.page;
    await p.getByRole('button', { name: 'Request ride' }).click();
    await waitText(p, '#reqMsg', 'No subscribed driver is online right now. Your request is recorded as NO_DRIVERS — nothing failed silently.');
    assert.equal(await text(p, '#tStatus'), 'NO_DRIVERS');
    assert.equal(await p.getAttribute('#tStatus', 'class'), 'pill bad');
    assert.equal(await text(p, '#tInfo'), 'From Pickup point to Destination.');
    assert.ok(await visible(p, '#btnCancel'));
    assert.equal(await visible(p, '#rateBox'), false);
    await p.getByRole('button', { name: 'Cancel trip' }).click();
    await waitText(p, '#tStatus', 'CANCELLED');
    assert.equal(await p.getAttribute('#tStatus', 'class'), 'pill bad');
    assert.equal(await visible(p, '#btnCancel'), false);
  });

  test('a new driver is refused online until dispatch activates the subscription', async () => {
    const d = driver.page;
    await driverSignUp(driver, { name: 'Dan Driver', email: 'dan@example.com' });
    assert.equal(await text(d, '#who'), 'Dan Driver (driver)');
    await waitText(d, '#subPill', 'NOT SUBSCRIBED');
    assert.equal(await d.getAttribute('#subPill', 'class'), 'pill bad');
    assert.equal(await text(d, '#onPill'), 'offline');

    driver.expectError('/api/driver/online', 403);
    await d.getByRole('button', { name: 'Go online' }).click();
    await waitText(d, '#gateMsg', 'Refused: SUBSCRIPTION_REQUIRED — Driver subscription is not active. An administrator can activate it in the dispatch console.');
    assert.equal(await d.getAttribute('#gateMsg p', 'class'), 'err');
    assert.equal(await text(d, '#onPill'), 'offline');

    const c = admin.page;
    assert.equal(await c.getAttribute('#aEmail', 'placeholder'), 'admin@corvantis.local');
    await adminLogIn(admin);
    assert.equal(await text(c, '#who'), 'Dispatch administrator');
    const row = c.locator('#drivers tr', { hasText: 'Dan Driver' });
    await row.waitFor();
    assert.match(await row.innerText(), /Dan Driver\s+dan@example\.com\s+Toyota Camry 2021 · MD 1AB2345\s+offline\s+not subscribed\s+39\.\d{5}, -77\.\d{5}\s+Activate 30 days/);
    await row.getByRole('button', { name: 'Activate 30 days' }).click();
    await until(async () => /subscribed\s+.*Suspend/s.test(await row.innerText()) && !/not subscribed/.test(await row.innerText()), 'row subscribed');

    await waitText(d, '#subPill', 'SUBSCRIBED ✓');
    assert.equal(await d.getAttribute('#subPill', 'class'), 'pill ok');
    await d.getByRole('button', { name: 'Go online' }).click();
    await waitText(d, '#gateMsg', 'You are ONLINE. Ride offers can reach you.');
    await waitText(d, '#onPill', 'online');
    assert.equal(await d.getAttribute('#onPill', 'class'), 'pill ok');
    assert.equal(await text(d, '#btnOnline'), 'Go offline');
    await d.getByRole('button', { name: 'Simulated driving: OFF' }).click();
    await waitText(d, '#btnAuto', 'Simulated driving: ON');
    assert.match(await text(d, '#gateMsg'), /^Simulated driving is ON: this device will drive itself/);
    await waitText(c, '#mapNote', /^1 driver\(s\) online · feed updated .+ · this is the same positioning feed the rider and driver apps read\.$/);
  });

  test('a declined offer turns the rider card red and drops the driver', async () => {
    const p = rider.page, d = driver.page;
    await p.getByRole('button', { name: 'Request ride' }).click();
    await waitText(p, '#reqMsg', 'Request sent. Status: OFFERED');
    await d.locator('#offerCard').waitFor();
    assert.match(await text(d, '#offerInfo'), /^Trip #2 · /);
    await d.getByRole('button', { name: 'Decline' }).click();
    await d.locator('#offerCard').waitFor({ state: 'hidden' });
    await waitText(p, '#tStatus', 'NO_DRIVERS');
    assert.equal(await p.getAttribute('#tStatus', 'class'), 'pill bad');
    assert.equal(await text(p, '#tInfo'), 'From Pickup point to Destination.');
    await p.getByRole('button', { name: 'Cancel trip' }).click();
    await waitText(p, '#tStatus', 'CANCELLED');
  });

  test('the offer reaches the driver, who accepts; the car drives to the pickup and the trip becomes ARRIVED by itself', async () => {
    const p = rider.page, d = driver.page, c = admin.page;
    await p.locator('#reqMsg').evaluate((e) => { e.textContent = ''; }); // the same message as before is expected
    await p.getByRole('button', { name: 'Request ride' }).click();
    await waitText(p, '#reqMsg', 'Request sent. Status: OFFERED');
    // A tick that was under way may still show the cancelled trip once.
    const info = await waitText(p, '#tInfo', /^From Pickup point to Destination\.\nDriver: Dan Driver · Toyota Camry 2021 · plate MD 1AB2345\nDriver position \(live, same feed the driver sees\): 39\.\d{5}, -77\.\d{5}$/);
    await waitText(p, '#tStatus', 'OFFERED');
    assert.equal(await p.getAttribute('#tStatus', 'class'), 'pill mid');
    const startPos = info.split('\n')[2];

    await d.locator('#offerCard').waitFor();
    assert.match(await text(d, '#offerInfo'), /^Trip #3 · pickup 39\.\d{4}, -77\.\d{4} → destination 39\.\d{4}, -77\.\d{4}$/);
    await d.getByRole('button', { name: 'Accept ride' }).click();
    await d.locator('#offerCard').waitFor({ state: 'hidden' });
    await waitText(d, '#tStatus', /^(ACCEPTED|ARRIVED)$/);
    assert.match(await text(d, '#tInfo'), /^Trip #3 · rider Rita Rider\nYour position on the shared feed: 39\.\d{5}, -77\.\d{5}$/);

    await until(async () => /^3\s/m.test(await text(c, '#trips')), 'console lists the trip');
    await Promise.all([screenshot(p, 'rider'), screenshot(d, 'driver'), screenshot(c, 'console')]);
    for (const [name, app] of [['rider', rider], ['driver', driver], ['console', admin]]) {
      assert.deepEqual(await axeViolations(app.page), [], `axe: ${name}`);
    }

    await waitText(d, '#tStatus', 'ARRIVED', 30000);
    assert.ok(await visible(d, '#btnStart'));
    assert.equal(await visible(d, '#btnArrived'), false);
    assert.equal(await visible(d, '#btnComplete'), false);
    await waitText(p, '#tStatus', 'ARRIVED');
    const arrivedPos = (await text(p, '#tInfo')).split('\n')[2];
    assert.notEqual(arrivedPos, startPos, 'the car moved on the rider map feed');
    const tripRow = c.locator('#trips tr', { hasText: 'Rita Rider' }).first();
    await until(async () => /^3\s+ARRIVED\s+Rita Rider\s+Dan Driver\s+—$/.test((await tripRow.innerText()).trim()), 'console trip row ARRIVED');
  });

  test('the driver starts and completes the trip; both sides see the fare', async () => {
    const p = rider.page, d = driver.page;
    await d.getByRole('button', { name: 'Start trip' }).click();
    await waitText(d, '#tStatus', 'IN_TRIP');
    assert.ok(await visible(d, '#btnComplete'));
    await waitText(p, '#tStatus', 'IN_TRIP');
    await d.getByRole('button', { name: 'SOS', exact: true }).click();
    await until(() => driver.dialogs.length === 1, 'driver SOS alert');
    assert.equal(driver.dialogs[0], 'SOS raised for dispatch.');
    await d.getByRole('button', { name: 'Complete trip' }).click();
    await waitText(d, '#tStatus', 'COMPLETED');
    const dInfo = await text(d, '#tInfo');
    fare = dInfo.match(/Fare: (\$\d+\.\d\d)$/)?.[1];
    assert.ok(fare, dInfo);
    assert.ok(await visible(d, '#rateBox'));
    assert.equal(await visible(d, '#btnComplete'), false);
    await waitText(d, '#earn', new RegExp(`^Trips completed: 1 · fares earned: \\${fare}\\nFood deliveries completed: 0\\n+Under the subscription model`));

    await waitText(p, '#tStatus', 'COMPLETED');
    assert.equal(await p.getAttribute('#tStatus', 'class'), 'pill ok');
    assert.match(await text(p, '#tInfo'), new RegExp(`\\nFare: \\${fare} · \\d+\\.\\d\\d km$`));
    assert.equal(await visible(p, '#btnCancel'), false);
    assert.ok(await visible(p, '#rateBox'));
  });

  test('rider and driver rate each other; the console shows the trip, the ratings and SOS events', async () => {
    const p = rider.page, d = driver.page, c = admin.page;
    assert.deepEqual(await p.locator('#rateBox button').allInnerTexts(), ['★★★★★', '★★★★', '★★★', '★★', '★']);
    await p.getByRole('button', { name: '★★★★★', exact: true }).click();
    await p.locator('#rateBox').waitFor({ state: 'hidden' });
    await waitText(p, '#tInfo', /Driver: Dan Driver · Toyota Camry 2021 · plate MD 1AB2345 · ★ 5\n/);
    await d.getByRole('button', { name: '★★★★', exact: true }).click();
    await d.locator('#tripCard').waitFor({ state: 'hidden' });
    // Two more polls of the followed trip: the rating box stays hidden.
    for (let i = 0; i < 2; i++) await p.waitForResponse((r) => new URL(r.url()).pathname === '/api/trip/3');
    assert.equal(await visible(p, '#rateBox'), false, 'the rating box stays hidden');
    await waitText(p, '#history', new RegExp(`^#3 · COMPLETED Pickup point → Destination · \\${fare}\\n#2 · CANCELLED Pickup point → Destination\\n#1 · CANCELLED Pickup point → Destination$`));

    await p.getByRole('button', { name: 'SOS — alert dispatch' }).click();
    await until(() => rider.dialogs.length === 1, 'rider SOS alert');
    assert.equal(rider.dialogs[0], 'SOS raised. Dispatch can see it in the console safety view.');

    await waitText(c, '#trips', new RegExp(`3\\s+COMPLETED\\s+Rita Rider\\s+Dan Driver\\s+\\${fare}`));
    assert.match(await text(c, '#trips'), /2\s+CANCELLED\s+Rita Rider\s+—\s+—\n1\s+CANCELLED\s+Rita Rider\s+—\s+—/);
    await waitText(c, '#users', /Rita Rider · rider · rita@example\.com · ★ 4 \(1\)/);
    assert.match(await text(c, '#users'), /Dan Driver · driver · dan@example\.com · ★ 5 \(1\)/);
    assert.match(await text(c, '#users'), /^Dispatch Admin · admin · admin@corvantis\.local$/m);
    await waitText(c, '#safety', /^🚨 SOS · user #2 · trip #3 · .+ · Rider SOS from rider app\n🚨 SOS · user #3 · trip #3 · .+ · Driver SOS from driver app$/);
  });

  test('suspending the subscription takes the driver offline everywhere', async () => {
    const d = driver.page, c = admin.page;
    const row = c.locator('#drivers tr', { hasText: 'Dan Driver' });
    await row.getByRole('button', { name: 'Suspend' }).click();
    await until(async () => /offline\s+not subscribed/.test(await row.innerText()), 'row suspended');
    await waitText(d, '#subPill', 'NOT SUBSCRIBED');
    await waitText(d, '#onPill', 'offline');
    await waitText(c, '#mapNote', /^0 driver\(s\) online/);
  });
});
