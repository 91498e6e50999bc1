// DOM workload: build a 10 000-element page (each a div with a span and a text), then query it.
var root = document.getElementById('root');
for (var i = 0; i < 10000; i++) {
  var e = document.createElement('div');
  e.setAttribute('class', i % 3 == 0 ? 'a x' : 'b');
  e.setAttribute('id', 'n' + i);
  var t = document.createElement('span');
  t.appendChild(document.createTextNode('t' + i));
  e.appendChild(t);
  root.appendChild(e);
}
var n = 0;
for (var k = 0; k < 20; k++) n += document.getElementsByClassName('a').length + document.getElementsByTagName('span').length;
for (var k = 0; k < 5; k++) n += document.querySelectorAll('div.a span').length;
console.log(n, document.getElementById('n9999').getAttribute('class'));
