-- The unit script library: vectors, events and actions, and the blocking
-- helpers that turn the per-frame unit steps into calls that return when done.

Vector = {}
Vector.__index = Vector
Vector.__add = function(a, b) return new_vector({a[1] + b[1], a[2] + b[2], a[3] + b[3]}) end
Vector.__sub = function(a, b) return new_vector({a[1] - b[1], a[2] - b[2], a[3] - b[3]}) end
Vector.__mul = function(a, f) return new_vector({a[1] * f, a[2] * f, a[3] * f}) end

function new_vector(t)
	return setmetatable(t, Vector)
end

function Vector:ToLog()
	_ToLog("(" .. self[1] .. ", " .. self[2] .. ", " .. self[3] .. ")")
end

function Vector:length()
	return math.sqrt(self[1] * self[1] + self[2] * self[2] + self[3] * self[3])
end

function Vector:norm()
	local l = self:length()
	return new_vector({self[1] / l, self[2] / l, self[3] / l})
end

function Vector:negative()
	return new_vector({-self[1], -self[2], -self[3]})
end

function VectorDot(a, b)
	return a[1] * b[1] + a[2] * b[2] + a[3] * b[3]
end

function VectorCross(a, b)
	return new_vector({a[2] * b[3] - a[3] * b[2], a[3] * b[1] - a[1] * b[3], a[1] * b[2] - a[2] * b[1]})
end

function AngleBetweenVectors(a, b)
	local c = VectorDot(a, b) / (a:length() * b:length())
	if c > 1 then return 0 end
	return math.acos(c)
end

function AngleBetweenNormVectors(a, b)
	local c = VectorDot(a, b)
	if c > 1 then return 0 end
	return math.acos(c)
end

-- Events[object][predicate] = action; Actions[unit][target] = function.
Events = {}

function UnitManager:InitActions()
	Actions = {}
end

function UnitManager:InitActionsFor(unit)
	Actions[unit] = {}
end

function UnitManager:AddAction(unit, target, f)
	Actions[unit][target] = f
end

function UnitManager:CheckAction(unit, target)
	local f = Actions[unit] and Actions[unit][target]
	if f then f(unit, target) end
end

function AddEvent(object, predicate, action)
	if Events[object] == nil then Events[object] = {} end
	Events[object][predicate] = action
end

function CheckEvents(object)
	local list = Events[object]
	if list == nil then return end
	for predicate, action in pairs(list) do
		if predicate(object) then action(object) end
	end
end

-- Blocking helpers: one step and one Continue per frame.
function Unit:Continue()
	coroutine.yield()
	CheckEvents(self)
end

function Unit:Go()
	self:Move()
	self:Continue()
end

function Unit:GoTo(p)
	self:MoveTo(p[1], p[2], p[3])
	while not self:OnPosition() do
		self:MoveTo(p[1], p[2], p[3])
		self:Continue()
	end
end

function Unit:GoToPath(p)
	self:FollowPath(p[1], p[2], p[3])
	while not self:OnPosition() do
		self:FollowPath(p[1], p[2], p[3])
		self:Continue()
	end
	self:Continue()
end

function Unit:GoToRoundPath(centre, finish)
	self:FollowRoundPath(centre, finish)
	while not self:OnPosition() do
		self:FollowRoundPath(centre, finish)
		self:Continue()
	end
end

function Unit:GoToRoundPathPos(c, e)
	self:FollowRoundPathPos(c[1], c[2], c[3], e[1], e[2], e[3])
	while not self:OnPosition() do
		self:FollowRoundPathPos(c[1], c[2], c[3], e[1], e[2], e[3])
		self:Continue()
	end
end

function Unit:GoToUnit(other)
	local reach = 1.2 * (self:GetRadius() + other:GetRadius())
	while (other:GetPosition() - self:GetPosition()):length() > reach do
		local p = other:GetPosition()
		self:MoveTo(p[1], p[2], 0)
		self:Continue()
	end
end

-- A point on the line from the other unit through this one, well beyond
-- the minimum distance.
local function AwayPoint(self, other, minimum)
	local from = other:GetPosition()
	local d = self:GetPosition() - from
	if d:length() == 0 then d = new_vector({1, 0, 0}) end
	return from + d:norm() * (minimum * 2)
