// How the proxy, scene and node methods take their arguments: one table of
// calls, each with the results the script sees and the exact log lines.
#include "ScriptFixture.h"

using script_test::ScriptTest;

namespace {

// Each row of the table below is evaluated as script in one scene, and its results and new log
// text are compared exactly. This chunk runs first and leaves the globals that the rows use: S for
// the scene, and Base, Rider, Pivot and Door01, which the Get calls set under the node names. The
// state is opened once, not once for each row, so a row sees what earlier rows changed. Bad plain
// arguments do not raise script errors here: the method logs a message and returns, and the next
// row runs normally.
const char* const kSetup = R"(
S = Proxy:GetScene()
S:GetObject("Base"); S:GetObject("Rider"); S:GetObject("Pivot")
S:GetGeomObject("Door01")
)";

// One row: what the script calls, what it gets back and what is logged. A refused call shows its
// fallback in the results and its reason in the log. An accepted call has an empty log unless the
// method fails for another reason, such as an unknown name.
struct Call {
    // An expression list, not a statement. A method that returns nothing counts as nil inside an
    // expression, so "Door01:SetVisible(false) or Door01:IsVisible()" first makes the change and
    // then yields the state it left.
    const char* script;
    // Several results are joined by a comma and a space, as in "true, false". A returned nil
    // appears as the word nil, while a call that returns no value gives empty text, so the two are
    // told apart.
    const char* results;
    // The whole text logged during the call, with its line breaks and spelling. Changing a message
    // in a method means changing its rows here, and an extra line also fails the row. The function
    // named in a message can differ from the one called: GetCtrlValue reports as GetLuaString, and
    // HasObject as GetObject.
    const char* log;
};

