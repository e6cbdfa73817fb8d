// The map in the rider app, driven as a person would: taps set the points
// that the ride request sends, at the coordinates under the pointer for the
// view shown; drags, the wheel, a pinch, the buttons and the keys move the
// view and set no point. Coordinates are checked in the request the page
// makes, against the projection worked out here from the data set's box.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openApp, closeClean, riderSignUp, until } from './harness.mjs';

const near = (a, b, what, eps = 1e-9) => assert.ok(Math.abs(a - b) < eps, `${what}: ${a} !~ ${b}`);

describe('moving the map and tapping points on it', () => {
  let server, browser, rider, page, box, bounds, mx, my;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    rider = await openApp(browser, server.url, '/rider');
    page = rider.page;
    await page.setViewportSize({ width: 1100, height: 1600 }); // tall enough that no scroll bar narrows the map later
    await riderSignUp(rider, { name: 'Mia Map', email: 'mia@example.com' });
    bounds = (await server.api('/api/mapdata')).body.bounds;
    box = await page.locator('#map').evaluate((c) => {
      const r = c.getBoundingClientRect();
      return { x: r.left, y: r.top, w: c.clientWidth, h: c.clientHeight };
    });
    // Taps at whole pixels, as the browser reports pointer positions in them.
    [mx, my] = [Math.round(box.x + box.w / 2) - box.x, Math.round(box.y + box.h / 2) - box.y];
  });

  after(async () => {
    try { if (rider) await closeClean([rider]); } finally {
      await browser?.close();
      await server?.stop();
    }
  });

  // Where a tap at canvas pixel (x, y) lands for a view of the whole box
  // zoomed in `zoom` times around `centre`: the box letterboxed, longitude
  // shortened by the cosine of the middle latitude.
  function expected(x, y, zoom = 1, centre = [(bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2]) {
    const cos = Math.cos((bounds[0] + bounds[2]) / 2 * Math.PI / 180);
    const k = Math.min(box.w / ((bounds[3] - bounds[1]) * cos), box.h / (bounds[2] - bounds[0])) * zoom;
    return [centre[0] - (y - box.h / 2) / k, centre[1] + (x - box.w / 2) / (cos * k)];
  }

  // The same after zooming in `zoom` times about canvas pixel (px, py) of
  // the whole-box view: the ground under that pixel stays under it.
  function zoomedAbout(px, py, zoom) {
    const g = expected(px, py), o = expected(px, py, zoom, [0, 0]);
    return (x, y) => expected(x, y, zoom, [g[0] - o[0], g[1] - o[1]]);
  }

  // Taps pickup and destination at two canvas pixels and gives the points
  // that "Request ride" sends.
  async function tapTwo(a, b) {
    await page.getByRole('button', { name: 'Reset points' }).click();
    for (const [x, y] of [a, b]) await page.mouse.click(box.x + x, box.y + y);
    const sent = page.waitForRequest((r) => r.url().endsWith('/api/trips') && r.method() === 'POST');
    await page.getByRole('button', { name: 'Request ride' }).click();
    const body = (await sent).postDataJSON();
    return [[body.pickup.lat, body.pickup.lon], [body.dropoff.lat, body.dropoff.lon]];
  }

  async function pointer(type, id, x, y) {
    await page.locator('#map').dispatchEvent(type, {
      pointerId: id, pointerType: 'touch', isPrimary: id === 1, button: 0, clientX: box.x + x, clientY: box.y + y, bubbles: true,
    });
  }

  test('a tap sets the point under it, with the whole box shown in its true proportions', async () => {
    const [p, q] = await tapTwo([mx, my], [mx + 100, my - 100]);
    const [ep, eq] = [expected(mx, my), expected(mx + 100, my - 100)];
    near(p[0], ep[0], 'centre lat'); near(p[1], ep[1], 'centre lon');
    near(q[0], eq[0], 'lat'); near(q[1], eq[1], 'lon');
    const northM = (q[0] - p[0]) * 111320, eastM = (q[1] - p[1]) * 111320 * Math.cos(p[0] * Math.PI / 180);
    near(eastM / northM, 1, 'metres per pixel east over north', 0.001);
  });

  test('moving the view: each way, a tap afterwards lands where the new view puts it and no point was set', async () => {
    const mid = () => [(bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2];
    const cases = [
      ['mouse drag 120 px right and 40 px down', async () => {
        await page.mouse.move(box.x + 300, box.y + 150);
        await page.mouse.down();
        await page.mouse.move(box.x + 420, box.y + 190, { steps: 6 });
        await page.mouse.up();
      }, (x, y) => expected(x - 120, y - 40)],
      ['touch drag 80 px left', async () => {
        await pointer('pointerdown', 1, 400, 200);
        await pointer('pointermove', 1, 360, 200);
        await pointer('pointermove', 1, 320, 200);
        await pointer('pointerup', 1, 320, 200);
      }, (x, y) => expected(x + 80, y)],
      ['the + button', () => page.getByRole('button', { name: 'Zoom in' }).click(), (x, y) => expected(x, y, 2)],
      ['+ twice, then the − button', async () => {
        for (let i = 0; i < 2; i++) await page.getByRole('button', { name: 'Zoom in' }).click();
        await page.getByRole('button', { name: 'Zoom out' }).click();
      }, (x, y) => expected(x, y, 2)],
      ['the + key, then the arrow right key', async () => {
        await page.locator('#map').focus();
        await page.keyboard.press('+');
        await page.keyboard.press('ArrowRight');
      }, (x, y) => expected(x + box.w / 8, y, 2)],
      ['wheel in over the middle', () => page.mouse.move(box.x + mx, box.y + my).then(() => page.mouse.wheel(0, -300)),
        (x, y) => zoomedAbout(mx, my, Math.exp(0.002 * 300))(x, y)],
      ['two fingers spread from 100 to 200 px apart', async () => {
        const [cx, cy] = [mx, my];
        await pointer('pointerdown', 1, cx - 50, cy);
        await pointer('pointerdown', 2, cx + 50, cy);
        await pointer('pointermove', 1, cx - 100, cy);
        await pointer('pointermove', 2, cx + 100, cy);
        await pointer('pointerup', 1, cx - 100, cy);
        await pointer('pointerup', 2, cx + 100, cy);
      }, (x, y) => zoomedAbout(mx, my, 2)(x, y)],
      ['a drag and a zoom, then Whole town', async () => {
        await page.mouse.move(box.x + 300, box.y + 150);
        await page.mouse.down();
        await page.mouse.move(box.x + 200, box.y + 100, { steps: 4 });
        await page.mouse.up();
        await page.getByRole('button', { name: 'Zoom in' }).click();
        await page.getByRole('button', { name: 'Whole town' }).click();
      }, (x, y) => expected(x, y, 1, mid())],
    ];
    for (const [name, move, want] of cases) {
      await page.getByRole('button', { name: 'Whole town' }).click();
      await page.getByRole('button', { name: 'Reset points' }).click();
      await move();
      assert.equal(await page.locator('#pickState').innerText(), '1 · Tap the map to set PICKUP', `${name}: no point set`);
      const [p, q] = await tapTwo([mx, my], [mx - 60, my + 30]);
      const [ep, eq] = [want(mx, my), want(mx - 60, my + 30)];
      near(p[0], ep[0], `${name}: lat`); near(p[1], ep[1], `${name}: lon`);
      near(q[0], eq[0], `${name}: lat 2`); near(q[1], eq[1], `${name}: lon 2`);
    }
  });

  test('a wheel turn keeps the point under the pointer and a turn back restores the scale', async () => {
    await page.getByRole('button', { name: 'Whole town' }).click();
    const at = [400, 265], off = [450, 265]; // whole pixels: the browser reports pointer positions in them
    const [before] = await tapTwo(at, off);
    await page.mouse.move(box.x + at[0], box.y + at[1]);
    await page.mouse.wheel(0, -200);
    const [p, q] = await tapTwo(at, off);
    near(p[0], before[0], 'lat under the pointer'); near(p[1], before[1], 'lon under the pointer');
    near(q[1], zoomedAbout(...at, Math.exp(0.4))(...off)[1], 'zoomed scale');
    await page.mouse.move(box.x + at[0], box.y + at[1]);
    await page.mouse.wheel(0, 200);
    const [, back] = await tapTwo(at, off);
    near(back[1], expected(...off)[1], 'scale restored');
  });

  test('the attribution drawn is the data set\'s own, or the town\'s when it names none', async () => {
    await rider.context.addInitScript(() => {
      window.__texts = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) { window.__texts.push(text); return fill.call(this, text, ...rest); };
    });
    const cases = [
      [undefined, 'Map data: U.S. Census Bureau TIGER/Line'],
      ['Map data © OpenStreetMap contributors (ODbL)', 'Map data © OpenStreetMap contributors (ODbL)'],
    ];
    for (const [attribution, want] of cases) {
      const mapdata = (u) => u.pathname === '/api/mapdata';
      if (attribution) {
        await rider.context.route(mapdata, async (route) => {
          const data = await (await route.fetch()).json();
          await route.fulfill({ json: { ...data, attribution } });
        });
      }
      const p = await rider.open('/rider');
      await until(() => p.evaluate((w) => window.__texts.includes(w), want), `attribution ${want}`);
      await p.close();
      if (attribution) await rider.context.unroute(mapdata);
    }
  });
});
