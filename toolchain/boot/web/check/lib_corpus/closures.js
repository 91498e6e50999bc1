// Functions, closures, call/apply/bind, objects and prototypes.
function counter() { var n = 0; return function () { n += 1; return n; }; }
var c1 = counter(), c2 = counter();
c1(); c1();
console.log(String(c1()), String(c2()));
function Pt(x, y) { this.x = x; this.y = y; }
Pt.prototype.sum = function () { return this.x + this.y; };
var p = new Pt(3, 4);
console.log(String(p.sum()), String(p instanceof Pt), String(p.hasOwnProperty('x')), String(p.hasOwnProperty('sum')));
function add(a, b) { return a + b + (this && this.k ? this.k : 0); }
console.log(String(add.call({k: 100}, 1, 2)), String(add.apply({k: 10}, [1, 2])), String(add.bind({k: 1000})(1, 2)));
var keys = [];
for (var k in {a: 1, b: 2, c: 3}) keys.push(k);
console.log(keys.join());
var o = Object.assign({}, {x: 1}, {y: 2});
console.log(Object.keys(o).join(), String(typeof Object.create(p).sum));
var fib = [0, 1];
for (var i = 2; i < 30; i++) fib.push(fib[i - 1] + fib[i - 2]);
console.log(String(fib[29]));
try { null.x; } catch (e) { console.log('caught'); }