end

function Unit:GoAwayFromUnit(other, minimum)
	local radii = self:GetRadius() + other:GetRadius()
	if minimum < radii then minimum = radii end
	local target = AwayPoint(self, other, minimum)
	local distance = (self:GetPosition() - other:GetPosition()):length()
	while distance < minimum and not self:OnPosition() do
		self:MoveTo(target[1], target[2], 0)
		self:Continue()
		distance = (self:GetPosition() - other:GetPosition()):length()
	end
end

function Unit:GoAwayFromUnitTime(other, seconds)
	local minimum = seconds * self:GetSpeed()
	local radii = self:GetRadius() + other:GetRadius()
	if minimum < radii then minimum = radii end
	local target = AwayPoint(self, other, minimum)
	local start = os.clock()
	local distance = (self:GetPosition() - other:GetPosition()):length()
	while distance < minimum and os.clock() - start < seconds do
		self:MoveTo(target[1], target[2], 0)
		self:Continue()
		distance = (self:GetPosition() - other:GetPosition()):length()
	end
end

function Unit:Wait(seconds)
	if seconds == nil then
		_ToLog("Script error: In function Unit:Wait time to wait is not specified. ")
	end
	local finish = Proxy:GetTime() + seconds
	while Proxy:GetTime() < finish do
		self:Continue()
	end
end

function Unit:TurnTo(object)
	if object == nil then
		_ToLog("Script error: In function Unit:TurnTo() object to turn to is not specified. ")
	end
	while not self:TurnToObject(object) do
		self:Continue()
	end
	self:Continue()
end

function Unit:TurnToUnit(unit)
	if unit == nil then
		_ToLog("Script error: In function Unit:TurnToUnit() unit to turn to is not specified. ")
	end
	while not self:c_TurnToUnit(unit) do
		self:Continue()
	end
	self:Continue()
end

function Unit:TurnToPos(p)
	if p == nil then
		_ToLog("Script error: In function Unit:TurnToPos() position to turn to is not specified. ")
	end
	while not self:TurnToPosition(p[1], p[2], p[3]) do
		self:Continue()
	end
	self:Continue()
end

function Unit:TurnToRandomAngle()
	local p = self:GetPosition()
	self:TurnToPos(new_vector({p[1] + math.random(-100, 100), p[2] + math.random(-100, 100), p[3] + math.random(-100, 100)}))
end

function Unit:TurnToPathDir(p)
	if p == nil then
		_ToLog("Script error: In function Unit:TurnToPathDir() destination to turn to is not specified. ")
	end
	while not self:TurnToPathDirection(p[1], p[2], p[3]) do
		self:Continue()
	end
	self:Continue()
end

function Unit:StartAnimation(name, cycles, children, reset)
	self:StartUnblockedAnimation(name, cycles, children, reset)
	while self:IsAnimationStarted(name) do
		self:Continue()
	end
end

function Unit:StartAnimationBlending(name, cycles, blend, children, reset)
	self:StartUnblockedAnimationBlending(name, cycles, blend, children, reset)
	while self:IsAnimationStarted(name) do
		self:Continue()
	end
end

local function AnimationWaitLength(self, name, cycles)
	if cycles == -1 then return 9999999999 end
	return self:GetAnimationLength(name) * cycles
end

function Unit:StartAnimationWait(name, cycles, children, reset)
	local length = AnimationWaitLength(self, name, cycles)
	self:StartUnblockedAnimation(name, cycles, children, reset)
	self:Wait(length)
end

Unit.StartAnimation2 = Unit.StartAnimationWait

function Unit:StartAnimationBlendingWait(name, cycles, blend, children, reset)
	local length = AnimationWaitLength(self, name, cycles) + blend
	self:StartUnblockedAnimationBlending(name, cycles, blend, children, reset)
	self:Wait(length)
end

function Unit:DoNothing()
	while true do
		self:Continue()
	end
end

