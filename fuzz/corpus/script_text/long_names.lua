S = Proxy:GetScene()
S:GetGeomObject("Door01"):Clone(string.rep("x", 200000), "Base")
local t = {}
S:FillTableWithObjectNames(t, ".*"); S:FillTableWithGeomObjectNames(t, "(x*)*y"); S:FillTableWithObjectNames(t, "(a)\\1")
