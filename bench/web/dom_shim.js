// A document written in plain script for engines without one (duk, mujs): just what dom.js
// calls, walking the same tree the same way, so the DOM row compares like with like.
function Nd(name, text) { this.name = name; this.text = text; this.kids = []; this.attrs = {}; this.parent = null; }
Nd.prototype.appendChild = function (k) { k.parent = this; this.kids.push(k); return k; };
Nd.prototype.setAttribute = function (k, v) { this.attrs[k] = String(v); };
Nd.prototype.getAttribute = function (k) { return this.attrs.hasOwnProperty(k) ? this.attrs[k] : null; };
function walk(n, f) { for (var i = 0; i < n.kids.length; i++) { var k = n.kids[i]; if (k.name) { f(k); walk(k, f); } } }
function hasClass(n, c) { var v = n.attrs['class']; return v !== undefined && (' ' + v + ' ').indexOf(' ' + c + ' ') >= 0; }
var docroot = new Nd('#document');
var body = docroot.appendChild(new Nd('html')).appendChild(new Nd('body'));
var mainEl = body.appendChild(new Nd('main'));
mainEl.setAttribute('id', 'root');
var document = {
  createElement: function (t) { return new Nd(t.toLowerCase()); },
  createTextNode: function (t) { return new Nd('', t); },
  getElementById: function (id) { var r = null; walk(docroot, function (k) { if (!r && k.attrs.id === id) r = k; }); return r; },
  getElementsByClassName: function (c) { var r = []; walk(docroot, function (k) { if (hasClass(k, c)) r.push(k); }); return r; },
  getElementsByTagName: function (t) { var r = []; walk(docroot, function (k) { if (k.name === t) r.push(k); }); return r; },
  // Only the form "tag.class tag" that dom.js uses.
  querySelectorAll: function (sel) {
    var m = sel.split(' '), outer = m[0].split('.'), r = [];
    walk(docroot, function (k) {
      if (k.name !== m[1]) return;
      for (var a = k.parent; a; a = a.parent) if (a.name === outer[0] && hasClass(a, outer[1])) { r.push(k); return; }
    });
    return r;
  }
};
