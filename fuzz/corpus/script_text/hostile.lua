lua_Proxy.Init = 5
function lua_Proxy:Render() local s = "x" while true do s = s .. s end end