local a
function f() { ++-a; delete !a }
