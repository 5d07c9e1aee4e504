-- The village's people: the family and their dog. The walkers follow paths
-- through the marker nodes of the people's pack ("Path_<name>NN"), the others
-- stay in their places and play their own animations, each facing the marker
-- "Look_<name>". The characters are modelled at a hundred times the world's
-- scale, so every person scales itself by 0.01; the walk and run references
-- of the speed values count in model units.

function Proxy:Init()
end

function Proxy:Render()
end

-- Each character's clips on its animation timeline: {name, first frame,
-- last frame} at 30 frames a second; frame 0 is the rest pose, and the last
-- frame of a clip equals its first, so the clips loop without a jump.
local WalkerClips = {{"Walk", 1, 37}, {"Run", 38, 58}, {"Stand", 59, 149}}

local People = {
	{name = "Father_walk", ai = "Stroll", path = "Points", gait = "Walk", clips = WalkerClips},
	{name = "Mother_walk", ai = "Stroll", path = "Points", gait = "Walk", clips = WalkerClips},
	{name = "Son_run", ai = "Stroll", path = "FilletRect", radius = 30, gait = "Run", clips = WalkerClips},
	{name = "Daughter_ride", ai = "Stroll", path = "FilletRect", radius = 28, gait = "Run", clips = WalkerClips},
	{name = "Father_barbeque", ai = "Stay", action = "Work", clips = {{"Work", 1, 61}, {"Stand", 62, 152}}},
	{name = "Mother_sit", ai = "Stay", action = "Sit", clips = {{"Sit", 1, 151}}},
	{name = "Son_swing", ai = "Swing", action = "Swing", clips = {{"Swing", 1, 97}}},
	{name = "Dog_eat", ai = "Stay", action = "Eat", clips = {{"Eat", 1, 61}}},
}

-- The swing on the oak: one swing forth and back every SwingPeriod seconds,
-- as far as SwingAmplitude degrees to each side.
SwingPeriod = 3.2
SwingAmplitude = 10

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
		return nil
	end
	SkinOnDevice(person.name)
	local unit = manager:AddUnit("Dummy_" .. person.name, person.name, "_" .. person.name, person.ai)
	if unit == nil then
		return nil
	end
	unit:SetVariable("OrigName", person.name)
	unit:SetGetPositionFromSurface(false)
	-- No one steps aside: the walks do not cross.
	unit:SetRadius(-100)
	unit:SetScale(0.01)
	local look = Marker("Look_" .. person.name)
	if look ~= nil then
		unit:TurnToPositionAtOnce(look[1], look[2], look[3])
	end
	for _, clip in ipairs(person.clips) do
		unit:AddSkeletalAnimation(clip[1], person.name .. "_Bip01", person.name, clip[2], clip[3])
	end
	if person.gait ~= nil then
		unit:SetVariable("Gait", person.gait)
	end
	if person.action ~= nil then
		unit:SetVariable("Action", person.action)
	end
	return unit
end

function UnitManager:Init()
	for _, person in ipairs(People) do
		if person.path == nil or BuildWalk(self, person) then
			AddPerson(self, person)
		end
	end
	-- The swing's rider swings with the swing.
	local scene = Proxy:GetScene()
	if scene:HasObject("Rope01") and scene:HasObject("Dummy_Son_swing") then
		scene:GetObject("Rope01"):Link(scene:GetObject("Dummy_Son_swing"))
	end
	-- The dog of the village trots round the barbecue on its own keys.
	if scene:HasObject("Dog_barbeque_root") and scene:HasObject("Dog_barbeque") then
		local dog = self:AddUnit("Dog_barbeque_root", "Dog_barbeque", "_Dog_barbeque", "Trot")
		if dog ~= nil then
			dog:SetVariable("OrigName", "Dog_barbeque")
			dog:SetGetPositionFromSurface(false)
			dog:SetRadius(-100)
			dog:AddMatrixAnimation("Round", 0, 240)
		end
	end
end

function Unit:Stroll()
	self:SetCustomPath(self:GetVariable("OrigName"))
	self:SetPathLoop(true)
	self:SetPositionOnPath(0)
	self:StartUnblockedAnimation(self:GetVariable("Gait"), -1, true, false)
	while true do
		self:Go()
	end
end

-- The product adds the scaling node "UnitMatrixObject" only after this
-- script's set-up, so the people who stay in their places go under it on
-- their first step. Link keeps their place and size in the world, and no step
-- writes their dummies again. The walkers stay at the top: each step places
-- a walker's dummy in world units, which the node would scale once more.
local function UnderUnitMatrix(name)
	local scene = Proxy:GetScene()
	if scene:HasObject("UnitMatrixObject") and scene:HasObject("Dummy_" .. name) then
		scene:GetObject("UnitMatrixObject"):Link(scene:GetObject("Dummy_" .. name))
	end
end

function Unit:Stay()
	UnderUnitMatrix(self:GetVariable("OrigName"))
	self:StartUnblockedAnimation(self:GetVariable("Action"), -1, true, false)
	self:DoNothing()
end

function Unit:Swing()
	local rope = nil
	if Proxy:GetScene():HasObject("Rope01") then
		rope = Proxy:GetScene():GetObject("Rope01")
	end
	self:StartUnblockedAnimation("Swing", -1, true, false)
	local angle = 0
	while true do
		if rope ~= nil then
			local a = SwingAmplitude * math.sin(Proxy:GetTime() * 2 * math.pi / SwingPeriod)
			rope:RotateY(a - angle)
			angle = a
		end
		self:Continue()
	end
end

function Unit:Trot()
	self:StartUnblockedAnimation("Round", -1, true, false)
	self:DoNothing()
end
