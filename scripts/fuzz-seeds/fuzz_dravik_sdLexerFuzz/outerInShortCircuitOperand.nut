local a
local function g() { local function f() { return v || a += 1 } }
