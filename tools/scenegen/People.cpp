// The people of the village: the family (father, mother, son, daughter) and
// their dog as skinned characters for the unit script "Units.lua", and the
// marker nodes that script reads: the points of the walks and the points the
// people who stay in one place look at.
//
// Characters are modelled at a hundred times the world's scale (the units
// scale them by 0.01), so that the walk and run cycles cover the distances
// the speed references name: a walk played at normal speed covers 1500 model
// units, 15 world units, a second. Each character is a dummy at its place in
// the world, a skeleton of plain nodes below it whose first key is the rest
// pose, and one mesh skinned rigidly to the bones (three weights and four
// bone bytes per vertex). Models face -Y. The animations are keyed at 30
// frames a second on one timeline per character: frame 0 is the rest pose,
// the clips follow.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Geometry.h"
#include "SceneGen.h"

namespace scenegen {

namespace {

using scenepack::Matrix16;
constexpr float kPi = 3.14159265358979f;
constexpr float kModelScale = 100.0f;  // model units per world unit
constexpr float kDeg = kPi / 180.0f;
// Blended positions with the last beta as four bone bytes, a normal, one
// texture-coordinate set.
constexpr int kSkinnedFormat = 0x111C;

float Wave(float phase) { return std::sin(2 * kPi * phase); }

// ---- skeletons -------------------------------------------------------------------

struct BoneSpec {
    const char* suffix;
    int parent;   // -1: the character's dummy
    Vec3 offset;  // joint in the parent's frame at rest, in fractions of the size
};

// A person, size = standing height.
const BoneSpec kPersonBones[] = {
    {"_Bip01", -1, {0, 0, 0.53f}},      {"_Spine", 0, {0, 0, 0.05f}},      {"_Head", 1, {0, 0, 0.27f}},
    {"_L_Thigh", 0, {0.085f, 0, -0.03f}}, {"_L_Calf", 3, {0, 0, -0.245f}},  {"_R_Thigh", 0, {-0.085f, 0, -0.03f}},
    {"_R_Calf", 5, {0, 0, -0.245f}},    {"_L_UpperArm", 1, {0.14f, 0, 0.24f}}, {"_L_Forearm", 7, {0, 0, -0.17f}},
    {"_R_UpperArm", 1, {-0.14f, 0, 0.24f}}, {"_R_Forearm", 9, {0, 0, -0.17f}},
};
enum PersonBone { kPelvis, kSpine, kHead, kLThigh, kLCalf, kRThigh, kRCalf, kLUpper, kLFore, kRUpper, kRFore };

// A dog, size = length of the body.
const BoneSpec kDogBones[] = {
    {"_Bip01", -1, {0, 0, 0.42f}},         {"_Head", 0, {0, -0.36f, 0.2f}},      {"_Tail", 0, {0, 0.4f, 0.06f}},
    {"_FL_Leg", 0, {0.1f, -0.27f, -0.1f}}, {"_FR_Leg", 0, {-0.1f, -0.27f, -0.1f}}, {"_BL_Leg", 0, {0.1f, 0.27f, -0.1f}},
    {"_BR_Leg", 0, {-0.1f, 0.27f, -0.1f}},
};
enum DogBone { kDogBody, kDogHead, kDogTail, kDogFL, kDogFR, kDogBL, kDogBR };

// One bone's pose in a frame: turns about the joint (radians, X then Y then
// Z) and a shift of the joint (model units).
struct BonePose {
    Vec3 turn;
    Vec3 shift;
};
using Pose = std::vector<BonePose>;

// ---- swatches ----------------------------------------------------------------------

// Every character's texture is a 4 x 4 grid of colours; each part of the
// mesh takes the centre of one cell. The last cells are the things the
// people hold and use, the same in every texture.
enum Swatch {
    kSkin, kHair, kCoat, kTrousers, kBoots, kHat, kScarf, kGloves, kFur, kFurDark, kNose,
    kWood, kMetal, kStraw, kPaint, kNeedles
};
constexpr int kOwnSwatches = 11;
constexpr uint32_t kThingColours[] = {0xFF7A5432, 0xFF5E7A70, 0xFFC8A45A, 0xFFA8382C, 0xFF2E5A34};

struct Palette {
    uint32_t colour[kOwnSwatches];
};

std::string PaletteImage(const Palette& palette)
{
    texgen::Pixels p(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int cell = (y / 16) * 4 + x / 16;
            const uint32_t c = cell < kOwnSwatches ? palette.colour[cell] : kThingColours[cell - kOwnSwatches];
            // A faint weave so that the cloth is not flat.
            const float shade = 0.94f + 0.06f * texgen::Lattice(x, y, 311);
            const float r = static_cast<float>((c >> 16) & 255) / 255 * shade, g = static_cast<float>((c >> 8) & 255) / 255 * shade,
                        b = static_cast<float>(c & 255) / 255 * shade;
            p.At(x, y) = texgen::Argb(1, r, g, b);
        }
    return texgen::EncodeTga(p, false);
}

void SwatchUv(Swatch s, float* u, float* v)
{
    *u = (static_cast<float>(static_cast<int>(s) % 4) + 0.5f) / 4;
    *v = (static_cast<float>(static_cast<int>(s) / 4) + 0.5f) / 4;
}

// ---- skinned mesh ------------------------------------------------------------------

struct SkinnedMesh {
    Mesh mesh;
    std::vector<uint8_t> bone;  // per vertex

