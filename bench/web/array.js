// Array work: push, indexed reads and writes, pop.
var a = [];
for (var i = 0; i < 200000; i++) a.push(i * 2);
for (var i = 0; i < a.length; i++) a[i] = a[i] + 1;
var sum = 0;
for (var i = 0; i < a.length; i++) sum = (sum + a[i]) % 1000003;
while (a.length > 100000) sum = (sum + a.pop()) % 1000003;
console.log(sum, a.length);
