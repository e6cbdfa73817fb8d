// Unit tests of the API client api.js, loaded into a small window stand-in
// (storage, fetch) with node's vm module.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow } from './fakes.mjs';

describe('CV.money', () => {
  test('formats cents as dollars with two decimals and no separators', () => {
    const { win } = makeWindow();
    const cases = [[0, '$0.00'], [5, '$0.05'], [1299, '$12.99'], [123456, '$1234.56'], [undefined, '$0.00'], [null, '$0.00']];
    for (const [c, want] of cases) assert.equal(win.CV.money(c), want, `money(${c})`);
  });
});

describe('CV.esc', () => {
  test('escapes the five markup characters in one pass and nothing else', () => {
    const { win } = makeWindow();
    const cases = [
      [null, ''], [undefined, ''], [0, '0'], [4.5, '4.5'],
      [`<img src=x onerror="a('b')">&`, '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;'],
      ['&lt;', '&amp;lt;'], ['Zoë · → — ★', 'Zoë · → — ★'],
    ];
    for (const [s, want] of cases) assert.equal(win.CV.esc(s), want, `esc(${s})`);
  });
});

describe('CV.call and the token slot', () => {
  test('sends the bearer token and a JSON body, also for an empty object', async () => {
    const { win, requests } = makeWindow({ answers: { '/api/x': { status: 201, body: '{"ok": true}' } } });
    win.CV.setToken('tok123');
    assert.equal(win.CV.token(), 'tok123');
    const r = await win.CV.call('/api/x', 'POST', {});
    assert.deepEqual(JSON.parse(JSON.stringify(r)), { ok: true });
    const { opts } = requests[0];
    assert.equal(opts.method, 'POST');
    assert.equal(opts.headers.Authorization, 'Bearer tok123');
    assert.equal(opts.headers['Content-Type'], 'application/json');
    assert.equal(opts.body, '{}');
  });

  test('a GET without a token carries no auth, no content type and no body', async () => {
    const { win, requests } = makeWindow({ answers: { '/api/y': { status: 200, body: '{}' } } });
    win.CV.setToken('');
    assert.equal(win.CV.token(), undefined);
    await win.CV.call('/api/y');
    const { opts } = requests[0];
    assert.equal(opts.method, 'GET');
    assert.deepEqual(Object.keys(opts.headers), []);
    assert.equal(opts.body, undefined);
  });

  test('errors carry code, status and detail; non-JSON answers count as {}', async () => {
    const { win } = makeWindow({
      answers: {
        '/a': { status: 404, body: '{"error": "NO_TRIP"}' },
        '/b': { status: 502, body: '<html>bad gateway</html>' },
        '/c': { status: 403, body: '{"error": "SUBSCRIPTION_REQUIRED", "detail": "Not active.", "need": "x"}' },
        '/d': { status: 200, body: '' },
        '/e': { throws: 'Failed to fetch' },
      },
    });
    await assert.rejects(win.CV.call('/a'), (e) => e.message === 'NO_TRIP' && e.code === 'NO_TRIP' && e.status === 404 && !('detail' in e));
    await assert.rejects(win.CV.call('/b'), (e) => e.message === 'HTTP 502' && !('code' in e) && e.status === 502);
    await assert.rejects(win.CV.call('/c'), (e) => e.code === 'SUBSCRIPTION_REQUIRED' && e.detail === 'Not active.' && !('need' in e));
    assert.deepEqual(Object.keys(await win.CV.call('/d')), []);
    await assert.rejects(win.CV.call('/e'), (e) => e.message === 'Failed to fetch' && !('code' in e) && !('status' in e));
  });

  test('setToken with nothing clears the slot', () => {
    const { win, store } = makeWindow();
    win.CV.setToken('abc');
    assert.equal(store.get('cv_token'), 'abc');
    win.CV.setToken(null);
    assert.equal(store.has('cv_token'), false);
  });

  test('CV has exactly its five members', () => {
    const { win } = makeWindow();
    assert.deepEqual(Object.keys(win.CV).sort(), ['call', 'esc', 'money', 'setToken', 'token']);
  });
});
