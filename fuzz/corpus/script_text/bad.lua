Proxy:RegisterInCtrl(1, 2, 3, 4); Proxy:GetCtrlValue({}); Proxy:SendMessage()
MainScene = 5; Proxy = nil; coroutine = nil
setmetatable(_G, {__index = function() error("strict") end, __newindex = function() error("strict") end})
while true do end
