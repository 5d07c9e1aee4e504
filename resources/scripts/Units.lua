-- The village's people: the family and their dog through their day. Each
-- unit is one person (or the dog) at one thing: walking, sitting on the
-- bench, on the swing, at the grill, and so on. The day is a round of
-- scenes; in each scene every person is at one thing only, so the units of
-- one person take turns and never show together. The walkers follow paths
-- through the marker nodes of the people's pack ("Path_<name>NN"), the
-- others stay in their places facing the marker "Look_<name>" and play
-- their clips, going from one to the next with a blend. The characters are
-- modelled at a hundred times the world's scale, so every person scales
-- itself by 0.01; the walk and run references of the speed values count in
-- model units.

function Proxy:Init()
end

function Proxy:Render()
end

-- Each character's clips on its animation timeline, {name, frames} at 30
-- frames a second: frame 0 is the rest pose, each clip starts on the frame
-- after the last one's end, and the last frame of a clip equals its first,
-- so the clips loop without a jump.
local WalkerClips = {{"Walk", 36}, {"Run", 20}, {"Stand", 90}}
local SitClips = {{"Sit", 150}}
local SwingClips = {{"Swing", 96}}

-- kind: "Walk" along a path, "Stay" in place, "Swing" on the oak's swing.
-- rhythm: the clips of a stay in turn, each for so many of its loops.
local People = {
	{name = "Father_walk", kind = "Walk", path = "Points", gait = "Walk", clips = WalkerClips},
	{name = "Mother_walk", kind = "Walk", path = "Points", gait = "Walk", clips = WalkerClips},
	{name = "Son_run", kind = "Walk", path = "FilletRect", radius = 28, gait = "Run", clips = WalkerClips},
	{name = "Daughter_ride", kind = "Walk", path = "FilletRect", radius = 28, gait = "Run", clips = {{"Run", 30}}},
	{name = "Father_barbeque", kind = "Stay", clips = {{"Work", 60}, {"Stand", 90}}, rhythm = {{"Work", 4}, {"Stand", 1}}},
	{name = "Mother_sit", kind = "Stay", clips = SitClips, rhythm = {{"Sit", 1}}},
	{name = "Son_swing", kind = "Swing", clips = SwingClips},
	{name = "Dog_eat", kind = "Stay", clips = {{"Eat", 60}}, rhythm = {{"Eat", 1}}},
	{name = "Son_sit", kind = "Stay", clips = SitClips, rhythm = {{"Sit", 1}}},
	{name = "Son_play", kind = "Stay", clips = {{"Play", 75}, {"Stand", 90}}, rhythm = {{"Play", 3}, {"Stand", 1}}},
	{name = "Daughter_sit", kind = "Stay", clips = SitClips, rhythm = {{"Sit", 1}}},
	{name = "Daughter_pet", kind = "Stay", clips = {{"Pet", 90}}, rhythm = {{"Pet", 1}}},
	{name = "Daughter_swing", kind = "Swing", clips = SwingClips},
	{name = "Father_sit", kind = "Stay", clips = SitClips, rhythm = {{"Sit", 1}}},
	{name = "Father_stand", kind = "Stay", clips = {{"Talk", 120}, {"Stand", 90}}, rhythm = {{"Talk", 1}, {"Stand", 1}}},
	{name = "Father_work", kind = "Stay", clips = {{"Chop", 45}, {"Stand", 90}}, rhythm = {{"Chop", 5}, {"Stand", 1}}},
	{name = "Mother_stand", kind = "Stay", clips = {{"Talk", 120}, {"Stand", 90}}, rhythm = {{"Stand", 1}, {"Talk", 1}}},
	{name = "Mother_sweep", kind = "Stay", clips = {{"Sweep", 50}, {"Stand", 90}}, rhythm = {{"Sweep", 6}, {"Stand", 1}}},
	{name = "Mother_water", kind = "Stay", clips = {{"Water", 90}, {"Stand", 90}}, rhythm = {{"Water", 2}, {"Stand", 1}}},
	{name = "Dog_pet", kind = "Stay", clips = {{"Sit", 60}}, rhythm = {{"Sit", 1}}},
	{name = "Father_embrace", kind = "Stay", clips = {{"Embrace", 120}, {"Stand", 90}}, rhythm = {{"Stand", 1}, {"Embrace", 3}}},
	{name = "Mother_embrace", kind = "Stay", clips = {{"Embrace", 120}, {"Stand", 90}}, rhythm = {{"Stand", 1}, {"Embrace", 3}}},
}

