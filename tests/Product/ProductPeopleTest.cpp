// The shipped people: the generated people's pack (skeletons bound where a
// body's parts are, at the scale the units shrink them by) and "Units.lua"
// with the library script and the shipped values, run by the product over
// the small village on the null device at a fixed 1/30 s a frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Effects/EffectManager.h"
#include "Graphics/Material.h"
#include "ProductSceneFixture.h"
#include "Scene/Mesh.h"
#include "Storage/Storage.h"
#include "Units/AnimationController.h"
#include "Units/Unit.h"
#include "Units/UnitController.h"
#include "Units/UnitManager.h"
#include "Utils/Timer.h"

#include <lua.hpp>

namespace {

using namespace product_test;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The units that move, with the shipped speed values and a time of the day
// when each is out.
struct Walker {
    const char* unit;
    const char* gait;
    float speed, reference;  // the shipped values
    int outAt;               // seconds
};
const Walker kWalkers[] = {{"_Daughter_ride", "Run", 25, 2700, 0},
                           {"_Father_walk", "Walk", 15, 1500, 40},
                           {"_Mother_walk", "Walk", 15, 1400, 40},
                           {"_Son_run", "Run", 25, 2700, 40}};

// The units that stay in their places, each with the clip it starts with.
struct Stayer {
    const char* unit;
    const char* action;
};
const Stayer kStayers[] = {
    {"_Father_barbeque", "Work"}, {"_Mother_sit", "Sit"},     {"_Dog_eat", "Eat"},          {"_Son_sit", "Sit"},
    {"_Son_play", "Play"},        {"_Daughter_sit", "Sit"},   {"_Daughter_pet", "Pet"},     {"_Father_sit", "Sit"},
    {"_Father_stand", "Talk"},    {"_Father_work", "Chop"},   {"_Mother_stand", "Stand"},   {"_Mother_sweep", "Sweep"},
    {"_Mother_water", "Water"},   {"_Dog_pet", "Sit"},        {"_Father_embrace", "Stand"}, {"_Mother_embrace", "Stand"}};

// The names of the values text's per-person speeds, in its order.
std::vector<std::string> ValuesTextPeople()
{
    std::istringstream text(ReadFile(TARN_RESOURCE_DIR "/values.txt"));
    std::vector<std::string> names;
    std::string line;
    const std::string key = "Units.People.Speeds.";
    while (std::getline(text, line))
        if (line.rfind(key, 0) == 0)
            names.push_back(line.substr(key.size(), line.find(' ') - key.size()));
    return names;
}

// The generated people's pack and its nodes by name.
struct BuiltPeople {
    ScenePack::Scene pack;
    std::map<std::string, const ScenePack::GeomObject*> nodes;
};

std::unique_ptr<BuiltPeople> ReadPeoplePack()
{
    auto out = std::make_unique<BuiltPeople>();
    if (!out->pack.ParseFromString(ReadFile(TARN_PRODUCT_SCENE_DIR "/Units.sss")))
        return nullptr;
    for (const ScenePack::GeomObject& node : out->pack.geomobject())
        out->nodes[node.object().name()] = &node;
    return out;
}

// ---- the pack --------------------------------------------------------------------

TEST(PeoplePack, SkeletonsBindTheBodysPartsAtTheUnitsScale)
{
    const std::unique_ptr<BuiltPeople> people = ReadPeoplePack();
    ASSERT_NE(people, nullptr);
    std::map<std::string, const ScenePack::GeomObject*>& nodes = people->nodes;

    struct Case {
        const char* name;
        float height;       // world units (the dog's ears included), once the unit scales the model by 0.01
        const char* top;    // the bone of the highest vertex
        const char* lowest; // the bone of the lowest vertex (one of two sides)
    };
    const Case cases[] = {{"Father_walk", 32, "_Head", "_Calf"},   {"Mother_sit", 30, "_Head", "_Calf"},
                          {"Son_swing", 22, "_Head", "_Calf"},     {"Son_play", 22, "_Head", "_Calf"},
                          {"Father_embrace", 32, "_Head", "_Calf"}, {"Daughter_pet", 20, "_Head", "_Calf"},
                          {"Dog_eat", 21, "_Head", "_Leg"},        {"Dog_pet", 21, "_Head", "_Leg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(nodes.count(c.name) && nodes.count(std::string("Dummy_") + c.name));
        const ScenePack::GeomObject& body = *nodes[c.name];
        EXPECT_EQ(body.object().parentname(), std::string("Dummy_") + c.name);
        ASSERT_EQ(body.meshframe_size(), 1);
        ASSERT_EQ(body.meshframe(0).mesh_size(), 1);
        const ScenePack::Mesh& mesh = body.meshframe(0).mesh(0);
        ASSERT_EQ(mesh.vertexformat(), 0x111C) << "three weights, four bone bytes, a normal, one set";
        // Every bone is a node of this character, its first key the rest pose.
        std::vector<std::string> bones(static_cast<size_t>(mesh.bone_size()));
        for (const ScenePack::Bone& bone : mesh.bone()) {
            ASSERT_LT(bone.index(), mesh.bone_size());
            bones[static_cast<size_t>(bone.index())] = bone.name();
            ASSERT_TRUE(nodes.count(bone.name())) << bone.name();
            EXPECT_GT(nodes[bone.name()]->object().matrixframe_size(), 60) << bone.name() << " is animated";
            EXPECT_EQ(nodes[bone.name()]->object().matrixframe(0).time(), 0);
        }
        EXPECT_EQ(bones[0], std::string(c.name) + "_Bip01") << "the root bone the script names";
        float low = 1e9f, high = -1e9f;
        size_t lowBone = 0, highBone = 0;
        const std::string& bytes = mesh.vertices();
        for (int i = 0; i < mesh.numvertices(); ++i) {
            const char* v = bytes.data() + static_cast<size_t>(i) * 48;
            float p[6];
            std::memcpy(p, v, sizeof p);
            uint8_t index[4];
            std::memcpy(index, v + 24, 4);
            ASSERT_EQ(p[3], 1.0f);
            ASSERT_LT(index[0], bones.size());
            if (p[2] < low)
                low = p[2], lowBone = index[0];
            if (p[2] > high)
                high = p[2], highBone = index[0];
        }
        EXPECT_NEAR(low * 0.01f, 0, 0.5f) << "stands on its feet";
        EXPECT_NEAR(high * 0.01f, c.height, c.height * 0.1f);
        EXPECT_NE(bones[highBone].find(c.top), std::string::npos) << bones[highBone];
        EXPECT_NE(bones[lowBone].find(c.lowest), std::string::npos) << bones[lowBone];
        // The dummy already carries the units' scale, so the pack alone shows
        // the character at the world's size.
        const ScenePack::Matrix& dummy = nodes[std::string("Dummy_") + c.name]->object().matrixframe(0).matrix();
        const float sx = std::hypot(dummy.values(0), dummy.values(1), dummy.values(2));
        EXPECT_NEAR(sx, 0.01f, 1e-6f);
    }
    for (const char* walk : {"Father_walk", "Mother_walk", "Son_run", "Daughter_ride"}) {
        EXPECT_TRUE(nodes.count(std::string("Path_") + walk + "01")) << walk;
        EXPECT_TRUE(nodes.count(std::string("Path_") + walk + "02")) << walk;
    }
}

// Seen from above (the shadow projector, the director's high cameras) a body
// shows its top: a ray straight down through the middle of a figure first
// meets a face turned up, not the inside of the body's underside through a
// hole at the top of a rounded part.
TEST(PeoplePack, ARayFromAboveFirstMeetsTheTopOfTheBody)
{
    struct Case {
        const char* pack;
        const char* object;
    };
    const Case cases[] = {{"Units.sss", "Dog_eat"},
                          {"Units.sss", "Father_walk"},
                          {"Tarnhollow.SSS", "Dog_barbeque"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pack) + " " + c.object);
        ScenePack::Scene pack;
        ASSERT_TRUE(pack.ParseFromString(ReadFile(std::string(TARN_PRODUCT_SCENE_DIR) + "/" + c.pack)));
        const ScenePack::Mesh* mesh = nullptr;
        for (const ScenePack::GeomObject& node : pack.geomobject())
            if (node.object().name() == c.object && node.meshframe_size() > 0 && node.meshframe(0).mesh_size() > 0)
                mesh = &node.meshframe(0).mesh(0);
        ASSERT_NE(mesh, nullptr);
        // Positions first, then the blend weights the format names, then the normal.
        const int format = mesh->vertexformat();
        const int weights[] = {0, 0, 0, 1, 2, 3, 4, 5};
        const size_t normalAt = 12 + 4 * static_cast<size_t>(weights[(format & 0xE) >> 1]);
        ASSERT_TRUE(format & 0x10) << "a normal";
        const size_t stride = static_cast<size_t>(scenepack::VertexStride(format));
        auto read = [&](int vertex, size_t at) {
            float v[3];
            std::memcpy(v, mesh->vertices().data() + static_cast<size_t>(vertex) * stride + at, sizeof v);
            return D3DXVECTOR3(v[0], v[1], v[2]);
        };
        float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        for (int i = 0; i < mesh->numvertices(); ++i) {
            const D3DXVECTOR3 p = read(i, 0);
            lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
            lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
        }
        const float x = (lo[0] + hi[0]) / 2, y = (lo[1] + hi[1]) / 2;
        float top = -1e9f, normalZ = 0;
        for (int t = 0; t + 2 < mesh->numindices(); t += 3) {
            uint16_t index[3];
            std::memcpy(index, mesh->indices().data() + static_cast<size_t>(t) * 2, sizeof index);
            const D3DXVECTOR3 a = read(index[0], 0), b = read(index[1], 0), d = read(index[2], 0);
            // Barycentric coordinates of (x, y) in the triangle seen from above.
            const float area = (b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y);
            if (std::fabs(area) < 1e-9f)
                continue;
            const float u = ((x - a.x) * (d.y - a.y) - (d.x - a.x) * (y - a.y)) / area;
            const float v = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / area;
            if (u < 0 || v < 0 || u + v > 1)
                continue;
            const float z = a.z + u * (b.z - a.z) + v * (d.z - a.z);
            if (z > top) {
                top = z;
                normalZ = (read(index[0], normalAt) + read(index[1], normalAt) + read(index[2], normalAt)).z;
            }
        }
        ASSERT_GT(top, -1e9f) << "the ray misses the figure";
        EXPECT_GT(normalZ, 0) << "the first face met at height " << top << " faces down: a hole at the top";
    }
}

// A character of the people's pack posed at one key of its timeline: the
// vertices skinned by their bone's rest-to-pose change, in the model frame
// below the dummy.
struct PosedCharacter {
    std::vector<D3DXVECTOR3> positions;
    std::vector<uint16_t> indices;
    int keys = 0;
};

PosedCharacter Pose(const ScenePack::Scene& pack, const std::string& name, int key)
{
    std::map<std::string, const ScenePack::GeomObject*> nodes;
    for (const ScenePack::GeomObject& node : pack.geomobject())
        nodes[node.object().name()] = &node;
    PosedCharacter out;
    if (!nodes.count(name))
        return out;
    const ScenePack::Mesh& mesh = nodes[name]->meshframe(0).mesh(0);
    // A bone's matrix in the model frame at a key: its own and its parents'
    // up to the dummy.
    auto model = [&](const std::string& bone, int k) {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        for (const ScenePack::GeomObject* node = nodes[bone]; node && node->object().name().rfind("Dummy_", 0) != 0;
             node = nodes.count(node->object().parentname()) ? nodes[node->object().parentname()] : nullptr) {
            const ScenePack::Matrix& v = node->object().matrixframe(k).matrix();
            D3DXMATRIX local;
            for (int i = 0; i < 16; ++i)
                local.m[i / 4][i % 4] = v.values(i);
            m = m * local;
        }
        return m;
    };
    std::vector<D3DXMATRIX> skin(static_cast<size_t>(mesh.bone_size()));
    for (const ScenePack::Bone& bone : mesh.bone()) {
        out.keys = nodes[bone.name()]->object().matrixframe_size();
        D3DXMATRIX rest = model(bone.name(), 0), inverse;
        D3DXMatrixInverse(&inverse, nullptr, &rest);
        skin[static_cast<size_t>(bone.index())] = inverse * model(bone.name(), std::min(key, out.keys - 1));
    }
    for (int i = 0; i < mesh.numvertices(); ++i) {
        const char* v = mesh.vertices().data() + static_cast<size_t>(i) * 48;
        float p[3];
        std::memcpy(p, v, sizeof p);
        D3DXVECTOR3 posed;
        D3DXVec3TransformCoord(&posed, reinterpret_cast<const D3DXVECTOR3*>(p), &skin[static_cast<uint8_t>(v[24])]);
        out.positions.push_back(posed);
    }
    out.indices.resize(static_cast<size_t>(mesh.numindices()));
    std::memcpy(out.indices.data(), mesh.indices().data(), out.indices.size() * 2);
    return out;
}

// What a character covers seen along `view` (towards the figure), on a grid
// of kCells x kCells over its outline: every triangle, and only those that
// face the viewer (the faces back-face culling keeps).
struct Silhouette {
    static constexpr int kCells = 96;
    std::vector<uint8_t> all, front;
};

Silhouette Project(const PosedCharacter& c, const D3DXVECTOR3& view)
{
    D3DXVECTOR3 right, up, world{0, 0, 1};
    if (std::fabs(view.z) > 0.99f)
        world = {0, 1, 0};
    D3DXVec3Cross(&right, &world, &view);
    D3DXVec3Normalize(&right, &right);
    D3DXVec3Cross(&up, &view, &right);
    std::vector<D3DXVECTOR2> flat;
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (const D3DXVECTOR3& p : c.positions) {
        flat.emplace_back(D3DXVec3Dot(&p, &right), D3DXVec3Dot(&p, &up));
        lo[0] = std::min(lo[0], flat.back().x), hi[0] = std::max(hi[0], flat.back().x);
        lo[1] = std::min(lo[1], flat.back().y), hi[1] = std::max(hi[1], flat.back().y);
    }
    const float cell = std::max(hi[0] - lo[0], hi[1] - lo[1]) / (Silhouette::kCells - 2);
    Silhouette s;
    s.all.assign(Silhouette::kCells * Silhouette::kCells, 0);
    s.front = s.all;
    for (size_t t = 0; t + 2 < c.indices.size(); t += 3) {
        const D3DXVECTOR3 &a = c.positions[c.indices[t]], &b = c.positions[c.indices[t + 1]],
                          &d = c.positions[c.indices[t + 2]];
        // The packs wind a face so that (b - a) x (d - a) points the way its
        // normals point.
        D3DXVECTOR3 ab = b - a, ad = d - a, facing;
        D3DXVec3Cross(&facing, &ab, &ad);
        const bool front = D3DXVec3Dot(&facing, &view) < 0;
        const D3DXVECTOR2 &p = flat[c.indices[t]], &q = flat[c.indices[t + 1]], &r = flat[c.indices[t + 2]];
        const float area = (q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y);
        if (std::fabs(area) < 1e-6f)
            continue;
        const int x0 = std::max(0, int((std::min({p.x, q.x, r.x}) - lo[0]) / cell)),
                  x1 = std::min(Silhouette::kCells - 1, int((std::max({p.x, q.x, r.x}) - lo[0]) / cell) + 1),
                  y0 = std::max(0, int((std::min({p.y, q.y, r.y}) - lo[1]) / cell)),
                  y1 = std::min(Silhouette::kCells - 1, int((std::max({p.y, q.y, r.y}) - lo[1]) / cell) + 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float px = lo[0] + (float(x) + 0.5f) * cell, py = lo[1] + (float(y) + 0.5f) * cell;
                const float u = ((px - p.x) * (r.y - p.y) - (r.x - p.x) * (py - p.y)) / area;
                const float v = ((q.x - p.x) * (py - p.y) - (px - p.x) * (q.y - p.y)) / area;
                if (u < 0 || v < 0 || u + v > 1)
                    continue;
                s.all[size_t(y * Silhouette::kCells + x)] = 1;
                if (front)
                    s.front[size_t(y * Silhouette::kCells + x)] = 1;
            }
    }
    return s;
}

// Pieces of a covered grid that touch nowhere (sides and corners connect).
int Pieces(const std::vector<uint8_t>& covered)
{
    const int n = Silhouette::kCells;
    std::vector<uint8_t> seen(covered.size(), 0);
    int pieces = 0;
    for (int start = 0; start < n * n; ++start) {
        if (!covered[size_t(start)] || seen[size_t(start)])
            continue;
        ++pieces;
        std::vector<int> todo{start};
        seen[size_t(start)] = 1;
        while (!todo.empty()) {
            const int at = todo.back();
            todo.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = at % n + dx, y = at / n + dy;
                    if (x < 0 || y < 0 || x >= n || y >= n || !covered[size_t(y * n + x)] || seen[size_t(y * n + x)])
                        continue;
                    seen[size_t(y * n + x)] = 1;
                    todo.push_back(y * n + x);
                }
        }
    }
    return pieces;
}

