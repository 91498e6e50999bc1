// String split and join over a text of 2000 words.
var s = '';
for (var i = 0; i < 2000; i++) s += 'word' + i + ' ';
var parts, t;
for (var k = 0; k < 300; k++) {
  parts = s.split(' ');
  t = parts.join(',');
}
console.log(parts.length, t.length);
