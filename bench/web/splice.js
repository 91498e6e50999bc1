// splice on an 8 000-item array: 8 000 removals from the middle, then 8 000 insertions at the
// front, each replacing the first item by two.
var a = [];
for (var i = 0; i < 8000; i++) a.push(i);
var sum = 0;
for (var j = 0; j < 8000; j++) sum = (sum + a.splice(a.length >> 1, 1)[0]) % 1000003;
a.push(-1);
for (var j = 0; j < 8000; j++) a.splice(0, 1, j, j);
console.log(sum, a.length, a[0], a[1], a[a.length - 1]);