// A figure casts its shadow, and shows its outline, with the faces turned to
// the light or the eye: in every pose of every clip, seen from above and
// from the four sides at the shadow projector's height, those faces cover
// all that the whole mesh covers (no open tube end or inside-out cap lets
// the ground show through), in one piece (no part bound to a bone it does
// not move with drifts off the body).
TEST(PeoplePack, EveryPoseCastsOneWholeSilhouette)
{
    ScenePack::Scene pack;
    ASSERT_TRUE(pack.ParseFromString(ReadFile(TARN_PRODUCT_SCENE_DIR "/Units.sss")));
    const float elevation = 55 * D3DX_PI / 180;
    std::vector<D3DXVECTOR3> views{{0, 0, -1}};
    for (int side = 0; side < 4; ++side) {
        const float a = float(side) * D3DX_PI / 2;
        views.emplace_back(std::cos(a) * std::cos(elevation), std::sin(a) * std::cos(elevation), -std::sin(elevation));
    }
    // Every character of the pack: the things they hold and the sledge too.
    std::vector<std::string> names;
    for (const ScenePack::GeomObject& node : pack.geomobject())
        if (node.object().name().rfind("Dummy_", 0) == 0)
            names.push_back(node.object().name().substr(6));
    ASSERT_EQ(names.size(), 22u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const int keys = Pose(pack, name, 0).keys;
        ASSERT_GT(keys, 1) << "no such character or no clips";
        int failures = 0;
        for (int key = 0; key < keys && failures < 3; key += 7) {
            const PosedCharacter c = Pose(pack, name, key);
            for (size_t v = 0; v < views.size(); ++v) {
                const Silhouette s = Project(c, views[v]);
                int holes = 0;
                for (size_t k = 0; k < s.all.size(); ++k)
                    holes += s.all[k] && !s.front[k];
                const int pieces = Pieces(s.all);
                if (holes > 0 || pieces != 1) {
                    ++failures;
                    ADD_FAILURE() << "key " << key << ", view " << v << ": " << holes
                                  << " cells covered only by faces turned away, " << pieces << " pieces";
                }
            }
        }
    }
}

