// reference: node (duk has no find, findIndex, includes on arrays, padStart or arrow functions)
var log = [];
log.push(String([4, 5, 6].find(function (x) { return x > 4; })), String([4, 5, 6].findIndex(function (x) { return x > 9; })));
log.push(String([1, 2].includes(2)), '7'.padStart(3, '0'), 'abc'.padStart(6, '12'));
log.push([1, 2, 3].map((x) => x * 2).join(), `t${1 + 2}t`, 'a-b-a'.replaceAll('a', 'c'));
var f = (a, b = 5, ...r) => a + b + r.length;
log.push(String(f(1)), String(f(1, 2, 3, 4)));
let s = 0;
for (const x of [1, 2, 3]) s += x;
log.push(String(s), Array.from('xyz').join('.'), String(Math.trunc(5.7)));
for (var i = 0; i < log.length; i++) console.log(log[i]);
