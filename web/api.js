// API client shared by the three apps: bearer token in local storage,
// JSON requests to the page's own origin, and two display helpers.
(function () {
  var SLOT = 'cv_token';

  function token() {
    var t = window.localStorage.getItem(SLOT);
    return t ? t : undefined;
  }

  function setToken(t) {
    if (t) window.localStorage.setItem(SLOT, t);
    else window.localStorage.removeItem(SLOT);
  }

  async function call(path, method, body) {
    method = method || 'GET';
    var opts = { method: method, headers: {} };
    var t = token();
    if (t) opts.headers['Authorization'] = 'Bearer ' + t;
    if (body !== undefined && body !== null && method !== 'GET') {
      opts.headers['Content-Type'] = 'application/json';
      opts.body = JSON.stringify(body);
    }
    var res = await window.fetch(path, opts);
    var data;
    try { data = await res.json(); } catch (e) { data = null; }
    // A body that is not a JSON object (empty, a page, a bare value) counts as {}.
    if (data === null || typeof data !== 'object') data = {};
    if (res.status < 200 || res.status > 299) {
      var err = new Error(data.error !== undefined ? String(data.error) : 'HTTP ' + res.status);
      if (data.error !== undefined) err.code = data.error;
      err.status = res.status;
      if (data.detail !== undefined) err.detail = data.detail;
      throw err;
    }
    return data;
  }

  function money(c) {
    var n = Number(c);
    if (c === null || c === undefined || !isFinite(n)) n = 0;
    return '$' + (n / 100).toFixed(2);
  }

  var ENT = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function esc(s) {
    if (s === null || s === undefined) return '';
    return String(s).replace(/[&<>"']/g, function (ch) { return ENT[ch]; });
  }

  window.CV = { call: call, token: token, setToken: setToken, money: money, esc: esc };
})();