// ---- the people at work ---------------------------------------------------------

class ProductPeopleTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        UnitManager::ResetAddUnitCounter();
        // The shipped effects, so that the people find theirs.
        EffectManager::DestroyInstance();
        effects.SetRootDirectory(TARN_RESOURCE_DIR "/effects");
        Storage::CMainStorage::Instance()->AddStorage(&effects, true);
        memory.files["Units.sss"] = ReadFile(TARN_PRODUCT_SCENE_DIR "/Units.sss");
        memory.files["Units.lua"] = ReadFile(TARN_RESOURCE_DIR "/scripts/Units.lua");
        memory.files["UnitUtil.lua"] = ReadFile(TARN_RESOURCE_DIR "/scripts/UnitUtil.lua");
        ASSERT_TRUE(host->tuning.LoadFile(TARN_RESOURCE_DIR "/values.txt", 2));
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        GetGlobalTimer()->SetSpeed(1.0f / 30);
        mark = LogMark();
        Load(2);
        loadLog = LogSince(mark);
        ASSERT_NE(product->GetUnitController(), nullptr);
        ASSERT_TRUE(product->GetUnitController()->IsInitialised()) << loadLog;
    }
    void ReleaseTestObjects() override
    {
        ProductTest::ReleaseTestObjects();
        EffectManager::DestroyInstance();
        Storage::CMainStorage::Instance()->RemoveStorage(&effects);
        GetGlobalTimer()->SetSpeed(1);
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            GetGlobalTimer()->Update();
            product->GetUnitController()->Update();
            scene()->GetRoot()->Update();
        }
    }
    CUnit* Unit(const char* name) { return product->GetUnitController()->GetUnitManager()->FindUnit(name); }
    static D3DXVECTOR3 WorldPosition(const Object* object)
    {
        const D3DXMATRIX& m = object->GetWorldMatrix();
        return {m._41, m._42, m._43};
    }

    // The loading log from the units' set-up on (the small village's own
    // set-ups before it are no concern here).
    static std::string PeopleLines(const std::string& log)
    {
        const size_t from = log.find("Init units");
        return from == std::string::npos ? log : log.substr(from);
    }

    Storage::CDiskStorage effects;
    size_t mark = 0;
    std::string loadLog;
};

