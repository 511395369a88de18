local a
function f() { v * a = 1 }
