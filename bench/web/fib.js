// Recursive calls: fib(22), three times.
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
var r = 0;
for (var k = 0; k < 3; k++) r += fib(22);
console.log(r);