// The product's units: one for each name of the values text, each with its
// mesh, its clips on its character's timeline and its place in the world.
TEST_F(ProductPeopleTest, EveryNameOfTheValuesTextIsOneUnitWithItsBodyClipsAndPlace)
{
    const std::unique_ptr<BuiltPeople> people = ReadPeoplePack();
    ASSERT_NE(people, nullptr);
    std::map<std::string, const ScenePack::GeomObject*>& nodes = people->nodes;
    const std::vector<CUnit*>& units = product->GetUnitController()->GetUnitManager()->GetUnits();
    // Where each root stands before the units' first step: the pack's place.
    std::map<std::string, D3DXVECTOR3> placed;
    for (CUnit* unit : units)
        placed[unit->m_Name] = WorldPosition(unit->m_pRootObject);
    Frames(2);

    std::vector<std::string> names;
    for (CUnit* unit : units) {
        const auto name = unit->m_Variables.find("OrigName");
        ASSERT_NE(name, unit->m_Variables.end()) << unit->m_Name;
        names.push_back(name->second);
        SCOPED_TRACE(name->second);
        EXPECT_EQ(unit->m_Name, "_" + name->second);
        ASSERT_NE(unit->m_pGeometry, nullptr);
        EXPECT_GT(unit->m_pGeometry->GetNumMeshes(), 0u);
        // Its clips: the gait, the first clip of a stay, the swing, the
        // dog's round.
        std::string first = "Round";
        for (const Walker& w : kWalkers)
            if (unit->m_Name == w.unit)
                first = w.gait;
        for (const Stayer& s : kStayers)
            if (unit->m_Name == s.unit)
                first = s.action;
        if (name->second.find("swing") != std::string::npos)
            first = "Swing";
        EXPECT_NE(unit->m_pAnimationController->GetAnimation(first), nullptr) << first;
        const auto& entries = unit->m_pAnimationController->GetEntries();
        ASSERT_FALSE(entries.empty());
        if (nodes.count(name->second)) {
            // A character of the people's pack: the clips follow one another
            // on its timeline and the last ends on its last key.
            int next = 1;
            for (const auto& entry : entries) {
                EXPECT_EQ(entry->startFrame, next) << entry->name;
                EXPECT_EQ(entry->kind, AnimationEntry::kSkeletal);
                next = entry->endFrame + 1;
            }
            EXPECT_EQ(next, nodes[name->second + "_Bip01"]->object().matrixframe_size());
        }
        // In its place: a walker on its path through its markers, everyone
        // else staying where the pack put them (under the units' scaling node
        // now).
        if (nodes.count("Path_" + name->second + "01")) {
            D3DXVECTOR3 onPath;
            float at = unit->m_fPathDistance;
            ASSERT_TRUE(unit->m_Path.GetPoint(at, &onPath));
            const D3DXVECTOR3 offPath = WorldPosition(unit->m_pRootObject) - onPath;
            EXPECT_LT(D3DXVec3Length(&offPath), 0.05f);
        } else {
            const D3DXVECTOR3 moved = WorldPosition(unit->m_pRootObject) - placed[unit->m_Name];
            EXPECT_LT(D3DXVec3Length(&moved), 0.05f);
        }
    }
    std::vector<std::string> expected = ValuesTextPeople();
    ASSERT_EQ(expected.size(), 23u);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    Frames(45);
    const std::string log = PeopleLines(LogSince(mark));
    for (const char* bad : {"ERROR", "Error", "FAILED", "Can't", "Warning", "LUA", "Failed"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in:\n" << log;

    // The people are skinned on the device and their materials look for the
    // skinned effect; the village's dog keeps its own mesh.
    for (CUnit* unit : units) {
        SCOPED_TRACE(unit->m_Name);
        const bool person = unit->m_Name != "_Dog_barbeque";
        EXPECT_EQ(unit->m_pGeometry->IsHardwareSkinningEnabled(), person);
        EXPECT_FLOAT_EQ(unit->m_fScale, person ? 0.01f : 1.0f);
        if (person) {
            EXPECT_EQ(unit->m_pGeometry->GetMesh(0)->GetMaterial()->GetEffectNameTemplate(), "Skinned.*");
        }
    }
    EXPECT_EQ(product->GetSkinShadowMaterial()->GetName(), "SkinShadowMaterial");
}

// The speed values reach their units: the walkers' speeds and references
// from the values text, a person in place at speed 0 without a gait, and an
// edit while the scene runs (a reference of 0 refused).
TEST_F(ProductPeopleTest, SpeedValuesReachTheirUnitsAndEditsTakeEffect)
{
    auto reference = [](CUnit* unit, const char* gait) {
        for (const CUnit::SpeedDependentAnimation& a : unit->m_SpeedDependentAnimations)
            if (a.entry->name == gait)
                return a.referenceSpeed;
        return -1.0f;
    };
    for (const Walker& w : kWalkers) {
        SCOPED_TRACE(w.unit);
        EXPECT_FLOAT_EQ(Unit(w.unit)->m_fSpeed, w.speed);
        EXPECT_FLOAT_EQ(reference(Unit(w.unit), w.gait), w.reference);
    }
    CUnit* son = Unit("_Son_sit");
    ASSERT_NE(son, nullptr);
    EXPECT_FLOAT_EQ(son->m_fSpeed, 0);
    EXPECT_EQ(son->m_pAnimationController->GetAnimation("Walk"), nullptr);
    EXPECT_TRUE(son->m_SpeedDependentAnimations.empty());

    struct Edit {
        const char* key;
        float value;
        float speed, reference;  // what the father's walk has after it
        bool refused;
    };
    const Edit edits[] = {{"Units.People.Speeds.Father_walk", 20, 20, 1500, false},
                          {"Units.People.OrigSpeeds.Father_walk", 1000, 20, 1000, false},
                          {"Units.People.OrigSpeeds.Father_walk", 0, 20, 1000, true}};
    CUnit* father = Unit("_Father_walk");
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::string(e.key) + " = " + std::to_string(e.value));
        const size_t before = LogMark();
        *host->tuning.GetValuePtr(e.key) = e.value;
        host->tuning.Notify(e.key);
        EXPECT_FLOAT_EQ(father->m_fSpeed, e.speed);
        EXPECT_FLOAT_EQ(reference(father, "Walk"), e.reference);
        EXPECT_EQ(LogSince(before).find("unit speed must be > 0") != std::string::npos, e.refused) << LogSince(before);
    }
    // On its walk the gait plays at the edited pace.
    Frames(40 * 30 + 30);
    EXPECT_TRUE(father->m_pAnimationController->IsAnimationStarted("Walk"));
    EXPECT_NEAR(father->m_pAnimationController->GetAnimation("Walk")->speed, 20 / (1000 * 0.01f), 1e-4f);
}

