function lua_Proxy:Init()
  S = Proxy:GetScene()
  Proxy:RegisterInCtrl("Fuzz", "Fuzz", true, "OnFuzz")
  F = Proxy:GetSceneByName("Other")
end
function OnFuzz(v) seen = v; coroutine.yield() end
function lua_Proxy:Render()
  local t = Proxy:GetTime() + Proxy:GetElapsedTime()
  if Proxy:ValueChanged("LuaVariables.Fuzz") then Proxy:SendMessage("changed " .. t) end
  Proxy:GetCtrlValue("Fog.Density")
  coroutine.yield()
end
function lua_Proxy:CameraChanged() error("camera") end
