// JSON over integers, ASCII strings, arrays and objects.
var o = {name: 'box', size: [1, 2, 3], inner: {ok: true, none: null, s: 'q"uo\\te'}, n: -12};
var t = JSON.stringify(o);
console.log(t);
var back = JSON.parse(t);
console.log(back.name, String(back.size[2]), String(back.inner.ok), String(back.inner.none), back.inner.s, String(back.n));
console.log(JSON.stringify(JSON.parse(' [1, "two", {"three": [3]}, false] ')));
console.log(JSON.stringify([]), JSON.stringify({}), JSON.stringify('line\nfeed'));
var bad = ['[1,]', '{a:1}', "'x'", '01', '[1] x', ''];
for (var i = 0; i < bad.length; i++) {
  var ok = 'parsed';
  try { JSON.parse(bad[i]); } catch (e) { ok = 'refused'; }
  console.log(ok);
}
console.log(JSON.stringify('tab\there\u0001\u001f\r\b\f'), JSON.stringify([NaN, 1 / 0, -1 / 0]));
console.log(JSON.stringify(JSON.parse('"\\u0041\\u00e9\\n"')).length + '');