-- The village's dog that trots round the barbecue on its own keys.
local VillageDog = {name = "Dog_barbeque", kind = "Trot"}

-- The day: who does what in each scene, SceneLength seconds a scene, then
-- round again. The dog waits by the grill while the father cooks, sits up
-- to the daughter's hand, and eats at its bowl.
Day = {
	{"Father_barbeque", "Mother_water", "Son_play", "Daughter_ride", "Dog_barbeque"},
	{"Father_work", "Mother_sweep", "Son_swing", "Daughter_pet", "Dog_pet"},
	{"Father_walk", "Mother_walk", "Son_run", "Daughter_swing", "Dog_eat"},
	{"Father_stand", "Mother_stand", "Son_sit", "Daughter_sit", "Dog_eat"},
	{"Father_sit", "Mother_sit", "Son_run", "Daughter_ride", "Dog_eat"},
	{"Father_embrace", "Mother_embrace", "Son_swing", "Daughter_pet", "Dog_pet"},
}
SceneLength = 20

-- Clips blend into one another over this many seconds.
BlendTime = 0.4

-- The swing on the oak: one swing forth and back every SwingPeriod seconds,
-- as far as SwingAmplitude degrees to each side once under way; it takes
-- SwingRamp seconds to get going and to come to rest.
SwingPeriod = 3.2
SwingAmplitude = 10
SwingRamp = 2

local function SceneAt(t)
	return math.floor(t / SceneLength) % #Day + 1
end

local function InScene(scene, name)
	for _, who in ipairs(Day[scene]) do
		if who == name then
			return true
		end
	end
	return false
end

-- When the run of scenes with this person's thing, from the one at time t,
-- ends.
local function StageEnd(name, t)
	local finish = (math.floor(t / SceneLength) + 1) * SceneLength
	for _ = 2, #Day do
		if not InScene(SceneAt(finish), name) then
			break
		end
		finish = finish + SceneLength
	end
	return finish
end

local function Marker(name)
	local scene = Proxy:GetScene()
	if not scene:HasObject(name) then
		return nil
	end
	return scene:GetObject(name):GetPosition()
end