TEST_F(ProductPeopleTest, WalkersFollowTheirPathsAtTheShippedSpeeds)
{
    for (const Walker& w : kWalkers) {
        SCOPED_TRACE(w.unit);
        CUnit* unit = Unit(w.unit);
        ASSERT_NE(unit, nullptr);
        // Out for a while, then two seconds more along a looping path; the
        // root follows.
        while (GetGlobalTimer()->GetTime() < w.outAt + 1)
            Frames(1);
        const float from = unit->m_fPathDistance;
        const D3DXVECTOR3 start = WorldPosition(unit->m_pRootObject);
        Frames(60);
        EXPECT_FLOAT_EQ(unit->m_fSpeed, w.speed);
        EXPECT_NEAR(unit->m_fPathDistance - from, 2 * w.speed, 0.05f * w.speed);
        D3DXVECTOR3 expected;
        float at = unit->m_fPathDistance;
        ASSERT_TRUE(unit->m_Path.GetPoint(at, &expected));
        const D3DXVECTOR3 root = WorldPosition(unit->m_pRootObject);
        EXPECT_NEAR(root.x, expected.x, 0.01f);
        EXPECT_NEAR(root.y, expected.y, 0.01f);
        const D3DXVECTOR3 moved = root - start;
        EXPECT_GT(D3DXVec3Length(&moved), w.speed) << "went on";
        // The gait plays at the speed the shipped reference asks: the model's
        // stride at the world's scale.
        AnimationController* animations = unit->m_pAnimationController.get();
        EXPECT_TRUE(animations->IsAnimationStarted(w.gait));
        EXPECT_NEAR(animations->GetAnimation(w.gait)->speed, w.speed / (w.reference * 0.01f), 1e-4f);
        const D3DXMATRIX& m = unit->m_pRootObject->GetWorldMatrix();
        EXPECT_NEAR(std::hypot(m._11, m._12, m._13), 0.01f, 1e-5f);
    }
}

