// Sign-in and entry, shared by the rider and driver apps. The buttons
// #btnRegister and #btnLogin of #authCard post the form (role, #aName,
// #aEmail, #aPass, then the app's own fields) to /api/register or
// /api/login; the token is kept, GET /api/me gives the account, and the app
// enters with it. A failure shows its code in #authMsg. On opening, a stored
// token enters at once when its account passes the boot test (CVPage.boot).
//
// app.role: the role registered; app.bootRole: the role a stored token must
// have ('' for any); app.fields(): the app's own members, in order;
// app.enter(me): shows the app for the signed-in account.
export function signIn(app) {
  var P = CVPage, $ = P.$;

  async function auth(path) {
    try {
      var body = { role: app.role, name: $('aName').value, email: $('aEmail').value, password: $('aPass').value };
      var own = app.fields ? app.fields() : {};
      for (var k in own) body[k] = own[k];
      var r = await CV.call(path, 'POST', body);
      CV.setToken(r.token);
      app.enter(await CV.call('/api/me'));
    } catch (e) {
      P.msg('authMsg', 'err', P.errText(e));
    }
  }
  $('btnRegister').onclick = function () { auth('/api/register'); };
  $('btnLogin').onclick = function () { auth('/api/login'); };

  P.boot(app.bootRole, app.enter);
}
