from "strings.nut" import upper
local state = persist("state", @() {loads = 0})
state.loads++
print($"settings loaded {state.loads} time(s)")
return {theme = upper("dark")}
