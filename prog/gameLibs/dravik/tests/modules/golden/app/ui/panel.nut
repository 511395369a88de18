import "../lib/strings.nut" as str
local panels = keepref([])
panels.append("main")
return {
  describe = @(theme) $"panel {str.join(panels)} in {theme}"
}