// Order matters, since rows change the scene. SetPosition(5, '0', 0) moves Base, and the later
// camera distance of 11.180339813232, the root of 125 in float precision, is measured from where
// Base then stands. Numbers pass as strings: RegisterInCtrl(3, 4, false, 5) creates a global named
// '3'. Text passes as numbers, and a mesh number loses its fraction: '0.7' selects mesh 0, the
// only one in the range [0, 0], so the material becomes Gold. Booleans are not converted, so
// SetVisible(0) is refused. Names are case-sensitive: 'Lamp' is found and 'lamp' is not.
const Call kCalls[] = {
    // Proxy.
    {"Proxy:GetCtrlValue({})", "nil", "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n"},
    {"Proxy:GetCtrlValue(5)", "0", ""},
    {"Proxy:ValueChanged(true)", "nil", "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n"},
    {"Proxy:ValueChanged(12)", "false", ""},
    {"Proxy:RegisterInCtrl('v', 't', true, {})", "",
     "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n"},
    {"Proxy:RegisterInCtrl('v', 't', 1, 'f')", "",
     "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n"},
    {"Proxy:RegisterInCtrl('v', {}, false, 'f')", "",
     "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n"},
    {"Proxy:RegisterInCtrl(nil, 't', false, 'f')", "",
     "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n"},
    {"Proxy:RegisterInCtrl(3, 4, false, 5) or _G['3']", "0", ""},
    {"Proxy:SendMessage(nil)", "", "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n"},
    {"Proxy:SendMessage(1.5)", "", ""},
    {"Proxy:GetSceneByName(false)", "nil",
     "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n"},
    {"Proxy:GetSceneByName('Nowhere')", "nil", ""},
    // Scene handle.
    {"S:GetObject(nil)", "nil", "Error in function Scene:GetObject bad parameters\n"},
    {"S:GetObject('Nobody')", "nil", "Error in function Scene:GetObject() no object with name \"Nobody\"\n"},
    {"S:GetGeomObject({})", "nil", "Error in function Scene:GetObject bad parameters\n"},
    {"S:GetGeomObject('Cam')", "nil", "Error in function Scene:GetGeomObject() no object with name \"Cam\"\n"},
    {"S:GetGeomObject('Pivot')", "nil",
     "Warning. There is object and GeomObject in scene with name \"Pivot\"\n"
     "Error in function Scene:GetGeomObject() no object with name \"Pivot\"\n"},
    {"S:HasObject({})", "false", "Error in function Scene:GetObject bad parameters\n"},
    {"S:HasObject('Lamp'), S:HasObject('lamp')", "true, false", ""},
    {"S:CloneUnitObject('Door01', {})", "", "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n"},
    {"S:CloneUnitObject(true, '_x', false)", "",
     "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n"},
    {"S:CloneUnitObject('Lamp', '_x')", "",
     "Error at function Scene::CloneUnitObject. Failed to find unit object Lamp in scene.\n"},
    {"S:FillTableWithObjectNames({}, {})", "",
     "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n"},
    {"S:FillTableWithObjectNames({}, 'D', 'x')", "",
     "Error at function CUnit::FillTableWithObjects invalid parameter count.\n"},
    {"S:FillTableWithGeomObjectNames('D')", "",
     "Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n"},
    {"S:FillTableWithGeomObjectNames({}, nil)", "",
     "Error at function Scene::FillTableWithGeomObjectNames bad parameter 1, expected string.\n"},
    // Nodes: numbers as text and text as numbers, booleans strictly.
    {"Base:SetPosition(5, '0', 0)", "", ""},
    {"Base:SetPosition(1, 'x', 3)", "",
     "Object Error: bad parameters at function Object::SetPosition\n\tObject name: \"Base\"\n"},
    {"Base:RotateZ('abc')", "",
     "Object Error: bad parameter (1) at function lua_Object::RotateZ expected number\n\tObject name: \"Base\"\n"},
    {"Base:RotateParentZ(nil)", "",
     "Object Error: bad parameter (1) at function lua_Object::RotateParentZ expected number\n\tObject name: \"Base\"\n"},
    {"Base:SetScale({})", "",
     "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n\tObject name: \"Base\"\n"},
    {"Base:OutputDebugInfo(1)", "",
     "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n\tObject name: \"Base\"\n"},
    {"Base:SetBoundingBoxSize('big')", "",
     "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n\tObject name: \"Base\"\n"},
    {"Base:SetStartAnimationFromParent(true, 0)", "",
     "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n"
     "\tObject name: \"Base\"\n"},
    {"Base:SetStartAnimationFromParent(nil, true)", "",
     "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n"
     "\tObject name: \"Base\"\n"},
    {"Base:IsAnimationStarted({})", "false",
     "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n"
     "\tObject name: \"Base\"\n"},
    {"Base:IsAnimationStarted(5)", "false",
     "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation \"5\".\n"},
    {"Base:StopAnimation('walk', 1)", "", "Units Error: bad parameters at function AnimationController::Stop\n"},
    {"Base:StopAnimation('walk', false)", "",
     "Error at function AnimationController::Stop no animation with given name \"walk\".\n"},
    {"Base:AddAnimation('walk', 'a', 3)", "", "Units Error: bad parameters at function AnimationController::AddAnimation\n"},
    {"Base:StartAnimation('walk', 1, true, nil)", "", "Units Error: bad parameters at function AnimationController::Start\n"},
    {"Base:StartUnblockedAnimation('walk', 1, 0, true)", "",
     "Units Error: bad parameters at function AnimationController::Start\n"},
    {"Base:StartAnimation('walk', '1', true, false)", "",
     "Error at function AnimationController::Start no animation with given name \"walk\".\n"},
    {"Base:SetAnimationSpeed('walk', 'fast')", "",
     "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n\tObject name: \"Base\"\n"},
    {"Base:SetAnimationSpeed(true, 2)", "",
     "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n\tObject name: \"Base\"\n"},
    {"Base:SetAnimationSpeed('walk', 2)", "",
     "Error at function AnimationController::SetAnimationSpeed no animation with given name \"walk\".\n"},
    {"Base:GetDistanceToUnit(Base)", "0",
     "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n\tObject name: \"Base\"\n"},
    {"Base:Clone({})", "", "Object Error: bad parameters at function lua_Object::Clone\n\tObject name: \"Base\"\n"},
    {"Base:Clone('')", "", "ERROR: object \"Base\" already exists in the scene!\n"},
    {"Base:GetName(), Base:GetParentName(), Pivot:GetParentName()", "Base, SceneRoot, SceneRoot", ""},
    {"Base:GetDistanceToCamera()", "11.180339813232", ""},
    // Geometry nodes.
    {"Door01:SetMaterial('Gold', 'x')", "",
     "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n"
     "\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:SetMaterial(nil, 0)", "",
     "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n"
     "\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:SetMaterial(7, 0)", "",
     "Error at function lua_GeomObject::SetMaterial, no material with name 7.\n\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:SetMaterial('Gold', 1)", "",
     "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"
     "\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:GetMaterialName(-1)", "",
     "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n"
     "\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:GetMaterialName('x')", "",
     "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n"
     "\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:SetMaterial('Gold', '0.7') or Door01:GetMaterialName(0)", "Gold", ""},
    {"Door01:AddMeshAnimation('m', 0)", "",
     "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n"
     "\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:AddSkeletalAnimation('s', 'Bone', 0, 'x')", "",
     "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n"
     "\tlua_GeomObject name: \"Door01\"\n"},
    {"Door01:AddSkeletalAnimation('s', 'Bone', 0, 10)", "",
     "Error: mesh 0 of object Door01 doesn't contain bones!\n"
     "Error while adding animation no object with name \"Bone\"\n"},
    {"Door01:SetVisible(0)", "",
     "Object Error: bad parameters at function lua_GeomObject::SetVisible\n\tObject name: \"Door01\"\n"},
    {"Door01:SetVisible(false) or Door01:IsVisible()", "false", ""},
    {"Door01:Clone({})", "", "Object Error: bad parameters at function lua_GeomObject::Clone\n\tObject name: \"Door01\"\n"},
    // Handles without a node.
    {"lua_Object():GetPosition()", "", "lua_Object::GetPosition lua_Object does not have attached Object\n"},
    {"lua_GeomObject():SetMaterial('Gold', 0)", "",
     "lua_GeomObject::SetMaterial lua_Object does not have attached Object\n"},
    {"Base:Link(lua_Object())", "", "lua_Object::Link lua_Object does not have attached Object\n"},
    {"Base:Unlink(lua_Object())", "", "lua_Object::Unlink lua_Object does not have attached Object\n"},
    {"Base:Link(Base)", "", "lua_Object::Link wrong argument passed\n"},
};

// Runs the whole table in one test. The checks are EXPECTs, so one wrong row does not hide those
// after it, though a row that should have changed the scene can make later rows fail too. When
// several fail, start with the first.
TEST_F(ScriptTest, MethodsTakeArgumentsFromTheTopAndLogBadOnes)
{
    // Without the globals from the setup chunk nearly every row would fail for the wrong reason,
    // so the test stops here if it does not run.
    ASSERT_TRUE(OpenState(kSetup));
    for (const Call& call : kCalls) {
        // Taken anew for each row, so messages from the setup chunk and from earlier rows are not
        // counted.
        const size_t mark = Mark();
        // Must run before the log is read, since evaluating the script is what writes the messages
        // compared on the next line.
        EXPECT_EQ(Eval(call.script), call.results) << call.script;
        // Rows with an empty log are checked as well: a call with acceptable arguments must not
        // log anything.
        EXPECT_EQ(LogSince(mark), call.log) << call.script;
    }
}

}  // namespace
