// The main module of a small interface: imports at the head, requires in the code.
#allow-func-decl-sugar
from "lib/strings.nut" import join, upper as shout
import "ui/panel.nut"
import "vesta.test" as host

local settings = require("lib/settings.nut")
local visits = persist("visits", @() {count = 0})
visits.count++
local natives = ", ".join(require("sdoradiv.native_modules"))
local absent = require_optional("lib/absent.nut")

print($"{__name__} visit {visits.count}")
print(join(["a", "b", "c"]) + " " + shout("quiet"))
print(panel.describe(settings.theme))
print($"host {host.version}, natives: {natives}")
print($"optional: {absent}")
return {visits = visits, panel = panel}
