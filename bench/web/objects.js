// Object property churn: small objects made, changed and read; a larger object filled and walked.
var sum = 0;
for (var i = 0; i < 100000; i++) {
  var o = {x: i, y: i * 2, z: 'k'};
  o.w = o.x + o.y;
  o.x = o.w - o.y;
  delete o.z;
  sum = (sum + o.w + o.x) % 1000003;
}
var m = {};
for (var i = 0; i < 300; i++) m['k' + i] = i;
for (var j = 0; j < 20; j++) {
  for (var k in m) sum = (sum + m[k]) % 1000003;
}
console.log(sum);