-- A path named after the walker through its markers: a closed spline for
-- "Points", a running track between the first two for "FilletRect".
local function BuildWalk(manager, person)
	local points = {}
	while true do
		local p = Marker(string.format("Path_%s%02d", person.name, #points + 1))
		if p == nil then
			break
		end
		points[#points + 1] = p
	end
	if #points < 2 then
		_ToLog("Units.lua: no path markers for " .. person.name)
		return false
	end
	for _, p in ipairs(points) do
		manager:AddCustomPathPoint(p[1], p[2], p[3])
	end
	if person.path == "FilletRect" then
		manager:AddCustomPathPoint(person.radius, 8, 0)
	else
		manager:AddCustomPathPoint(points[1][1], points[1][2], points[1][3])
	end
	manager:BuildCustomPath(person.name, person.path)
	manager:SetPathLoop(person.name, true)
	return true
end

-- The people's meshes are skinned on the graphics card.
local function SkinOnDevice(meshName)
	local object = UnitScene:GetGeomObject(meshName)
	for i = 0, object:GetNumMeshes() - 1 do
		object:GetMesh(i):GetMaterial():SetEffectNameTemplate("Skinned.*")
	end
	object:SetEnableHardwareSkinning(true)
end

local function AddPerson(manager, person)
	if not Proxy:GetScene():HasObject("Dummy_" .. person.name) then
		_ToLog("Units.lua: no character for " .. person.name)
		return nil
	end
	SkinOnDevice(person.name)
	local unit = manager:AddUnit("Dummy_" .. person.name, person.name, "_" .. person.name, "Live")
	if unit == nil then
		return nil
	end
	unit:SetVariable("OrigName", person.name)
	unit:SetGetPositionFromSurface(false)
	-- No one steps aside: the walks do not cross, and who is out at once
	-- keeps to places of their own.
	unit:SetRadius(-100)
	unit:SetScale(0.01)
	local look = Marker("Look_" .. person.name)
	if look ~= nil then
		unit:TurnToPositionAtOnce(look[1], look[2], look[3])
	end
	local frame = 1
	for _, clip in ipairs(person.clips) do
		unit:AddSkeletalAnimation(clip[1], person.name .. "_Bip01", person.name, frame, frame + clip[2])
		frame = frame + clip[2] + 1
	end
	return unit
end

local Kinds = {}

function UnitManager:Init()
	local scene = Proxy:GetScene()
	for _, person in ipairs(People) do
		if person.path == nil or BuildWalk(self, person) then
			if AddPerson(self, person) ~= nil then
				Kinds[person.name] = person
			end
		end
	end
	-- The swing's riders swing with the swing.
	for _, person in ipairs(People) do
		if person.kind == "Swing" and scene:HasObject("Rope01") and scene:HasObject("Dummy_" .. person.name) then
			scene:GetObject("Rope01"):Link(scene:GetObject("Dummy_" .. person.name))
		end
	end
	if scene:HasObject("Dog_barbeque_root") and scene:HasObject("Dog_barbeque") then
		local dog = self:AddUnit("Dog_barbeque_root", "Dog_barbeque", "_Dog_barbeque", "Live")
		if dog ~= nil then
			dog:SetVariable("OrigName", "Dog_barbeque")
			dog:SetGetPositionFromSurface(false)
			dog:SetRadius(-100)
			dog:AddMatrixAnimation("Round", 0, 240)
			Kinds[VillageDog.name] = VillageDog
		end
	end
end

-- The product adds the scaling node "UnitMatrixObject" only after this
-- script's set-up, so the people who stay in their places go under it on
-- their first step. Link keeps their place and size in the world, and no step
-- writes their dummies again. The walkers stay at the top: each step places
-- a walker's dummy in world units, which the node would scale once more;
-- the swing's riders hang from the swing.
local function UnderUnitMatrix(name)
	local scene = Proxy:GetScene()
	if scene:HasObject("UnitMatrixObject") and scene:HasObject("Dummy_" .. name) then
		scene:GetObject("UnitMatrixObject"):Link(scene:GetObject("Dummy_" .. name))
	end
end

-- Each thing a unit does, from its scene's start until `finish`.
local Doings = {}

function Doings.Walk(unit, person, finish)
	unit:StartUnblockedAnimation(person.gait, -1, true, false)
	while Proxy:GetTime() < finish do
		unit:Go()
	end
	unit:StopAnimation(person.gait, true)
end

function Doings.Stay(unit, person, finish)
	local k = 1
	local blend = 0
	while Proxy:GetTime() < finish do
		local clip, loops = person.rhythm[k][1], person.rhythm[k][2]
		if blend > 0 then
			unit:StartUnblockedAnimationBlending(clip, -1, blend, true, false)
		else
			unit:StartUnblockedAnimation(clip, -1, true, false)
		end
		local till = math.min(finish, Proxy:GetTime() + loops * unit:GetAnimationLength(clip))
		while Proxy:GetTime() < till do
			unit:Continue()
		end
		k = k % #person.rhythm + 1
		blend = BlendTime
	end
	for _, clip in ipairs(person.rhythm) do
		unit:StopAnimation(clip[1], true)
	end
end

function Doings.Swing(unit, person, finish)
	local rope = nil
	if Proxy:GetScene():HasObject("Rope01") then
		rope = Proxy:GetScene():GetObject("Rope01")
	end
	unit:StartUnblockedAnimation("Swing", -1, true, false)
	local start = Proxy:GetTime()
	local angle = 0
	while Proxy:GetTime() < finish do
		local now = Proxy:GetTime()
		if rope ~= nil then
			local reach = math.min(1, (now - start) / SwingRamp, (finish - now) / SwingRamp)
			local a = SwingAmplitude * reach * math.sin((now - start) * 2 * math.pi / SwingPeriod)
			rope:RotateY(a - angle)
			angle = a
		end
		unit:Continue()
	end
	if rope ~= nil then
		rope:RotateY(-angle)
	end
	unit:StopAnimation("Swing", true)
end

function Doings.Trot(unit, person, finish)
	unit:StartUnblockedAnimation("Round", -1, true, false)
	while Proxy:GetTime() < finish do
		unit:Continue()
	end
	unit:StopAnimation("Round", true)
end

-- A unit's life: out of sight until its scene, at its thing through the
-- scenes that have it, then out of sight again.
function Unit:Live()
	local name = self:GetVariable("OrigName")
	local person = Kinds[name]
	if person.kind == "Stay" then
		UnderUnitMatrix(name)
	end
	if person.kind == "Walk" then
		self:SetCustomPath(name)
		self:SetPathLoop(true)
		self:SetPositionOnPath(0)
	end
	local shown = nil
	while true do
		local now = Proxy:GetTime()
		local on = InScene(SceneAt(now), name)
		if on ~= shown then
			self:SetVisible(on)
			shown = on
		end
		if on then
			Doings[person.kind](self, person, StageEnd(name, now))
		else
			self:Continue()
		end
	end
end
