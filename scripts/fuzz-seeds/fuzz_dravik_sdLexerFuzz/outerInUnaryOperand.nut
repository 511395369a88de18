local a
function f() { -a = 1 }