TEST_F(ProductPeopleTest, TheOthersStayFacingTheirPlaceAndPlayInTheirScene)
{
    std::map<std::string, D3DXVECTOR3> start;
    for (const Stayer& s : kStayers)
        start[s.unit] = WorldPosition(Unit(s.unit)->m_pRootObject);
    Frames(30);
    for (const Stayer& s : kStayers) {
        SCOPED_TRACE(s.unit);
        CUnit* unit = Unit(s.unit);
        // Under the units' scaling node since their first step, at the same
        // place and size in the world.
        ASSERT_NE(unit->m_pRootObject->GetParent(), nullptr);
        EXPECT_EQ(unit->m_pRootObject->GetParent()->GetName(), "UnitMatrixObject");
        const D3DXVECTOR3 moved = WorldPosition(unit->m_pRootObject) - start[s.unit];
        EXPECT_LT(D3DXVec3Length(&moved), 1e-3f);
        const D3DXMATRIX& world = unit->m_pRootObject->GetWorldMatrix();
        EXPECT_NEAR(std::hypot(world._11, world._12, world._13), 0.01f, 1e-5f);
        // Facing the look marker: the model's front (-Y) turned into the world.
        const Object* look = scene()->GetObject("Look_" + std::string(s.unit + 1), 3);
        ASSERT_NE(look, nullptr);
        D3DXVECTOR3 toLook = WorldPosition(look) - WorldPosition(unit->m_pRootObject);
        toLook.z = 0;
        D3DXVec3Normalize(&toLook, &toLook);
        const D3DXMATRIX& m = unit->m_pRootObject->GetWorldMatrix();
        D3DXVECTOR3 front(-m._21, -m._22, 0);
        D3DXVec3Normalize(&front, &front);
        EXPECT_GT(D3DXVec3Dot(&front, &toLook), 0.99f);
    }
    // Each plays its first clip from its scene's start, shown, and the next
    // one blended in when its turn comes; out of its scenes it is hidden and
    // its skeleton stands still.
    auto pose = [](CUnit* unit) {
        std::vector<float> out;
        std::vector<const Object*> todo{unit->m_pAnimationController->GetEntries().front()->object};
        while (!todo.empty()) {
            const Object* bone = todo.back();
            todo.pop_back();
            const D3DXMATRIX& m = bone->GetLocalMatrix();
            out.insert(out.end(), &m._11, &m._11 + 16);
            for (const Object* child : bone->GetChildren())
                todo.push_back(child);
        }
        return out;
    };
    lua_State* L = product->GetUnitController()->GetLuaState();
    lua_getglobal(L, "SceneLength");
    const double sceneLength = lua_tonumber(L, -1);
    lua_pop(L, 1);
    ASSERT_GT(sceneLength, 5);
    std::map<std::string, int> seen;
    for (int scene = 0; scene < 6; ++scene) {
        while (GetGlobalTimer()->GetTime() < scene * sceneLength + 1)
            Frames(1);
        std::map<std::string, std::vector<float>> before;
        for (const Stayer& s : kStayers)
            before[s.unit] = pose(Unit(s.unit));
        Frames(12);  // longer than any pose a clip holds
        for (const Stayer& s : kStayers) {
            CUnit* unit = Unit(s.unit);
            const bool shown = unit->m_pGeometry->IsVisible();
            EXPECT_EQ(pose(unit) != before[s.unit], shown) << s.unit << " in scene " << scene;
            if (shown && !seen.count(s.unit)) {
                EXPECT_TRUE(unit->m_pAnimationController->IsAnimationStarted(s.action)) << s.unit;
                seen[s.unit] = scene;
            }
        }
    }
    EXPECT_EQ(seen.size(), std::size(kStayers));
    // The father at work: chops, then rests with the stand blended in.
    CUnit* father = Unit("_Father_work");
    while (GetGlobalTimer()->GetTime() < 12 * sceneLength && father->m_NormalAnimationRequest.name != "Stand")
        Frames(1);
    EXPECT_EQ(father->m_NormalAnimationRequest.name, "Stand");
    EXPECT_GT(father->m_NormalAnimationRequest.blendTime, 0.1f);
}