    // Appends a part bound wholly to one bone, in one colour.
    void Part(const std::function<void(Mesh&)>& make, int boneIndex, Swatch swatch)
    {
        Mesh part;
        make(part);
        float u, v;
        SwatchUv(swatch, &u, &v);
        for (Vertex& vertex : part.vertices) {
            vertex.u = u;
            vertex.v = v;
        }
        mesh.Append(part);
        bone.resize(mesh.vertices.size(), static_cast<uint8_t>(boneIndex));
    }
};

void EmitSkinned(ScenePack::GeomObject* node, const SkinnedMesh& skin, const std::string& material,
                 const std::vector<std::string>& boneNames)
{
    ScenePack::Mesh* out = node->add_meshframe()->add_mesh();
    node->mutable_meshframe(0)->set_time(0);
    out->set_materialname(material);
    out->set_vertexformat(kSkinnedFormat);
    out->set_numvertices(static_cast<int>(skin.mesh.vertices.size()));
    const int stride = scenepack::VertexStride(kSkinnedFormat);  // 48
    std::string bytes(static_cast<size_t>(stride) * skin.mesh.vertices.size(), '\0');
    for (size_t i = 0; i < skin.mesh.vertices.size(); ++i) {
        const Vertex& v = skin.mesh.vertices[i];
        char* p = bytes.data() + i * static_cast<size_t>(stride);
        const float position[6] = {v.p.x, v.p.y, v.p.z, 1, 0, 0};  // three weights: all on the first bone
        std::memcpy(p, position, sizeof position);
        const uint8_t bones[4] = {skin.bone[i], 255, 255, 255};
        std::memcpy(p + 24, bones, 4);
        const float rest[5] = {v.n.x, v.n.y, v.n.z, v.u, v.v};
        std::memcpy(p + 28, rest, sizeof rest);
    }
    out->set_vertices(bytes);
    out->set_numindices(static_cast<int>(skin.mesh.indices.size()));
    out->set_indices(
        std::string(reinterpret_cast<const char*>(skin.mesh.indices.data()), skin.mesh.indices.size() * 2));
    for (size_t i = 0; i < boneNames.size(); ++i) {
        ScenePack::Bone* bone = out->add_bone();
        bone->set_name(boneNames[i]);
        bone->set_index(static_cast<int>(i));
    }
}

// Joint positions in the model frame at rest.
std::vector<Vec3> RestJoints(const BoneSpec* bones, size_t count, float size)
{
    std::vector<Vec3> at(count);
    for (size_t i = 0; i < count; ++i) {
        const Vec3 offset = bones[i].offset * size;
        at[i] = bones[i].parent < 0 ? offset : at[static_cast<size_t>(bones[i].parent)] + offset;
    }
    return at;
}

// ---- figures -------------------------------------------------------------------------

struct Figure {
    float size;    // model units
    bool skirt;    // a long coat down to the knees
    bool child;
};

SkinnedMesh BuildPersonMesh(const Figure& f)
{
    const float h = f.size;
    const std::vector<Vec3> j = RestJoints(kPersonBones, std::size(kPersonBones), h);
    SkinnedMesh s;
    s.Part([&](Mesh& m) { AddEllipsoid(m, j[kPelvis] + Vec3{0, 0, -0.01f * h}, {0.11f * h, 0.07f * h, 0.07f * h}, 5, 10); },
           kPelvis, kTrousers);
    s.Part([&](Mesh& m) { AddEllipsoid(m, j[kSpine] + Vec3{0, 0, 0.13f * h}, {0.12f * h, 0.08f * h, 0.16f * h}, 7, 12); },
           kSpine, kCoat);
    if (f.skirt)
        s.Part([&](Mesh& m) {
            AddCylinder(m, j[kPelvis] + Vec3{0, 0, -0.25f * h}, 0.15f * h, 0.11f * h, 0.3f * h, 12, true, false);
        }, kPelvis, kCoat);
    s.Part([&](Mesh& m) { AddCylinder(m, j[kHead] + Vec3{0, 0, -0.035f * h}, 0.055f * h, 0.045f * h, 0.04f * h, 10, false, true); },
           kSpine, kScarf);
    s.Part([&](Mesh& m) {
        AddEllipsoid(m, j[kHead] + Vec3{0, 0, 0.075f * h}, {0.055f * h, 0.06f * h, 0.075f * h}, 6, 10);
        // The nose shows which way the face looks.
        AddEllipsoid(m, j[kHead] + Vec3{0, -0.058f * h, 0.07f * h}, {0.012f * h, 0.014f * h, 0.016f * h}, 3, 6);
    }, kHead, kSkin);
    s.Part([&](Mesh& m) {
        AddEllipsoid(m, j[kHead] + Vec3{0, 0.006f * h, 0.09f * h}, {0.062f * h, 0.066f * h, 0.072f * h}, 5, 10, 0.15f,
                     true);
    }, kHead, f.child ? kHat : kHair);
    for (int side = 0; side < 2; ++side) {
        const int thigh = side ? kRThigh : kLThigh, calf = side ? kRCalf : kLCalf;
        const int upper = side ? kRUpper : kLUpper, fore = side ? kRFore : kLFore;
        // Limbs are closed tubes, and every joint that bends has a ball on
        // the bone that turns about it: a part belongs to the bone it moves
        // with, or it drifts away from the body when the joint bends.
        s.Part([&](Mesh& m) { AddTube(m, j[thigh], j[calf], 0.052f * h, 8, 1, true); }, thigh, kTrousers);
        s.Part([&](Mesh& m) {
            AddTube(m, j[calf], j[calf] + Vec3{0, 0, -0.2f * h}, 0.042f * h, 8, 1, true);
            AddEllipsoid(m, j[calf], {0.046f * h, 0.046f * h, 0.046f * h}, 4, 8);
            AddEllipsoid(m, j[calf] + Vec3{0, -0.025f * h, -0.228f * h}, {0.038f * h, 0.065f * h, 0.03f * h}, 4, 8);
        }, calf, kBoots);
        s.Part([&](Mesh& m) {
            AddTube(m, j[upper], j[fore], 0.038f * h, 8, 1, true);
            AddEllipsoid(m, j[upper], {0.042f * h, 0.042f * h, 0.042f * h}, 4, 8);
        }, upper, kCoat);
        s.Part([&](Mesh& m) {
            AddTube(m, j[fore], j[fore] + Vec3{0, 0, -0.14f * h}, 0.033f * h, 8, 1, true);
            AddEllipsoid(m, j[fore], {0.036f * h, 0.036f * h, 0.036f * h}, 4, 8);
        }, fore, kCoat);
        s.Part([&](Mesh& m) {
            AddEllipsoid(m, j[fore] + Vec3{0, 0, -0.16f * h}, {0.028f * h, 0.022f * h, 0.035f * h}, 4, 6);
        }, fore, kGloves);
    }
    return s;
}

SkinnedMesh BuildDogMesh(float size)
{
    const float d = size;
    const std::vector<Vec3> j = RestJoints(kDogBones, std::size(kDogBones), d);
    SkinnedMesh s;
    s.Part([&](Mesh& m) { AddEllipsoid(m, j[kDogBody], {0.17f * d, 0.42f * d, 0.19f * d}, 7, 12); }, kDogBody, kFur);
    s.Part([&](Mesh& m) {
        AddTube(m, j[kDogHead] + Vec3{0, 0.1f * d, -0.1f * d}, j[kDogHead], 0.1f * d, 8, 1, true);
        AddEllipsoid(m, j[kDogHead] + Vec3{0, -0.05f * d, 0.04f * d}, {0.13f * d, 0.15f * d, 0.14f * d}, 6, 10);
        AddEllipsoid(m, j[kDogHead] + Vec3{0, -0.2f * d, 0}, {0.065f * d, 0.11f * d, 0.065f * d}, 4, 8);
    }, kDogHead, kFur);
    s.Part([&](Mesh& m) {
        for (int side = -1; side <= 1; side += 2)
            AddEllipsoid(m, j[kDogHead] + Vec3{0.08f * static_cast<float>(side) * d, 0.01f * d, 0.15f * d},
                         {0.03f * d, 0.025f * d, 0.07f * d}, 3, 6);
        AddEllipsoid(m, j[kDogHead] + Vec3{0, -0.305f * d, 0.01f * d}, {0.025f * d, 0.02f * d, 0.02f * d}, 3, 6);
    }, kDogHead, kFurDark);
    // The tail's root starts inside the body, so that no light shows between them.
    s.Part([&](Mesh& m) {
        AddTube(m, j[kDogTail] + Vec3{0, -0.03f * d, -0.025f * d}, j[kDogTail] + Vec3{0, 0.2f * d, 0.16f * d}, 0.03f * d, 6,
                1, true);
    }, kDogTail,
           kFurDark);
    for (int leg = kDogFL; leg <= kDogBR; ++leg)
        s.Part([&](Mesh& m) {
            AddTube(m, j[leg] + Vec3{0, 0, 0.05f * d}, j[leg] + Vec3{0, 0, -0.3f * d}, 0.045f * d, 6, 1, true);
            AddEllipsoid(m, j[leg] + Vec3{0, -0.02f * d, -0.31f * d}, {0.05f * d, 0.06f * d, 0.025f * d}, 3, 6);
        }, leg, kFur);
    return s;
}

// ---- clips ---------------------------------------------------------------------------

// A clip: its first frame, its length in frames (the last frame equals the
// first, so a looping clip has no jump), and the pose at a phase 0..1.
struct Clip {
    const char* name;
    int frames;
    std::function<Pose(float)> pose;
};

Pose PersonRest() { return Pose(std::size(kPersonBones)); }
Pose DogRest() { return Pose(std::size(kDogBones)); }

// Arms and legs of a stride: the legs swing by `legs`, the knees bend by up
// to `knees` while the foot is off the ground, the arms swing against the
// legs, the pelvis rises twice a cycle.
Pose Stride(float phase, float h, float legs, float knees, float arms, float elbows, float lean, float bob)
{
    Pose p = PersonRest();
    const float s = Wave(phase);
    p[kLThigh].turn.x = -legs * s;
    p[kRThigh].turn.x = legs * s;
    p[kLCalf].turn.x = knees * std::max(0.0f, Wave(phase + 0.35f));
    p[kRCalf].turn.x = knees * std::max(0.0f, Wave(phase + 0.85f));
    p[kLUpper].turn.x = arms * s;
    p[kRUpper].turn.x = -arms * s;
    p[kLFore].turn.x = -elbows;
    p[kRFore].turn.x = -elbows;
    p[kSpine].turn.x = lean;
    p[kSpine].turn.z = 0.06f * s;
    p[kPelvis].shift.z = bob * h * std::cos(4 * kPi * phase);
    return p;
}

// Seated on something `seat` model units above the feet's ground.
Pose Seated(float h, float seat)
{
    Pose p = PersonRest();
    p[kPelvis].shift.z = seat + 0.05f * h - kPersonBones[0].offset.z * h;
    p[kLThigh].turn.x = p[kRThigh].turn.x = -86 * kDeg;
    p[kLCalf].turn.x = p[kRCalf].turn.x = 80 * kDeg;
    p[kSpine].turn.x = -4 * kDeg;
    p[kLUpper].turn.x = p[kRUpper].turn.x = -22 * kDeg;
    p[kLFore].turn.x = p[kRFore].turn.x = -48 * kDeg;
    return p;
}

Clip Walk(float h)
{
    return {"Walk", 36, [h](float t) { return Stride(t, h, 17 * kDeg, 30 * kDeg, 14 * kDeg, 12 * kDeg, 2 * kDeg, 0.012f); }};
}
Clip Run(float h)
{
    return {"Run", 20, [h](float t) { return Stride(t, h, 32 * kDeg, 75 * kDeg, 38 * kDeg, 75 * kDeg, 10 * kDeg, 0.03f); }};
}
Clip Stand()
{
    return {"Stand", 90, [](float t) {
                Pose p = PersonRest();
                p[kSpine].turn.x = 0.025f * Wave(t * 3);
                p[kHead].turn.z = 0.3f * Wave(t);
                p[kLUpper].turn.z = 0.04f + 0.02f * Wave(t * 3);
                p[kRUpper].turn.z = -0.04f - 0.02f * Wave(t * 3);
                return p;
            }};
}
Clip Sit(float h, float seat)
{
    return {"Sit", 150, [h, seat](float t) {
                Pose p = Seated(h, seat);
                p[kHead].turn.z = 0.35f * Wave(t);
                p[kHead].turn.x = 0.08f * Wave(t * 2);
                p[kSpine].turn.x += 0.02f * Wave(t * 5);
                return p;
            }};
}
// At the barbecue: the right hand turns the food, the left holds a plate.
Clip Work()
{
    return {"Work", 60, [](float t) {
                Pose p = PersonRest();
                p[kRUpper].turn.x = -50 * kDeg;
                p[kRFore].turn.x = -45 * kDeg - 25 * kDeg * (0.5f + 0.5f * Wave(t * 2));
                p[kLUpper].turn.x = -20 * kDeg;
                p[kLFore].turn.x = -70 * kDeg;
                p[kHead].turn.x = 18 * kDeg + 4 * kDeg * Wave(t);
                p[kSpine].turn.x = 6 * kDeg;
                p[kPelvis].shift.x = 15 * Wave(t);
                return p;
            }};
}
// On the swing: hands up on the ropes, legs stretched on the way forward and
// tucked on the way back, leaning against the swing.
Clip Swing(float h, float seat, int frames)
{
    return {"Swing", frames, [h, seat](float t) {
                Pose p = Seated(h, seat);
                const float s = Wave(t);
                p[kLThigh].turn.x = p[kRThigh].turn.x = -80 * kDeg - 10 * kDeg * s;
                p[kLCalf].turn.x = p[kRCalf].turn.x = 55 * kDeg - 40 * kDeg * s;
                p[kSpine].turn.x = -8 * kDeg * s;
                p[kLUpper].turn.x = p[kRUpper].turn.x = -150 * kDeg;
                p[kLFore].turn.x = p[kRFore].turn.x = 10 * kDeg;
                p[kLUpper].turn.y = -0.15f;
                p[kRUpper].turn.y = 0.15f;
                return p;
            }};
}
// The dog at its bowl: head down and nodding, tail wagging.
Clip Eat()
{
    return {"Eat", 60, [](float t) {
                Pose p = DogRest();
                p[kDogHead].turn.x = 45 * kDeg + 8 * kDeg * Wave(t * 4);
                p[kDogTail].turn.z = 30 * kDeg * Wave(t * 3);
                p[kDogFL].turn.x = p[kDogFR].turn.x = -8 * kDeg;
                p[kDogBody].turn.x = 6 * kDeg;
                p[kDogBody].shift.z = -60;
                return p;
            }};
}

// Keyed poses: (phase, pose) pairs from phase 0 to phase 1, eased between
// neighbours; the last pose equals the first for a loop.
Pose Between(const Pose& a, const Pose& b, float t)
{
    const float s = t * t * (3 - 2 * t);
    Pose p = a;
    for (size_t i = 0; i < p.size(); ++i) {
        p[i].turn = a[i].turn + (b[i].turn - a[i].turn) * s;
        p[i].shift = a[i].shift + (b[i].shift - a[i].shift) * s;
    }
    return p;
}

Pose Keyed(const std::vector<std::pair<float, Pose>>& keys, float phase)
{
    for (size_t k = 1; k < keys.size(); ++k)
        if (phase <= keys[k].first)
            return Between(keys[k - 1].second, keys[k].second,
                           (phase - keys[k - 1].first) / (keys[k].first - keys[k - 1].first));
    return keys.back().second;
}

// Both arms the same way; z turns the left arm inwards by -z and the right
// by +z.
void Arms(Pose& p, float upper, float fore, float inwards = 0)
{
    p[kLUpper].turn.x = p[kRUpper].turn.x = upper;
    p[kLFore].turn.x = p[kRFore].turn.x = fore;
    p[kLUpper].turn.z = -inwards;
    p[kRUpper].turn.z = inwards;
}

// Standing and talking: the right hand speaks, the head nods and turns.
Clip Talk()
{
    return {"Talk", 120, [](float t) {
                Pose p = PersonRest();
                p[kRUpper].turn.x = -28 * kDeg - 12 * kDeg * Wave(t * 2);
                p[kRUpper].turn.z = 0.15f;
                p[kRFore].turn.x = -55 * kDeg - 20 * kDeg * Wave(t * 4);
                p[kLUpper].turn.z = 0.05f;
                p[kLFore].turn.x = -12 * kDeg;
                p[kHead].turn.x = 6 * kDeg * Wave(t * 3);
                p[kHead].turn.z = 0.12f * Wave(t);
                p[kSpine].turn.z = 0.05f * Wave(t);
                return p;
            }};
}

// Chopping wood: the axe held low, swung up over the head, brought down on
// the block, lifted out of the cut. The strike is at kChopStrike.
constexpr float kChopStrike = 0.62f;
Pose ChopPose(float h, float t)
{
    Pose low = PersonRest(), up = PersonRest(), down = PersonRest();
    Arms(low, -30 * kDeg, -30 * kDeg, 0.3f);
    low[kSpine].turn.x = 8 * kDeg;
    Arms(up, -165 * kDeg, -30 * kDeg, 0.25f);
    up[kSpine].turn.x = -8 * kDeg;
    up[kHead].turn.x = -10 * kDeg;
    Arms(down, -35 * kDeg, -5 * kDeg, 0.3f);
    down[kSpine].turn.x = 35 * kDeg;
    down[kHead].turn.x = 20 * kDeg;
    down[kLThigh].turn.x = down[kRThigh].turn.x = -15 * kDeg;
    down[kLCalf].turn.x = down[kRCalf].turn.x = 25 * kDeg;
    down[kPelvis].shift.z = -0.03f * h;
    return Keyed({{0, low}, {0.5f, up}, {kChopStrike, down}, {0.8f, down}, {1, low}}, t);
}
Clip Chop(float h)
{
    return {"Chop", 45, [h](float t) { return ChopPose(h, t); }};
}

// Sweeping: bent a little over the broom, which swings from side to side
// with the shoulders.
Pose SweepPose(float h, float t)
{
    Pose p = PersonRest();
    Arms(p, -40 * kDeg, -30 * kDeg, 0.25f);
    p[kLUpper].turn.z -= 0.2f * Wave(t);
    p[kRUpper].turn.z -= 0.2f * Wave(t);
    p[kSpine].turn.x = 15 * kDeg;
    p[kSpine].turn.z = 0.25f * Wave(t);
    p[kHead].turn.x = 15 * kDeg;
    p[kLThigh].turn.x = p[kRThigh].turn.x = -8 * kDeg;
    p[kLCalf].turn.x = p[kRCalf].turn.x = 12 * kDeg;
    p[kPelvis].shift.z = -0.01f * h;
    return p;
}
Clip Sweep(float h)
{
    return {"Sweep", 50, [h](float t) { return SweepPose(h, t); }};
}

// Watering: the can in the right hand, tipped now and then, the head bent
// over the plant.
Pose WaterPose(float t)
{
    Pose p = PersonRest();
    p[kRUpper].turn.x = -45 * kDeg + 4 * kDeg * Wave(t);
    p[kRFore].turn.x = -20 * kDeg - 18 * kDeg * (0.5f - 0.5f * std::cos(2 * kPi * t));
    p[kLUpper].turn.x = -12 * kDeg;
    p[kLFore].turn.x = -60 * kDeg;
    p[kLUpper].turn.z = -0.1f;
    p[kHead].turn.x = 20 * kDeg;
    p[kSpine].turn.x = 8 * kDeg;
    return p;
}
Clip Water()
{
    return {"Water", 90, [](float t) { return WaterPose(t); }};
}

// Holding the other close, swaying a little.
Clip Embrace()
{
    return {"Embrace", 120, [](float t) {
                Pose p = PersonRest();
                Arms(p, -78 * kDeg, -10 * kDeg, 0.3f);
                p[kLFore].turn.y = 55 * kDeg;
                p[kRFore].turn.y = -55 * kDeg;
                p[kSpine].turn.x = 6 * kDeg;
                p[kSpine].turn.y = 0.04f * Wave(t);
                p[kHead].turn.z = 0.25f + 0.05f * Wave(t);
                p[kHead].turn.x = 8 * kDeg;
                return p;
            }};
}

// Playing in the snow: down to scoop a snowball, up, the arm back, thrown.
Clip Play(float h)
{
    return {"Play", 75, [h](float t) {
                Pose stand = PersonRest(), scoop = PersonRest(), back = PersonRest(), throwing = PersonRest();
                stand[kLUpper].turn.z = 0.05f;
                stand[kRUpper].turn.z = -0.05f;
                scoop[kSpine].turn.x = 50 * kDeg;
                scoop[kLThigh].turn.x = scoop[kRThigh].turn.x = -50 * kDeg;
                scoop[kLCalf].turn.x = scoop[kRCalf].turn.x = 70 * kDeg;
                scoop[kPelvis].shift.z = -0.08f * h;
                Arms(scoop, -70 * kDeg, -20 * kDeg, 0.2f);
                scoop[kHead].turn.x = 20 * kDeg;
                back[kRUpper].turn.x = -150 * kDeg;
                back[kRFore].turn.x = -60 * kDeg;
                back[kLUpper].turn.x = -30 * kDeg;
                back[kSpine].turn.z = 0.2f;
                back[kSpine].turn.x = -6 * kDeg;
                throwing[kRUpper].turn.x = -50 * kDeg;
                throwing[kRFore].turn.x = -10 * kDeg;
                throwing[kLUpper].turn.x = 10 * kDeg;
                throwing[kSpine].turn.x = 15 * kDeg;
                throwing[kSpine].turn.z = -0.2f;
                return Keyed({{0, stand}, {0.3f, scoop}, {0.5f, back}, {0.62f, throwing}, {0.8f, stand}, {1, stand}}, t);
            }};
}

// Crouched by the dog, stroking it, the other hand on a knee.
Clip Pet(float h)
{
    return {"Pet", 90, [h](float t) {
                Pose p = Seated(h, 0.24f * h);
                p[kSpine].turn.x = 20 * kDeg;
                p[kRUpper].turn.x = -85 * kDeg + 10 * kDeg * Wave(t * 2);
                p[kRFore].turn.x = -15 * kDeg - 8 * kDeg * Wave(t * 2);
                p[kLUpper].turn.x = -35 * kDeg;
                p[kLFore].turn.x = -35 * kDeg;
                p[kHead].turn.x = 15 * kDeg;
                p[kHead].turn.z = 0.1f * Wave(t);
                return p;
            }};
}

// The dog sitting up to be stroked: front raised, hind legs folded under,
// the tail sweeping the snow.
Clip DogSit(float d)
{
    return {"Sit", 60, [d](float t) {
                Pose p = DogRest();
                p[kDogBody].turn.x = -25 * kDeg;
                p[kDogBody].shift.z = -0.1f * d;
                p[kDogFL].turn.x = p[kDogFR].turn.x = 25 * kDeg;
                p[kDogBL].turn.x = p[kDogBR].turn.x = -65 * kDeg;
                p[kDogHead].turn.x = -8 * kDeg + 5 * kDeg * Wave(t * 2);
                p[kDogHead].turn.z = 0.1f * Wave(t);
                p[kDogTail].turn.z = 35 * kDeg * Wave(t * 4);
                return p;
            }};
}

// On the sledge: sitting low with the legs out in front, the hands on the
// rope, swaying with the bumps. Named "Run", the gait whose reference speed
// the ride's speed values set.
constexpr float kRideSeat = 0.14f;  // pelvis above the ground, in sizes
Pose RidePose(float h, float t)
{
    Pose p = PersonRest();
    p[kPelvis].shift.z = kRideSeat * h - kPersonBones[0].offset.z * h;
    p[kLThigh].turn.x = p[kRThigh].turn.x = -84 * kDeg;
    p[kLCalf].turn.x = p[kRCalf].turn.x = 8 * kDeg;
    Arms(p, -50 * kDeg, -40 * kDeg, 0.2f);
    p[kSpine].turn.x = -6 * kDeg + 3 * kDeg * Wave(t * 2);
    p[kSpine].turn.y = 0.06f * Wave(t);
    p[kHead].turn.z = 0.1f * Wave(t);
    return p;
}
Clip Ride(float h)
{
    return {"Run", 30, [h](float t) { return RidePose(h, t); }};
}

Matrix16 BoneMatrix(const BoneSpec& bone, float size, const BonePose& pose)
{
    Matrix16 m = scenepack::Multiply(scenepack::RotationX(pose.turn.x), scenepack::RotationY(pose.turn.y));
    m = scenepack::Multiply(m, scenepack::RotationZ(pose.turn.z));
    const Vec3 at = bone.offset * size + pose.shift;
    return scenepack::Multiply(m, scenepack::Translation(at.x, at.y, at.z));
}

// ---- what the people hold ------------------------------------------------------------

// Model-frame matrices of a skeleton's bones in a pose.
std::vector<Matrix16> PoseMatrices(const BoneSpec* bones, size_t count, float size, const Pose& pose)
{
    std::vector<Matrix16> m(count);
    for (size_t i = 0; i < count; ++i) {
        const Matrix16 local = BoneMatrix(bones[i], size, pose[i]);
        m[i] = bones[i].parent < 0 ? local : scenepack::Multiply(local, m[static_cast<size_t>(bones[i].parent)]);
    }
    return m;
}

// The inverse of a turn followed by a shift.
Matrix16 InverseRigid(const Matrix16& m)
{
    Matrix16 out = scenepack::Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[static_cast<size_t>(r * 4 + c)] = m[static_cast<size_t>(c * 4 + r)];
    for (int c = 0; c < 3; ++c)
        out[static_cast<size_t>(12 + c)] =
            -(m[12] * m[static_cast<size_t>(c * 4)] + m[13] * m[static_cast<size_t>(c * 4 + 1)] +
              m[14] * m[static_cast<size_t>(c * 4 + 2)]);
    return out;
}

Vec3 Apply(const Vec3& p, const Matrix16& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

enum class Held { kNothing, kAxe, kBroom, kCan, kSledge };

// A held thing is made where it is in one pose of the clip that uses it
// (model frame, feet on z = 0, facing -Y) and bound rigidly to one bone, so
// it is carried back into the rest pose that the skin starts from. Returns
// the point where the thing does its work, in the model frame of that pose:
// the axe's edge, the broom's bristles, the can's spout; the sledge has none.
Vec3 AddHeld(SkinnedMesh& s, Held held, float h)
{
    const size_t count = std::size(kPersonBones);
    Pose pose;
    int bone = kRFore;
    switch (held) {
    case Held::kAxe: pose = ChopPose(h, kChopStrike); break;
    case Held::kBroom: pose = SweepPose(h, 0); break;
    case Held::kCan: pose = WaterPose(0); break;
    case Held::kSledge: pose = RidePose(h, 0), bone = kPelvis; break;
    case Held::kNothing: return {};
    }
    const std::vector<Matrix16> posed = PoseMatrices(kPersonBones, count, h, pose);
    const std::vector<Matrix16> rest = PoseMatrices(kPersonBones, count, h, PersonRest());
    const Matrix16 back = scenepack::Multiply(InverseRigid(posed[static_cast<size_t>(bone)]), rest[static_cast<size_t>(bone)]);
    const Vec3 hand = Apply({0, 0, -0.16f * h}, posed[kRFore]);
    auto part = [&](Swatch swatch, const std::function<void(Mesh&)>& make) {
        s.Part([&](Mesh& m) {
            make(m);
            m.Transform(back);
        }, bone, swatch);
    };
    switch (held) {
    case Held::kAxe: {
        // The handle goes on from the hands, the head's edge down on the block.
        const Vec3 along = Normalize({0, -std::cos(50 * kDeg), -std::sin(50 * kDeg)});
        const Vec3 end = hand + along * (0.3f * h);
        part(kWood, [&](Mesh& m) { AddTube(m, hand - along * (0.04f * h), end, 0.012f * h, 6, 1, true); });
        part(kMetal, [&](Mesh& m) {
            AddBox(m, end + Vec3{-0.012f * h, -0.035f * h, -0.05f * h}, end + Vec3{0.012f * h, 0.025f * h, 0.02f * h}, 30);
        });
        return end - Vec3{0, 0, 0.05f * h};
    }
    case Held::kBroom: {
        // Down and forward from the hands until the bristles touch the floor.
        const Vec3 along = Normalize({0, -0.45f, -0.89f});
        const float bristles = 0.035f * h;
        const Vec3 end = hand + along * ((hand.z - bristles) / -along.z);
        part(kWood, [&](Mesh& m) { AddTube(m, hand - along * (0.08f * h), end, 0.011f * h, 6, 1, true); });
        part(kStraw, [&](Mesh& m) { AddEllipsoid(m, end, {0.075f * h, 0.028f * h, bristles}, 4, 10); });
        return {end.x, end.y, 0};
    }
    case Held::kCan: {
        // Hanging from the hand, the spout forward and down a little.
        const Vec3 base = hand - Vec3{0, 0, 0.125f * h};
        const Vec3 spout = hand + Vec3{0, -0.16f * h, -0.06f * h};
        part(kMetal, [&](Mesh& m) {
            AddCylinder(m, base, 0.045f * h, 0.04f * h, 0.095f * h, 10, true, true);
            AddTube(m, base + Vec3{0, -0.02f * h, 0.05f * h}, spout, 0.009f * h, 5, 1, true);
        });
        return spout;
    }
    case Held::kSledge: {
        // Runners, struts and the deck she sits on; the runners curl up in
        // front under her boots.
        part(kWood, [&](Mesh& m) {
            for (float x : {-0.12f * h, 0.12f * h}) {
                AddTube(m, {x, 0.22f * h, 0.015f * h}, {x, -0.42f * h, 0.015f * h}, 0.012f * h, 6, 1, true);
                AddTube(m, {x, -0.42f * h, 0.015f * h}, {x, -0.5f * h, 0.09f * h}, 0.012f * h, 6, 1, true);
                for (float y : {0.15f * h, -0.05f * h, -0.3f * h})
                    AddBox(m, {x - 0.012f * h, y - 0.012f * h, 0.012f * h}, {x + 0.012f * h, y + 0.012f * h, 0.06f * h}, 30);
            }
        });
        part(kPaint, [&](Mesh& m) { AddBox(m, {-0.15f * h, -0.38f * h, 0.055f * h}, {0.15f * h, 0.2f * h, 0.08f * h}, 30); });
        return {};
    }
    case Held::kNothing: break;
    }
    return {};
}

// ---- characters ---------------------------------------------------------------------

struct Character {
    std::string name;  // the unit's name in the script, also the node prefix
    bool dog;
    Figure figure;
    std::string material;
    Vec3 place;  // world, feet or paws
    Vec3 look;   // world point the character faces
    std::vector<Clip> clips;
    Held held = Held::kNothing;
};

// Adds the dummy, the bones with their keys, the mesh and the look marker;
// returns where the held thing does its work, in the world.
Vec3 AddCharacter(ScenePack::Scene* scene, const Character& c)
{
    const BoneSpec* bones = c.dog ? kDogBones : kPersonBones;
    const size_t count = c.dog ? std::size(kDogBones) : std::size(kPersonBones);
    const float size = c.figure.size;

    // The dummy stands where the unit will stand, scaled as the unit will
    // scale it and turned to the look point, so that the pack shows the
    // character in place even before the script runs.
    const float heading = std::atan2(c.look.y - c.place.y, c.look.x - c.place.x) + kPi / 2;
    const std::string dummyName = "Dummy_" + c.name;
    ScenePack::GeomObject* dummy = scenepack::AddNode(scene, dummyName);
    const Matrix16 placed =
        scenepack::Multiply(scenepack::Multiply(scenepack::Scaling(1 / kModelScale, 1 / kModelScale, 1 / kModelScale),
                                                scenepack::RotationZ(heading)),
                            scenepack::Translation(c.place.x, c.place.y, c.place.z));
    scenepack::AddKey(dummy->mutable_object(), 0, placed);
    ScenePack::GeomObject* look = scenepack::AddNode(scene, "Look_" + c.name);
    scenepack::AddKey(look->mutable_object(), 0, scenepack::Translation(c.look.x, c.look.y, c.look.z));

    // Frame 0 is the rest pose; each clip follows the previous one.
    std::vector<Pose> frames{c.dog ? DogRest() : PersonRest()};
    for (const Clip& clip : c.clips)
        for (int k = 0; k <= clip.frames; ++k)
            frames.push_back(clip.pose(static_cast<float>(k) / static_cast<float>(clip.frames)));
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        names.push_back(c.name + bones[i].suffix);
        const std::string parent = bones[i].parent < 0 ? dummyName : names[static_cast<size_t>(bones[i].parent)];
        ScenePack::GeomObject* node = scenepack::AddNode(scene, names.back(), parent);
        for (size_t f = 0; f < frames.size(); ++f)
            scenepack::AddKey(node->mutable_object(), static_cast<int>(std::lround(static_cast<double>(f) * 1000.0 / 30.0)),
                              BoneMatrix(bones[i], size, frames[f][i]));
    }
    ScenePack::GeomObject* mesh = scenepack::AddNode(scene, c.name, dummyName);
    scenepack::AddKey(mesh->mutable_object(), 0, scenepack::Identity());
    SkinnedMesh skin = c.dog ? BuildDogMesh(size) : BuildPersonMesh(c.figure);
    const Vec3 use = AddHeld(skin, c.held, size);
    EmitSkinned(mesh, skin, c.material, names);
    return Apply(use, placed);
}

Vec3 OnGround(float x, float y) { return {x, y, Ground(x, y)}; }

// Path markers: "Path_<walk>NN" at ground height, in walking order.
void AddPath(ScenePack::Scene* scene, const std::string& walk, const std::vector<Vec3>& points)
{
    char name[64];
    for (size_t i = 0; i < points.size(); ++i) {
        std::snprintf(name, sizeof name, "Path_%s%02zu", walk.c_str(), i + 1);
        ScenePack::GeomObject* node = scenepack::AddNode(scene, name);
        const Vec3 p = OnGround(points[i].x, points[i].y);
        scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(p.x, p.y, p.z));
    }
}

// A thing of the yard that stays where it is, in the shared colours.
void AddThing(ScenePack::Scene* scene, const std::string& name, Mesh& mesh, Swatch swatch,
              const char* material = "People_Things")
{
    for (Vertex& v : mesh.vertices)
        SwatchUv(swatch, &v.u, &v.v);
    ScenePack::GeomObject* node = scenepack::AddNode(scene, name);
    scenepack::AddKey(node->mutable_object(), 0, scenepack::Identity());
    EmitMesh(node, mesh, material);
}

}  // namespace

