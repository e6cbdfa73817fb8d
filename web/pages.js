// Page helpers shared by the rider, driver and console pages: element lookup
// and message slots, the notice that reports failed requests, the start
// routine, the tab bar, the rating box and the People panel.
(function () {
  var esc = CV.esc;

  function $(id) { return document.getElementById(id); }
  function msg(slot, cls, text) { $(slot).innerHTML = '<p class="' + cls + '">' + esc(text) + '</p>'; }
  function errText(e) { return e.code !== undefined ? e.code : e.message; }
  function empty(text) { return '<p class="small">' + esc(text) + '</p>'; }
  function show(id, on) { $(id).style.display = on ? '' : 'none'; }
  function present(v) { return v !== null && v !== undefined; }
  // A value as one path segment or query value of a request.
  function part(v) { return encodeURIComponent(String(v)); }

  // ---- the notice: one line fixed at the bottom of the window that names
  // the last failed request. It blocks nothing and stays until another
  // failure replaces it, the person dismisses it, or the poll that failed
  // succeeds again.
  var shownKey = null;

  function noticeBox() {
    var box = $('notice');
    if (box) return box;
    box = document.createElement('div');
    box.id = 'notice';
    box.className = 'notice';
    box.hidden = true;
    box.setAttribute('role', 'status');
    box.innerHTML = '<p class="err"></p><button type="button" class="alt">Dismiss</button>';
    box.querySelector('button').onclick = function () { box.hidden = true; shownKey = null; };
    document.body.appendChild(box);
    return box;
  }

  // Shows what + ": " + the error's code (or message) and detail. A notice
  // with a key is taken back by clearNotice(key).
  function notice(what, e, key) {
    var box = noticeBox(), p = box.querySelector('p');
    var text = what + ': ' + errText(e) + (e && e.detail ? ' — ' + e.detail : '');
    if (p.textContent !== text) p.textContent = text;
    box.hidden = false;
    shownKey = key || null;
  }

  function clearNotice(key) {
    if (shownKey === null || shownKey !== key) return;
    noticeBox().hidden = true;
    shownKey = null;
  }

  // Runs a promise for its effect, reporting its failure as `what`.
  function report(promise, what) {
    return Promise.resolve(promise).catch(function (e) { notice(what, e); });
  }

  // A repeating load: its failure shows under `key` until one succeeds.
  function repeating(fn, what, key) {
    return async function () {
      try {
        await fn.apply(null, arguments);
        clearNotice(key);
      } catch (e) {
        notice(what, e, key);
      }
    };
  }

  // Start routine: the map data, then the stored token's user, who enters
  // the app when the role test passes (no test when role is empty). A token
  // that fails GET /api/me or the test is cleared.
  async function boot(role, enter) {
    try { await CVMap.loadData(); } catch (e) { notice('Loading the map failed', e); return; }
    if (!CV.token()) return;
    var me;
    try { me = await CV.call('/api/me'); } catch (e) { CV.setToken(null); return; }
    if (role && me.role !== role) { CV.setToken(null); return; }
    enter(me);
  }

  // Tab bar: a click selects its button, shows the section "tab-" + key,
  // hides the others and calls onTab(key).
  function tabs(onTab) {
    var buttons = document.querySelectorAll('.tabs button');
    buttons.forEach(function (b) {
      b.onclick = function () {
        buttons.forEach(function (x) { x.classList.toggle('on', x === b); });
        document.querySelectorAll('section[id^="tab-"]').forEach(function (s) {
          s.style.display = s.id === 'tab-' + b.dataset.tab ? '' : 'none';
        });
        onTab(b.dataset.tab);
      };
    });
  }

  // Rating box in #rateBox: a label and five buttons, 5 stars down to 1. A
  // click rates trip tripId(); on success the box hides and after() runs.
  function rateBox(label, tripId, after) {
    var box = $('rateBox'), stars = ['★★★★★', '★★★★', '★★★', '★★', '★'];
    box.innerHTML = '<label id="rateLabel">' + esc(label) + '</label><div role="group" aria-labelledby="rateLabel">' +
      stars.map(function (s, i) { return '<button class="alt" data-stars="' + (5 - i) + '">' + s + '</button>'; }).join('\n') + '</div>';
    box.querySelectorAll('button').forEach(function (b) {
      b.onclick = async function () {
        try {
          await CV.call('/api/trip/' + part(tripId()) + '/rate', 'POST', { stars: Number(b.dataset.stars) });
          box.style.display = 'none';
          if (after) after();
        } catch (e) { notice('Rating failed', e); }
      };
    });
  }

  // ---- the People panel in #tab-msgs: contact frames and the conversation
  // card. `noContacts` is the sentence for an empty list; me() gives the
  // signed-in user. Gives load (the contacts) and start (the conversation
  // refresh, one timer for the page's life).
  function people(noContacts, me) {
    var contacts = [], chatWith = null, timer = null;
    $('tab-msgs').innerHTML =
      '<div class="card"><h3 style="margin-top:0">People</h3><div id="frames" class="frames"></div></div>' +
      '<div class="card" id="threadCard" style="display:none"><h3 style="margin-top:0" id="threadName"></h3>' +
      '<div id="thread" class="thread" tabindex="0" aria-label="Conversation" role="log"></div>' +
      '<div class="row"><input id="msgText" placeholder="Write a message" aria-label="Write a message">' +
      '<button id="btnSend" style="flex:0 0 110px;min-width:110px">Send</button></div></div>';

    // Whole code points, so that a name starting with an emoji keeps it intact.
    function initials(name) {
      var firsts = String(name).split(' ').map(function (p) { return Array.from(p)[0] || ''; }).join('');
      return Array.from(firsts).slice(0, 2).join('').toUpperCase();
    }

    async function load() {
      var r = await CV.call('/api/contacts');
      contacts = r.contacts || [];
      $('frames').innerHTML = contacts.length ? contacts.map(function (c, i) {
        return '<div class="frame' + (c.role === 'driver' ? ' drv' : '') + '" data-contact="' + i + '" role="button" tabindex="0">' +
          '<div class="ava">' + esc(initials(c.name)) + '</div><small>' + esc(c.name) + '<br>' + esc(c.role) + '</small></div>';
      }).join('') : empty(noContacts);
      var shown = contacts;
      $('frames').querySelectorAll('[data-contact]').forEach(function (f) {
        f.onclick = function () { open(shown[+f.dataset.contact]); };
        f.onkeydown = function (e) { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); f.click(); } };
      });
    }

    function open(c) {
      chatWith = c.id;
      $('threadCard').style.display = '';
      $('threadName').textContent = String(c.name).replace(/'/g, '');
      refresh();
    }

    async function loadThread() {
      if (!chatWith) return;
      var r = await CV.call('/api/messages/' + part(chatWith));
      var th = $('thread');
      th.innerHTML = (r.messages || []).map(function (m) {
        return '<div class="msg' + (m.frm === me().id ? ' me' : '') + '">' + esc(m.body) + '</div>';
      }).join('');
      th.scrollTop = th.scrollHeight;
    }
    var refresh = repeating(loadThread, 'Loading the conversation failed', 'thread');

    $('btnSend').onclick = async function () {
      var text = $('msgText').value.trim();
      if (!text || !chatWith) return;
      try {
        await CV.call('/api/messages', 'POST', { to: chatWith, body: text });
        $('msgText').value = '';
        refresh();
      } catch (e) { notice('Sending the message failed', e); }
    };

    return {
      load: function () { return report(load(), 'Loading contacts failed'); },
      start: function () { if (!timer) timer = setInterval(refresh, 2000); }
    };
  }

  window.CVPage = {
    $: $, msg: msg, errText: errText, empty: empty, show: show, present: present, part: part,
    notice: notice, clearNotice: clearNotice, report: report, repeating: repeating,
    boot: boot, tabs: tabs, rateBox: rateBox, people: people
  };
})();
