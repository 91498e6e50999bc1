// array.js scaled to 2 000 000 pushes: half of the indexed reads and writes lie past index 1 000 000.
var a = [];
for (var i = 0; i < 2000000; i++) a.push(i * 2);
for (var i = 0; i < a.length; i++) a[i] = a[i] + 1;
var sum = 0;
for (var i = 0; i < a.length; i++) sum = (sum + a[i]) % 1000003;
while (a.length > 1000000) sum = (sum + a.pop()) % 1000003;
console.log(sum, a.length);
