// String methods over ASCII text.
var t = '  Hello, World  ';
var log = [];
log.push('[' + t.trim() + ']', t.toUpperCase(), t.toLowerCase());
var u = t.trim();
log.push(String(u.indexOf('o')), String(u.indexOf('o', 5)), String(u.lastIndexOf('o')), String(u.indexOf('z')));
log.push(u.slice(1, 4), u.slice(-5), u.substring(4, 1), u.substr(2, 3), u.charAt(4), String(u.charCodeAt(0)));
log.push(u.split(', ').join('|'), 'a,b,,c'.split(',').length + '', 'abc'.split('').join('.'));
log.push('aaa'.replace('a', 'b'), 'x-y-z'.split('-').join('+'));
log.push(String(u.startsWith('Hell')), String(u.endsWith('ld')), String(u.indexOf('World') >= 0));
log.push('ab'.concat('cd', 'e'), 'ha'.repeat(3));
log.push(String(parseInt('42px')), String(parseInt('ff', 16)), String(parseInt('-17')), String(parseFloat('3.25')));
log.push(String(Math.floor(7 / 2)), String(Math.ceil(7 / 2)), String(Math.abs(-4)), String(Math.max(3, 9, 2)), String(Math.min(3, 9, 2)), String(Math.round(2.5)));
log.push((1.25).toFixed(1), (3).toFixed(2), (255).toString(16), String(isNaN('x')));
log.push(String.fromCharCode(72, 105), String(Number('12') + 1), String(Boolean('')));
for (var i = 0; i < log.length; i++) console.log(log[i]);
