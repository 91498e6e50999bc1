// Integer loop: arithmetic on numbers held in variables.
var s = 0;
for (var i = 0; i < 2000000; i++) {
  s = (s + i * 7) % 1000003;
}
console.log(s);