function StartAnimationsParallel(list)
	if list == nil then
		_ToLog("ScriptError: Failed to run parallel animaitions. Animation list is nil. ")
		return
	end
	if #list == 0 then
		_ToLog("ScriptError: Failed to run parallel animations. Animation list is empty. ")
		return
	end
	for _, a in ipairs(list) do
		a[1]:StartUnblockedAnimation(a[2], a[3], a[4], a[5])
	end
	repeat
		coroutine.yield()
		local any = false
		for _, a in ipairs(list) do
			if a[1]:IsAnimationStarted(a[2]) then any = true end
		end
	until not any
end

local function CallAction(action, parameters)
	if parameters ~= nil and #parameters > 0 then
		return action(unpack(parameters))
	end
	return action()
end

function SelectRandomAction(actions, parameters)
	if actions == nil then
		_ToLog("ScriptError: Failed to select random action. nil is passed instead of the list. ")
		return
	end
	if #actions == 0 then
		_ToLog("ScriptError: Failed to select random action. list is empty. ")
		return
	end
	return CallAction(actions[math.random(1, #actions)], parameters)
end

function SelectActionWithProbability(actions, weights, parameters)
	if actions == nil or weights == nil then
		_ToLog("ScriptError: Failed to select random action with probability. ")
		if actions == nil then _ToLog("             ActionList is nil.") end
		if weights == nil then _ToLog("             ProbabilityList is nil.") end
		return
	end
	if #actions == 0 or #weights == 0 then
		_ToLog("ScriptError: Failed to select random action with probability. ")
		if #actions == 0 then _ToLog("             ActionList is empty.") end
		if #weights == 0 then _ToLog("             ProbabilityList is empty.") end
		return
	end
	if #actions ~= #weights then
		_ToLog("ScriptError: Failed to select random action with probability.")
		_ToLog("             List sizes are not equal.")
		return
	end
	local total = 0
	for _, w in ipairs(weights) do total = total + w end
	if total <= 0 then
		_ToLog("ScriptError: Failed to select random action with probability. ")
		_ToLog("             Total probability less of equal 0. Must be a positive number greater then 0. ")
		return
	end
	local r = math.random(1, total)
	local sum = 0
	for i, w in ipairs(weights) do
		if r > sum and r <= sum + w then
			return CallAction(actions[i], parameters)
		end
		sum = sum + w
	end
end

function AddSkeletalAnimationsForUnit(unit, root, mesh, list)
	if unit == nil or root == nil or mesh == nil or list == nil then
		_ToLog("Error: Failed to add multiple skeletal animations for Unit. One of parameters is nil. ")
		_ToLog("Call this function like this. ")
		_ToLog("AddSkeletalAnimationsForUnit(Unit01, \"Bip01\", \"Mesh01\", {{\"Walk\", 0, 30}, {\"Idle\", 31, 60}})")
		return
	end
	if #list == 0 then
		_ToLog("Error while adding animatios. Animation list is empty. ")
		_ToLog("Call this function like this. ")
		_ToLog("AddSkeletalAnimationsForUnit(Unit01, \"Bip01\", \"Mesh01\", {{\"Walk\", 0, 30}, {\"Idle\", 31, 60}})")
		return
	end
	for _, a in ipairs(list) do
		unit:AddSkeletalAnimation(a[1], root, mesh, a[2], a[3])
	end
end

function AddAnimationsForObject(object, list)
	if object == nil or list == nil then
		_ToLog("Error: Failed to add multiple animations for object. One of paramters is nil. ")
		_ToLog("Call this function like this. ")
		_ToLog("AddAnimationsForObject(Object01, {{\"Open\", 0, 30}, {\"Close\", 31, 60}})")
		return
	end
	if #list == 0 then
		_ToLog("Error: Failed to add multiple animations for object. Animation list is empty. ")
		_ToLog("Call this function like this. ")
		_ToLog("AddAnimationsForObject(Object01, {{\"Open\", 0, 30}, {\"Close\", 31, 60}})")
		return
	end
	for _, a in ipairs(list) do
		object:AddAnimation(a[1], a[2], a[3])
	end
end

function Probability(percent)
	return math.random(1, 100) <= percent
end

function CompleteWithLeft(text, size, character)
	while string.len(text) < size do text = character .. text end
	return text
end

function CompleteWithRight(text, size, character)
	while string.len(text) < size do text = text .. character end
	return text
end