TEST_F(ProductPeopleTest, TheSwingCarriesItsRidersInTurn)
{
    Object* rope = scene()->GetObject("Rope01", 3);
    ASSERT_NE(rope, nullptr);
    lua_State* L = product->GetUnitController()->GetLuaState();
    auto global = [L](const char* name) {
        lua_getglobal(L, name);
        const float value = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return value;
    };
    const float amplitude = global("SwingAmplitude"), period = global("SwingPeriod"), ramp = global("SwingRamp"),
                sceneLength = global("SceneLength");
    ASSERT_GT(amplitude, 5.0f);
    for (const char* name : {"_Son_swing", "_Daughter_swing"})
        EXPECT_EQ(Unit(name)->m_pRootObject->GetParent(), rope) << name;
    // Over the first three scenes: at rest, the son's turn, the daughter's.
    struct Turn {
        const char* rider;  // null: no one
    };
    const Turn turns[] = {{nullptr}, {"_Son_swing"}, {"_Daughter_swing"}};
    for (int scene = 0; scene < 3; ++scene) {
        SCOPED_TRACE(scene);
        const char* rider = turns[scene].rider;
        D3DXMATRIX seat{};
        if (rider)
            seat = Unit(rider)->m_pRootObject->GetLocalMatrix();
        // Skip the swing's getting going; then a whole swing.
        while (GetGlobalTimer()->GetTime() < scene * sceneLength + ramp + 0.5)
            Frames(1);
        float low = 0, high = 0;
        const double end = GetGlobalTimer()->GetTime() + period;
        while (GetGlobalTimer()->GetTime() < end) {
            Frames(1);
            const D3DXMATRIX& r = rope->GetLocalMatrix();
            const float angle = std::atan2(r._13, r._11) * 180 / D3DX_PI;
            low = std::min(low, angle), high = std::max(high, angle);
            for (const char* name : {"_Son_swing", "_Daughter_swing"})
                EXPECT_EQ(Unit(name)->m_pGeometry->IsVisible(), rider && std::string(name) == rider) << name;
            if (!rider)
                continue;
            // The rider sits still on the seat and goes where the swing goes.
            const CUnit* unit = Unit(rider);
            const D3DXMATRIX expected = seat * rope->GetWorldMatrix();
            const D3DXMATRIX& world = unit->m_pRootObject->GetWorldMatrix();
            for (int i = 0; i < 16; ++i) {
                EXPECT_FLOAT_EQ((&unit->m_pRootObject->GetLocalMatrix()._11)[i], (&seat._11)[i]);
                EXPECT_NEAR((&world._11)[i], (&expected._11)[i], 1e-3f);
            }
        }
        EXPECT_NEAR(high, rider ? amplitude : 0, 0.2f);
        EXPECT_NEAR(low, rider ? -amplitude : 0, 0.2f);
    }
    // The daughter's turn over, the swing comes to rest.
    while (GetGlobalTimer()->GetTime() < 3 * sceneLength + 0.5)
        Frames(1);
    const D3DXMATRIX& r = rope->GetLocalMatrix();
    EXPECT_NEAR(std::atan2(r._13, r._11), 0, 1e-4f);
}

}  // namespace

