// Array methods over integers and ASCII strings.
var a = [5, 3, 8, 1];
a.push(9, 2);
var log = [];
log.push(a.join(','), String(a.pop()), String(a.shift()), String(a.unshift(7, 6)), a.join('-'));
log.push(a.slice(1, 3).join(), a.slice(-2).join(), a.concat([10, 11], 12).join());
var b = [1, 2, 3, 4, 5, 6];
log.push(b.splice(1, 2).join(), b.join(), b.splice(-2, 1, 'x', 'y').join(), b.join());
log.push(String(b.indexOf('x')), String(b.indexOf(42)), b.reverse().join());
log.push([3, 1, 2].map(function (x, i) { return x * 10 + i; }).join());
log.push([3, 1, 2, 8].filter(function (x) { return x > 1; }).join());
log.push(String([1, 2, 3, 4].reduce(function (s, x) { return s + x; })), String([1, 2].reduce(function (s, x) { return s + x; }, 10)));
log.push(String([1, 2, 3].some(function (x) { return x > 2; })), String([1, 2, 3].every(function (x) { return x > 2; })));
log.push([10, 9, 1, 100].sort().join(), [10, 9, 1, 100].sort(function (x, y) { return x - y; }).join());
log.push(['pear', 'apple', 'fig', 'apple2'].sort().join());
var s = 0;
[1, 2, 3].forEach(function (x) { s += x; });
log.push(String(s), String(Array.isArray(a)), String(Array.isArray('a')), Object.keys({p: 1, q: 2}).join());
for (var i = 0; i < log.length; i++) console.log(log[i]);