bool BuildPeople(ScenePack::Scene* scene, std::string* error)
{
    struct Member {
        const char* material;
        Palette palette;
    };
    // Skin, hair, coat, trousers, boots, hat, scarf, gloves; fur, dark fur, nose.
    const Member members[] = {
        {"People_Father", {{0xFFE0B090, 0xFF4A3020, 0xFF3C5A78, 0xFF3A3A40, 0xFF2A2018, 0xFF603020, 0xFFA83028,
                            0xFF302820, 0, 0, 0}}},
        {"People_Mother", {{0xFFE8BC9C, 0xFF8A5A30, 0xFF8C3040, 0xFF40384A, 0xFF3A2A20, 0xFF602838, 0xFFE8D8B0,
                            0xFF702838, 0, 0, 0}}},
        {"People_Son", {{0xFFE4B898, 0xFF5A3820, 0xFF2E6A3A, 0xFF30405A, 0xFF28201A, 0xFFC03030, 0xFFE8C040,
                         0xFFC03030, 0, 0, 0}}},
        {"People_Daughter", {{0xFFE8C0A0, 0xFFB07838, 0xFFD06080, 0xFF383048, 0xFFF0F0F0, 0xFFF0F0F0, 0xFF60A0D0,
                              0xFF60A0D0, 0, 0, 0}}},
        {"People_Dog", {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF8C5C34, 0xFF3A2418, 0xFF181010}}},
        {"People_Things", {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const Member& m : members) {
        const std::string image = std::string(m.material) + ".tga";
        scenepack::AddImage(scene, image, PaletteImage(m.palette));
        ScenePack::Material* material = scenepack::AddMaterial(scene, m.material);
        scenepack::SetColor(material->mutable_diffuse(), 0.85f, 0.85f, 0.85f, 1);
        scenepack::SetColor(material->mutable_ambient(), 0.6f, 0.6f, 0.65f, 1);
        scenepack::SetColor(material->mutable_specular(), 0, 0, 0, 1);
        scenepack::SetColor(material->mutable_emissive(), 0, 0, 0, 1);
        material->set_power(0);
        material->set_twosided(false);
        scenepack::AddMap(material, "Diffuse", {image});
    }

    const Figure father{32 * kModelScale, false, false}, mother{30 * kModelScale, true, false},
        son{22 * kModelScale, false, true}, daughter{20 * kModelScale, false, true}, dog{26 * kModelScale, false, false};

    // Where the yard's things stand (the village's layout).
    const Vec3 barbecue = OnGround(-150, 230);
    const float benchSeat = Ground(-255, 170) + 17;
    const Vec3 oak = OnGround(-380, 250);
    const Vec3 swingBoard{oak.x + 42, oak.y, oak.z + 166 - 138};
    const Vec3 doghouseDoor = OnGround(-90, 157);
    const float porchFloor = Ground(-230, 40) + 12;

    // The family's day: each person and the dog at one thing at a time
    // ("Units.lua" says when). Two sit side by side on the bench.
    const float benchLeft = -268, benchRight = -242;
    auto sit = [&](const char* name, const Figure& f, const char* material, float x) {
        const Vec3 feet = OnGround(x, 168);
        return Character{name, false, f, material, feet, OnGround(x, 100),
                         {Sit(f.size, (benchSeat - feet.z) * kModelScale)}};
    };
    auto swing = [&](const char* name, const Figure& f, const char* material) {
        const Vec3 feet = OnGround(swingBoard.x, swingBoard.y);
        // One swing forth and back every 3.2 s, the rope's period in the script.
        return Character{name, false, f, material, feet, OnGround(swingBoard.x + 100, swingBoard.y),
                         {Swing(f.size, (swingBoard.z - feet.z) * kModelScale, 96)}};
    };
    std::vector<Character> people;
    // The walkers start at their first path marker.
    people.push_back({"Father_walk", false, father, "People_Father", OnGround(-200, 128), OnGround(-150, 132),
                      {Walk(father.size), Run(father.size), Stand()}});
    people.push_back({"Mother_walk", false, mother, "People_Mother", OnGround(-300, 145), OnGround(-420, 160),
                      {Walk(mother.size), Run(mother.size), Stand()}});
    people.push_back({"Son_run", false, son, "People_Son", OnGround(-160, 322), OnGround(-80, 344),
                      {Walk(son.size), Run(son.size), Stand()}});
    people.push_back({"Daughter_ride", false, daughter, "People_Daughter", OnGround(70, 20), OnGround(250, 40),
                      {Ride(daughter.size)}, Held::kSledge});
    // The father stands inside the ring the village's dog trots round the
    // grill, on the side away from where it waits.
    people.push_back({"Father_barbeque", false, father, "People_Father", OnGround(-168, 240), barbecue,
                      {Work(), Stand()}});
    people.push_back(sit("Mother_sit", mother, "People_Mother", benchRight));
    people.push_back(swing("Son_swing", son, "People_Son"));
    people.push_back({"Dog_eat", true, dog, "People_Dog", OnGround(doghouseDoor.x, doghouseDoor.y + 28),
                      doghouseDoor, {Eat()}});
    people.push_back(sit("Son_sit", son, "People_Son", benchLeft));
    people.push_back({"Son_play", false, son, "People_Son", OnGround(-330, 345), OnGround(-300, 300),
                      {Play(son.size), Stand()}});
    people.push_back(sit("Daughter_sit", daughter, "People_Daughter", benchRight));
    // Crouched by the dog, which sits up to her hand, east of the doghouse.
    people.push_back({"Daughter_pet", false, daughter, "People_Daughter", OnGround(-70, 172), OnGround(-45, 172),
                      {Pet(daughter.size)}});
    people.push_back(swing("Daughter_swing", daughter, "People_Daughter"));
    people.push_back(sit("Father_sit", father, "People_Father", benchLeft));
    // The parents talk in the yard, face to face.
    people.push_back({"Father_stand", false, father, "People_Father", OnGround(-290, 282), OnGround(-290, 306),
                      {Talk(), Stand()}});
    const size_t work = people.size();
    people.push_back({"Father_work", false, father, "People_Father", OnGround(-138, 80), OnGround(-138, 40),
                      {Chop(father.size), Stand()}, Held::kAxe});
    people.push_back({"Mother_stand", false, mother, "People_Mother", OnGround(-290, 306), OnGround(-290, 282),
                      {Talk(), Stand()}});
    // Sweeping the porch towards its steps.
    people.push_back({"Mother_sweep", false, mother, "People_Mother", {-250, 104, porchFloor}, {-200, 104, porchFloor},
                      {Sweep(mother.size), Stand()}, Held::kBroom});
    const size_t water = people.size();
    people.push_back({"Mother_water", false, mother, "People_Mother", OnGround(-312, 132), OnGround(-312, 100),
                      {Water(), Stand()}, Held::kCan});
    people.push_back({"Dog_pet", true, dog, "People_Dog", OnGround(-45, 172), OnGround(-70, 172), {DogSit(dog.size)}});
    // Held close by the porch's steps.
    people.push_back({"Father_embrace", false, father, "People_Father", OnGround(-170, 168), OnGround(-170, 190),
                      {Embrace(), Stand()}});
    people.push_back({"Mother_embrace", false, mother, "People_Mother", OnGround(-170, 176), OnGround(-170, 150),
                      {Embrace(), Stand()}});
    std::vector<Vec3> use;
    for (const Character& c : people)
        use.push_back(AddCharacter(scene, c));

    // The dog's bowl by the doghouse.
    {
        Mesh bowl;
        AddCylinder(bowl, OnGround(doghouseDoor.x, doghouseDoor.y + 14), 4.5f, 5.5f, 2.5f, 12, false, true);
        AddThing(scene, "Dog_bowl01", bowl, kFurDark, "People_Dog");
    }
    // The chopping block under the axe's edge at the strike, a log on it,
    // and the woodpile against the house's east wall.
    {
        const Vec3 edge = use[work];
        const Vec3 foot = OnGround(edge.x, edge.y);
        const float log = 4;
        Mesh block, split;
        AddCylinder(block, foot, 6, 5.5f, std::max(2.0f, edge.z - foot.z - log), 12, false, true);
        AddThing(scene, "Chopping_block01", block, kWood);
        AddCylinder(split, {foot.x, foot.y, edge.z - log}, 2.2f, 2.2f, log, 8, true, true);
        Mesh pile;
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < 4 - row; ++k) {
                const float y = 24 + static_cast<float>(k) * 7 + static_cast<float>(row) * 3.5f;
                const float z = Ground(-157, y) + 3 + static_cast<float>(row) * 5.5f;
                AddTube(pile, {-162, y, z}, {-151, y, z}, 3, 8, 1, true);
            }
        pile.Append(split);
        AddThing(scene, "Woodpile01", pile, kWood);
    }
    // The potted fir the mother waters, under the can's spout.
    {
        const Vec3 spout = use[water];
        const Vec3 foot = OnGround(spout.x, spout.y);
        Mesh pot, fir;
        AddCylinder(pot, foot, 3, 3.8f, 4.5f, 10, true, true);
        AddThing(scene, "Plant_pot01", pot, kPaint);
        AddCylinder(fir, {foot.x, foot.y, foot.z + 4}, 3.5f, 0, 7, 8, true, false);
        AddThing(scene, "Plant_fir01", fir, kNeedles);
    }

    // The walks: the father from the family's door down the trodden path to
    // the pier and back; the mother round the yard inside the fence.
    AddPath(scene, "Father_walk",
            {{-200, 128}, {-150, 132}, {-95, 163}, {-40, 200}, {20, 240}, {80, 280}, {140, 322}, {200, 365},
             {262, 392}, {258, 428}, {210, 418}, {150, 380}, {90, 340}, {30, 300}, {-25, 262}, {-80, 225},
             {-130, 188}, {-175, 155}, {-225, 138}});
    AddPath(scene, "Mother_walk",
            {{-300, 145}, {-360, 150}, {-420, 160}, {-428, 245}, {-430, 330}, {-380, 375}, {-330, 400},
             {-280, 392}, {-230, 380}, {-205, 320}, {-210, 260}, {-250, 205}});
    // The children run round tracks: two end points; the script gives the
    // turns' radius. The son's is in the yard, where the shadows fall.
    AddPath(scene, "Son_run", {{-160, 330}, {-80, 352}});
    AddPath(scene, "Daughter_ride", {{70, 30}, {250, 50}});

    scenepack::Finish(scene);
    scene->set_metadata("Tarnhollow village people");
    if (scene->geomobject_size() == 0) {
        *error = "no people";
        return false;
    }
    return true;
}

}  // namespace scenegen
