// Deleting and re-adding names: one name on a small object 200 000 times, then names of a
// 100-key object moved to the end of its order 200 000 times.
var o = {};
for (var i = 0; i < 200000; i++) { delete o.b; o.b = i; }
var m = {};
for (var i = 0; i < 100; i++) m['k' + i] = i;
var ks = [];
for (var i = 0; i < 100; i++) ks.push('k' + i);
for (var r = 0; r < 200000; r++) { var k = ks[r * 7 % 100]; delete m[k]; m[k] = r; }
var sum = 0, first = '';
for (var k in m) { if (first === '') first = k; sum = (sum + m[k]) % 1000003; }
console.log(o.b, first, sum);