// The rectangles of a skinned person's boxes hold every point of its
// triangles as the device skins them, pose after pose: bent joints, and
// vertices blended between bones, included.
TEST_F(ProductPeopleTest, SkinnedCasterRectanglesHoldEveryTriangle)
{
    const D3DVIEWPORT9 viewport{0, 0, 256, 256, 0, 1};
    int checked = 0;
    for (int pose = 0; pose < 4; ++pose) {
        Frames(20);
        for (CUnit* unit : product->GetUnitController()->GetUnitManager()->GetUnits()) {
            GeomObject* object = unit->m_pGeometry;
            if (!object || !object->IsHardwareSkinningEnabled())
                continue;
            SCOPED_TRACE(unit->m_Name + " pose " + std::to_string(pose));
            object->GetMesh(0)->ResolveBones();  // as the first draw does
            const Mesh& mesh = *object->GetMesh(0);
            // From above and aside, the person (where its bones are) filling
            // much of the target.
            D3DXVECTOR3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
            for (const Object* bone : mesh.GetBoneObjects()) {
                const D3DXVECTOR3 p(bone->GetWorldMatrix()._41, bone->GetWorldMatrix()._42,
                                    bone->GetWorldMatrix()._43);
                D3DXVec3Minimize(&lo, &lo, &p);
                D3DXVec3Maximize(&hi, &hi, &p);
            }
            const D3DXVECTOR3 target = (lo + hi) * 0.5f, up(0, 0, 1);
            const D3DXVECTOR3 span = hi - lo;
            const float size = D3DXVec3Length(&span) + 0.01f;
            const D3DXVECTOR3 eye = target + D3DXVECTOR3(1.0f, -1.5f, 2.0f) * size;
            D3DXMATRIX view, projection, viewProjection;
            D3DXMatrixLookAtLH(&view, &eye, &target, &up);
            D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.0f, 0.1f, 100.0f);
            D3DXMatrixMultiply(&viewProjection, &view, &projection);
            const SkinnedCasterBoxes boxes = MakeSkinnedCasterBoxes(mesh);
            ASSERT_TRUE(boxes.usable);
            std::vector<RECT> rects;
            ASSERT_TRUE(AppendSkinnedCasterRects(boxes, mesh, viewProjection, viewport, rects));
            // Each vertex skinned as the stream weighs it, then on to the target.
            const std::vector<BYTE>& vertices = mesh.GetVertexData();
            const size_t stride = mesh.GetStride(), count = vertices.size() / stride;
            std::vector<D3DXVECTOR4> clip(count);
            for (size_t v = 0; v < count; ++v) {
                D3DXVECTOR3 p;
                std::memcpy(&p, &vertices[v * stride], sizeof p);
                const BlendRecord& b = mesh.GetBlendData()[v];
                const float weights[4] = {b.weights[0], b.weights[1], b.weights[2],
                                          1 - b.weights[0] - b.weights[1] - b.weights[2]};
                D3DXVECTOR4 sum(0, 0, 0, 0);
                for (int k = 0; k < 4; ++k) {
                    if (b.bones[k] == 255 || weights[k] == 0)
                        continue;
                    D3DXMATRIX m;
                    D3DXMatrixMultiply(&m, &mesh.GetBoneOffsets()[b.bones[k]],
                                       &mesh.GetBoneObjects()[b.bones[k]]->GetWorldMatrix());
                    D3DXMatrixMultiply(&m, &m, &viewProjection);
                    D3DXVECTOR4 placed;
                    D3DXVec3Transform(&placed, &p, &m);
                    sum += placed * weights[k];
                }
                clip[v] = sum;
            }
            const std::vector<uint16_t>& indices = mesh.GetIndexData();
            int outside = 0;
            for (size_t t = 0; t + 3 <= size_t(mesh.GetFaceCount()) * 3; t += 3)
                for (int i = 0; i <= 4; ++i)
                    for (int j = 0; i + j <= 4; ++j) {
                        // Points across the triangle, its corners and edges too.
                        const float a = float(i) / 4, b = float(j) / 4;
                        const D3DXVECTOR4 c =
                            clip[indices[t]] * (1 - a - b) + clip[indices[t + 1]] * a + clip[indices[t + 2]] * b;
                        const float x = (c.x / c.w * 0.5f + 0.5f) * 256, y = (0.5f - c.y / c.w * 0.5f) * 256;
                        if (x < 0 || y < 0 || x >= 256 || y >= 256)
                            continue;
                        ++checked;
                        bool held = false;
                        for (const RECT& r : rects)
                            held = held || (x >= float(r.left) && x <= float(r.right) && y >= float(r.top) &&
                                            y <= float(r.bottom));
                        outside += held ? 0 : 1;
                    }
            EXPECT_EQ(outside, 0);
        }
    }
    EXPECT_GT(checked, 10000) << "the people were not in view";
}
