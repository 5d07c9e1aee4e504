// The village pack: a snowy landscape around a lake at dusk with houses,
// yard, pier and boats, bridge, trees, lamps, smoke, halos, falling-snow
// curtains, distant hills and mountains, the cameras the director flies
// between, the lights, and the marker nodes the product looks up by name.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Geometry.h"
#include "SceneGen.h"
#include "Textures.h"

namespace scenegen {

namespace {

using scenepack::Matrix16;
constexpr float kPi = 3.14159265358979f;

// Same helpers as in Textures.cpp, whose copies are private to that file.
float Mix(float a, float b, float t) { return a + (b - a) * t; }
float Smooth(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// A deterministic random number in 0..1 from two integers.
float Rand(int a, int b) { return texgen::Lattice(a, b, 977); }

// Where the low evening sun stands; the people's shadows fall away from it.
const Vec3 kSunFrom{-5000, -900, 1100};
// The stream leaves the lake to the east.
const Vec3 kStream[] = {{760, 930, 0}, {1200, 960, 0}, {1700, 1150, 0}, {2400, 1500, 0}, {3200, 1850, 0}};

// Shortest distance in the ground plane to the stream's middle line, as the minimum over the
// pieces between neighbouring points. The points must differ from one another, as each piece's
// squared length is a divisor.
float StreamDistance(float x, float y)
{
    float best = 1e9f;
    for (size_t i = 0; i + 1 < std::size(kStream); ++i) {
        const Vec3 a = kStream[i], b = kStream[i + 1];
        const float dx = b.x - a.x, dy = b.y - a.y;
        // Without the clamp a piece would count as an endless line and the stream would cut across
        // the map.
        const float t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
        best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
    }
    return best;
}

}  // namespace

// The one height function for the landscape: terrain grids sample it, and houses, trees, lamps and
// cameras stand on it, so a change here moves them together. The steps build on each other:
// rolling ground, flattened for the village, raised at the rim, and lastly cut by lake and stream,
// so that neither the plateau nor the hills can fill the water in.
float Ground(float x, float y)
{
    // Gentle waves between 2 and 18.
    float h = 10 + 5 * std::sin(x / 320 + 0.7f) * std::cos(y / 280 - 0.3f) + 3 * std::sin((x - y) / 170);
    // The village stands on a level plateau by the shore.
    const float village = std::hypot((x + 100) / 950, (y - 40) / 560);
    // Exactly 10 inside 0.7 of the ellipse, the rolling ground again from 1.2. House01 at (-230,
    // 40) measures 0.14 and so stands on level ground.
    h = Mix(10, h, Smooth(0.7f, 1.2f, village));
    // Hills all around, higher towards the edge of the map.
    const float r = std::hypot(x, y - 400);
    // A steady slope outside radius 1500 plus a swell with three humps round the circle: at 2600
    // the slope gives 242 and the swell up to 60.
    h += std::max(0.0f, r - 1500) * 0.22f +
         60 * Smooth(1500, 2600, r) * (0.5f + 0.5f * std::sin(std::atan2(y - 400, x) * 3 + 1.3f));
    // The lake and the stream.
    const float lake = std::hypot(x / 820, (y - 920) / 470);
    // The bed lies at -48 inside 0.72 of the ellipse and the bank ends at 1.12. The water surface
    // is z = 0, so the shoreline falls somewhere on that bank.
    h = std::min(h, Mix(-48, h, Smooth(0.72f, 1.12f, lake)));
    // Distance in units of 48, so the bed is flat to 24 units from the middle line and the banks
    // end at about 86.
    const float stream = StreamDistance(x, y) / 48;
    // Taking the lower value matters at the outlet, where the stream starts on the lake's bank: it
    // can deepen the ground but can't raise a deeper lake bed to -22.
    h = std::min(h, Mix(-22, h, Smooth(0.5f, 1.8f, stream)));
    return h;
}

namespace {

struct Colour {
    float r, g, b;
};

// Holds what the building steps share: the scene they add to, the light map's blobs and the last
// error. Steps fill a Mesh, ask for a Node and Emit the mesh into it with a material name. The
// names are plain strings tying textures, materials and meshes together, so a name changed in one
// place must change in the others. The device and the scene are borrowed and must outlive the
// Builder.
class Builder {
public:
    Builder(texgen::Device& device, ScenePack::Scene* scene) : m_Device(device), m_pScene(scene) {}

    // Errors don't stop the build; they are kept and looked at once, at the end of BuildVillage.
    bool Ok() const { return m_Error.empty(); }
    const std::string& Error() const { return m_Error; }

    void Texture(const std::string& name, const Pixels& p, D3DFORMAT format)
    {
        // An empty result is how a failed encoding shows. The image entry is added regardless, and
        // the stored error makes the whole build report failure.
        const std::string bytes = texgen::EncodeDds(m_Device, p, format);
        if (bytes.empty())
            m_Error = "cannot encode " + name;
        scenepack::AddImage(m_pScene, name, bytes);
    }

    // A material lit by the scene: ambient and diffuse are the base colour
    // times their factors.
    ScenePack::Material* Material(const std::string& name, const std::string& diffuseTexture, Colour base, float ambient,
                                  float diffuse, Colour emissive = {0, 0, 0})
    {
        // The returned pointer lets callers add further maps, two-sidedness or an alpha reference.
        ScenePack::Material* m = scenepack::AddMaterial(m_pScene, name);
        scenepack::SetColor(m->mutable_diffuse(), base.r * diffuse, base.g * diffuse, base.b * diffuse, 1);
        scenepack::SetColor(m->mutable_ambient(), base.r * ambient, base.g * ambient, base.b * ambient, 1);
        scenepack::SetColor(m->mutable_emissive(), emissive.r, emissive.g, emissive.b, 1);
        // An empty name means no Diffuse map; GrassSample uses that and adds a combined
        // DiffuseAlpha map instead.
        if (!diffuseTexture.empty())
            scenepack::AddMap(m, "Diffuse", {diffuseTexture});
        return m;
    }

    ScenePack::GeomObject* Node(const std::string& name, const Matrix16& m, const std::string& parent = "Scene Root")
    {
        ScenePack::GeomObject* node = scenepack::AddNode(m_pScene, name, parent);
        // A node's pose is stored as an animation key, so a still object has a single key at time
        // 0. Moving ones add their own keys instead of coming through here.
        scenepack::AddKey(node->mutable_object(), 0, m);
        return node;
    }

    // The usual way from a finished mesh into the scene. The vertex format defaults to position,
    // normal and one set of texture coordinates (0x112); 0x212 has two sets.
    void Emit(ScenePack::GeomObject* node, Mesh& mesh, const std::string& material, int fvf = 0x112)
    {
        // Lets callers emit parts without checking them, such as the lit panes of a house whose
        // windows are dark.
        if (mesh.Empty())
            return;
        // Indices are 16 bit, so a larger mesh can't be addressed. It is left out, and the error
        // names its node.
        if (mesh.vertices.size() > 65535) {
            m_Error = node->object().name() + ": more than 65535 vertices";
            return;
        }
        EmitMesh(node, mesh, material, fvf);
    }

    // What the wind sways (the leaves list's objects): the swaying draw reads
    // two coordinate sets and gives stage n the n-th, so an alpha map on the
    // second stage finds the diffuse map's coordinates in the second set.
    void EmitLeaves(ScenePack::GeomObject* node, Mesh& mesh, const std::string& material)
    {
        // Changes the caller's mesh: whatever the second set held is overwritten with the first.
        for (Vertex& v : mesh.vertices) {
            v.u2 = v.u;
            v.v2 = v.v;
        }
        Emit(node, mesh, material, 0x212);
    }

    ScenePack::Camera* AddCamera(const std::string& name, const Matrix16& m, float fovDegrees = 50)
    {
        // The depth range has to reach past the far plain, whose outer edge is 30000 from the
        // centre, and the mountains at 18000.
        ScenePack::Camera* c =
            scenepack::AddCamera(m_pScene, name, scenepack::PerspectiveFov(fovDegrees * kPi / 180, 4.0f / 3.0f, 5, 50000));
        scenepack::AddKey(c->mutable_object(), 0, m);
        return c;
    }

    ScenePack::Scene* Scene() { return m_pScene; }
    // Gathered while objects are placed, so that shade and lamp light lie where the objects stand.
    // BuildVillage turns them into the light map after the last step.
    std::vector<LightBlob> blobs;

private:
    texgen::Device& m_Device;
    ScenePack::Scene* m_pScene;
    // Empty while things go well; a later error replaces an earlier one.
    std::string m_Error;
};

// ---- pieces --------------------------------------------------------------------

// A fir: trunk and five tiers of needles under snow.
void AddFir(Mesh& needles, Mesh& trunk, const Vec3& foot, float height, float radius, int seed)
{
    // The trunk covers just the lowest 30 percent of the height, as the tiers hide the rest.
    AddCylinder(trunk, foot, radius * 0.1f, radius * 0.06f, height * 0.3f, 8, false, false, 1, 2);
    const int tiers = 5;
    // Both random draws in this function use the tree's seed with second numbers from 1 to 6, so a
    // fir looks the same wherever it stands.
    const float turn = Rand(seed, 1) * 2 * kPi;
    for (int k = 0; k < tiers; ++k) {
        const float f = static_cast<float>(k) / static_cast<float>(tiers);
        // The tiers shrink by 17 percent of the base radius each: 1, 0.83, 0.66, 0.49 and 0.32,
        // varied by up to a tenth.
        const float r = radius * (1.0f - 0.17f * static_cast<float>(k)) * (0.9f + 0.2f * Rand(seed, k + 2));
        // For a fir of height 100 the tiers start at 12, 28.5, 45, 61.5 and 78. Each is 28 high,
        // so it reaches into the next; the last is 30 and ends at 108, slightly above the given
        // height.
        const float z = foot.z + height * (0.12f + 0.165f * static_cast<float>(k));
        const float h = height * (k == tiers - 1 ? 0.3f : 0.28f);
        Mesh tier;
        AddCylinder(tier, {0, 0, 0}, r, r * 0.08f, h, 12, true, false, 3, 1);
        // Turned about its own axis before it is moved to the tree. The turn differs per tier, so
        // the corners of the 12-sided cones don't line up.
        tier.Transform(scenepack::Multiply(scenepack::RotationZ(turn + f * 2.0f), scenepack::Translation(foot.x, foot.y, z)));
        needles.Append(tier);
    }
}

// A bare deciduous tree: trunk, a few limbs and a crown of frosted twigs.
void AddBareTree(Mesh& bark, Mesh& crown, const Vec3& foot, float height, float girth, int seed)
{
    // End of the trunk, where the limbs begin.
    const Vec3 top{foot.x, foot.y, foot.z + height * 0.55f};
    AddCylinder(bark, foot, girth, girth * 0.6f, height * 0.55f, 10, false, false, 2, 3);
    // Four limbs in random directions. They start a little below the trunk's end, so their joints
    // are hidden inside the wood.
    for (int i = 0; i < 4; ++i) {
        const float a = Rand(seed, i) * 2 * kPi;
        const Vec3 end{top.x + std::cos(a) * height * 0.22f, top.y + std::sin(a) * height * 0.22f,
                       top.z + height * (0.15f + 0.15f * Rand(seed, i + 9))};
        AddTube(bark, {top.x, top.y, top.z - height * 0.05f}, end, girth * 0.35f, 6, 2);
    }
    // Upright pictures of twigs crossing at the axis, from 28 percent of the height with 72
    // percent of it as their own height, so the crown ends at the tree's full height and hides the
    // limbs.
    AddCrossQuads(crown, {foot.x, foot.y, foot.z + height * 0.28f}, height * 0.38f, height * 0.72f, 3,
                  Rand(seed, 20) * kPi);
}

// Cuboid from a centre footprint; z0 = foot, height h.
void AddBlock(Mesh& m, float cx, float cy, float hx, float hy, float z0, float h, float uv)
{
    AddBox(m, {cx - hx, cy - hy, z0}, {cx + hx, cy + hy, z0 + h}, uv);
}

// One row of the table in BuildHouses. wall is the height of the walls, ridge the roof's height
// above them, and chimneyX is measured along the house in its own frame, before turning.
struct HouseSpec {
    std::string name;
    float x, y, rot;  // centre and turn (degrees); the front faces +Y before turning
    float w, d;       // along X and Y
    float wall, ridge;
    std::string wallMaterial;
    bool chimney;
    float chimneyX;
    // Bit numbers follow the order of the window calls in BuildHouse: 0 and 1 on the front, 2 and
    // 3 on the back, then the lower and upper one at the -X end (4, 5) and at the +X end (6, 7).
    // House01's mask has bit 2 clear, so one back window is dark.
    int litMask;  // bit per window slot: 1 = lit
};

// One mesh per material, in the house's own frame; the node's matrix places them. What the houses
// share isn't here but is passed to BuildHouse separately.
struct HouseParts {
    Mesh walls, windowsLit, windowsDark, doors, under, foundation;
};

// One house in its own frame (foot at z = 0, front towards +Y); the roof
// snow, shutters and chimney go to the shared meshes in world space.
void BuildHouse(const HouseSpec& h, HouseParts& parts, Mesh& roofSnow, Mesh& chimneys, Mesh& decor,
                const Matrix16& world, float groundZ, Vec3* chimneyTop)
{
    const float x0 = -h.w / 2, x1 = h.w / 2, y0 = -h.d / 2, y1 = h.d / 2;
    AddBox(parts.walls, {x0, y0, 0}, {x1, y1, h.wall}, 60, 16 | 32);
    AddGables(parts.walls, x0, x1, y0, y1, h.wall, h.wall + h.ridge, 60);
    // Goes 25 below the floor and stands out by 2, so no gap opens under the walls where the
    // ground falls away.
    AddBox(parts.foundation, {x0 - 2, y0 - 2, -25}, {x1 + 2, y1 + 2, 4}, 40, 16 | 32);
    Mesh snow;
    AddGableRoof(snow, parts.under, x0, x1, y0, y1, h.wall, h.wall + h.ridge, 14, 5, 80);
    // Windows: two per long side on the ground floor, one per gable end up.
    const float ww = 14, wh = 17, sill = 18;
    Mesh shutters;  // in the house's frame like the windows, placed with the roof snow below
    // Moves on by one per window. Reordering the window calls below would light different windows.
    int slot = 0;
    // c is the middle of the window's lower edge on the wall, n the wall's outward direction and
    // across the width. The same code therefore serves the four walls.
    auto window = [&](const Vec3& c, const Vec3& n, float across) {
        Mesh& target = (h.litMask >> slot++) & 1 ? parts.windowsLit : parts.windowsDark;
        const Vec3 side = Normalize(Cross({0, 0, 1}, n)) * (across / 2);
        // In front of the wall, as a pane in the same plane would flicker against it.
        const Vec3 o = c + n * 0.6f;
        target.Quad(o - side, o + side, o + side + Vec3{0, 0, wh}, o - side + Vec3{0, 0, wh}, n, 0, 0, 1, 1);
        // Shutters either side.
        for (int s = -1; s <= 1; s += 2) {
            // Counted in half-widths of the pane, the shutter's centre is at 1.45 and it reaches
            // 0.42 either way, from 1.03 to 1.87. For the 14 wide window that is 7.2 to 13.1 from
            // the middle, just clear of the glass.
            const Vec3 sc = o + side * (static_cast<float>(s) * 1.45f) + n * 0.2f;
            const Vec3 half = side * 0.42f;
            shutters.Quad(sc - half, sc + half, sc + half + Vec3{0, 0, wh}, sc - half + Vec3{0, 0, wh}, n, 0, 0, 0.5f, 1);
        }
    };
    for (int side = 0; side < 2; ++side) {
        const float y = side == 0 ? y1 : y0;
        const Vec3 n{0, side == 0 ? 1.0f : -1.0f, 0};
        window({x0 + h.w * 0.22f, y, sill}, n, ww);
        window({x1 - h.w * 0.22f, y, sill}, n, ww);
    }
    // The gable ends get a window at the ground floor height and a narrower one in the gable, 6
    // above the wall's top.
    for (int end = 0; end < 2; ++end) {
        const float x = end == 0 ? x0 : x1;
        const Vec3 n{end == 0 ? -1.0f : 1.0f, 0, 0};
        window({x, 0, sill}, n, ww);
        window({x, 0, h.wall + 6}, n, ww * 0.8f);
    }
    // The door in the middle of the front.
    parts.doors.Quad({-9, y1 + 0.5f, 0}, {9, y1 + 0.5f, 0}, {9, y1 + 0.5f, 34}, {-9, y1 + 0.5f, 34}, {0, 1, 0}, 0, 0, 1, 1);
    // Roof snow, shutters and chimneys are single meshes for the whole village, under nodes that
    // don't move them, so each house's part is put into world space before it is appended.
    snow.Transform(world);
    roofSnow.Append(snow);
    shutters.Transform(world);
    decor.Append(shutters);
    if (h.chimney) {
        Mesh c;
        // The stack starts at the top of the walls, hidden under the roof, and ends 18 above the
        // ridge; the second block is its wider cap.
        const float top = h.wall + h.ridge + 18;
        AddBlock(c, h.chimneyX, -h.d * 0.18f, 7, 7, h.wall, top - h.wall, 30);
        AddBlock(c, h.chimneyX, -h.d * 0.18f, 8.5f, 8.5f, top - 3, 3, 30);
        c.Transform(world);
        chimneys.Append(c);
        // The smoke's starting point, carried through the matrix by hand: a row vector times the
        // matrix, with the shift in elements 12 and 13. Houses turn only about Z, so the height is
        // simply added. Without a chimney *chimneyTop isn't written.
        const float* m = world.data();
        const float lx = h.chimneyX, ly = -h.d * 0.18f, lz = top;
        *chimneyTop = {lx * m[0] + ly * m[4] + lz * m[8] + m[12], lx * m[1] + ly * m[5] + lz * m[9] + m[13],
                       lz + groundZ};
    }
}

// A rowing boat around its waterline centre, bow towards +X.
void BuildBoat(Mesh& hull, Mesh& inside)
{
    const int n = 12;
    const float L = 46, W = 15, D = 8;
    // The limit at 0 keeps pow from a negative base, which has no real result for this exponent.
    auto halfWidth = [&](float t) { return W / 2 * std::pow(std::max(0.0f, 1 - t * t), 0.55f); };  // t in -1..1
    // Sections from stern to bow: gunwale, chine and keel points.
    std::vector<std::array<Vec3, 5>> sections;
    for (int i = 0; i <= n; ++i) {
        const float t = -1 + 2 * static_cast<float>(i) / static_cast<float>(n);
        const float x = t * L / 2;
        // Scaling t by 0.96 keeps the ends from closing to a point: at t = 1 the half-width is
        // still about 1.85.
        const float hw = std::max(halfWidth(t * 0.96f), 0.4f);
        const float sheer = 4 + 2.5f * t * t;  // gunwale rises to the ends
        // -4 amidships and 0.4 at the ends, so the keel curves up out of the water towards bow and
        // stern.
        const float keel = -D * (1 - 0.55f * t * t) + 4;
        sections.push_back({Vec3{x, -hw, sheer}, Vec3{x, -hw * 0.8f, keel * 0.5f + 1}, Vec3{x, 0, keel},
                            Vec3{x, hw * 0.8f, keel * 0.5f + 1}, Vec3{x, hw, sheer}});
    }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
            const Vec3 a = sections[i][k], b = sections[i][k + 1], c = sections[i + 1][k + 1], d = sections[i + 1][k];
            Vec3 nrm = Normalize(Cross(b - a, d - a));
            const Vec3 mid = (a + c) * 0.5f;
            // The corner order doesn't settle which way the normal points, so it is compared with
            // the direction away from the boat's long axis at height 2 and turned outwards if
            // needed.
            if (Dot(nrm, Vec3{0, mid.y, mid.z - 2}) < 0)
                nrm = nrm * -1.0f;
            Mesh q;
            q.Quad(a, b, c, d, nrm, 0, 0, 1, 0.5f);
            hull.Append(q);
            // The inside is the same panel seen from the other side: normals reversed, and two
            // corners of each of the quad's two triangles swapped so that the winding matches.
            // This relies on a Quad having exactly six indices. It gets its own mesh because it
            // has another material.
            Mesh qi = q;
            for (Vertex& v : qi.vertices)
                v.n = v.n * -1.0f;
            std::swap(qi.indices[1], qi.indices[2]);
            std::swap(qi.indices[4], qi.indices[5]);
            inside.Append(qi);
        }
    // Floor boards and two thwarts.
    AddBox(inside, {-L * 0.35f, -W * 0.28f, -1.5f}, {L * 0.35f, W * 0.28f, -0.8f}, 20);
    for (float x : {-L * 0.15f, L * 0.18f})
        AddBox(inside, {x - 3, -W * 0.45f, 2.5f}, {x + 3, W * 0.45f, 3.5f}, 20);
}

// Looks towards +X with its paws at z = 0. The walk in BuildYard depends on both, and the head's
// centre at (9, 0, 15) is where the sound marker goes.
void BuildDog(Mesh& dog)
{
    AddEllipsoid(dog, {0, 0, 10}, {10, 4.2f, 4.5f}, 8, 12);
    AddEllipsoid(dog, {9, 0, 15}, {3.6f, 3.2f, 3.4f}, 6, 10);
    AddEllipsoid(dog, {12.5f, 0, 14}, {2.6f, 1.6f, 1.5f}, 5, 8);
    for (int s = -1; s <= 1; s += 2)
        AddEllipsoid(dog, {8.3f, 2.4f * static_cast<float>(s), 17.2f}, {1.2f, 0.5f, 2.2f}, 4, 6);
    for (float x : {-6.5f, 6.0f})
        for (int s = -1; s <= 1; s += 2)
            AddTube(dog, {x, 2.3f * static_cast<float>(s), 8}, {x + 0.5f, 2.3f * static_cast<float>(s), 0}, 1.1f, 6);
    AddTube(dog, {-9.5f, 0, 11}, {-14, 0, 15}, 0.8f, 6);
}

// The bat template, wings at `lift` radians (0 level).
void BuildBat(Mesh& bat, float lift)
{
    AddEllipsoid(bat, {0, 0, 0}, {3, 1.3f, 1.3f}, 5, 8);
    AddEllipsoid(bat, {3.2f, 0, 0.4f}, {1.2f, 1.0f, 1.0f}, 4, 6);
    for (int s = -1; s <= 1; s += 2) {
        const float sy = static_cast<float>(s);
        const float c = std::cos(lift), sn = std::sin(lift);
        // A point on the wing: x along the body, out the distance from the shoulder, which is 1
        // from the middle. With lift 0.6 the tip at out = 11 lies 10.1 to the side and 6.2 up.
        auto wing = [&](float x, float out) { return Vec3{x, sy * (1 + out * c), out * sn}; };
        Mesh w;
        w.Quad(wing(2, 0), wing(-2.5f, 0), wing(-1, 11), wing(2.5f, 9), {0, 0, 1}, 0, 0, 1, 1);
        // A wing is a single sheet, so it needs back faces to be seen from below as well.
        w.AddBackFaces();
        bat.Append(w);
    }
}

void BuildStar(Mesh& star, float r)
{
    // A five-pointed star standing upright, faces towards +Y and -Y.
    for (int side = 0; side < 2; ++side) {
        const float y = side == 0 ? 1.2f : -1.2f;
        const Vec3 n{0, side == 0 ? 1.0f : -1.0f, 0};
        // The centre stands out further than the rim, 2.16 against 1.2, which gives the flat star
        // its ridges.
        const uint16_t centre = star.Add({{0, y * 1.8f, 0}, n, 0.5f, 0.5f});
        std::vector<uint16_t> rim;
        // Ten rim points starting at the top, alternating between the tips and the notches at 0.42
        // of the radius.
        for (int i = 0; i < 10; ++i) {
            const float a = kPi / 2 + static_cast<float>(i) * kPi / 5;
            const float rr = i % 2 ? r * 0.42f : r;
            rim.push_back(star.Add({{std::cos(a) * rr, y, std::sin(a) * rr}, n, 0.5f, 0.5f}));
        }
        // The remainder joins the last rim point to the first and closes the fan.
        for (int i = 0; i < 10; ++i)
            star.Triangle(centre, rim[i], rim[(i + 1) % 10]);
    }
}

// ---- the scene -------------------------------------------------------------------

const float kLightRect[4] = {-1520, -1520, 1520, 1520};

// Encodes the pictures under the names the materials use. Those that need graded alpha (twigs,
// grass, halo, smoke, flakes, mountains) are stored as DXT5, the opaque ones as the smaller DXT1.
// The landscape's light map isn't among them: it can't be painted before the objects have left
// their blobs, so BuildVillage adds it last.
void MakeTextures(Builder& b)
{
    b.Texture("Snow.dds", SnowTexture(256), D3DFMT_DXT1);
    b.Texture("PlasterCream.dds", PlasterTexture(128, 0.88f, 0.80f, 0.64f, 601), D3DFMT_DXT1);
    b.Texture("PlasterBlue.dds", PlasterTexture(128, 0.66f, 0.74f, 0.82f, 603), D3DFMT_DXT1);
    b.Texture("PlasterRose.dds", PlasterTexture(128, 0.86f, 0.68f, 0.62f, 605), D3DFMT_DXT1);
    b.Texture("Planks.dds", PlanksTexture(256, false), D3DFMT_DXT1);
    b.Texture("Boards.dds", PlanksTexture(128, true), D3DFMT_DXT1);
    b.Texture("Bricks.dds", BricksTexture(256), D3DFMT_DXT1);
    b.Texture("RoofSnow.dds", RoofSnowTexture(256), D3DFMT_DXT1);
    b.Texture("WindowLit.dds", WindowTexture(128, true), D3DFMT_DXT1);
    b.Texture("WindowDark.dds", WindowTexture(128, false), D3DFMT_DXT1);
    b.Texture("Door.dds", DoorTexture(64), D3DFMT_DXT1);
    b.Texture("FirNeedles.dds", FirTexture(256, false), D3DFMT_DXT1);
    b.Texture("XmasNeedles.dds", FirTexture(256, true), D3DFMT_DXT1);
    b.Texture("Bark.dds", BarkTexture(128, false), D3DFMT_DXT1);
    b.Texture("BirchBark.dds", BarkTexture(128, true), D3DFMT_DXT1);
    b.Texture("Twigs.dds", TwigsTexture(256, 611), D3DFMT_DXT5);
    b.Texture("BirchTwigs.dds", TwigsTexture(256, 613), D3DFMT_DXT5);
    b.Texture("DryGrass.dds", DryGrassTexture(128), D3DFMT_DXT5);
    b.Texture("Iron.dds", MetalTexture(64), D3DFMT_DXT1);
    b.Texture("LampGlass.dds", GlassTexture(64), D3DFMT_DXT1);
    b.Texture("Halo.dds", HaloTexture(128), D3DFMT_DXT5);
    b.Texture("SmokePuffs.dds", SmokeNoiseTexture(128), D3DFMT_DXT5);
    b.Texture("SmokePlume.dds", SmokeMaskTexture(64, 128), D3DFMT_DXT5);
    b.Texture("Snowflakes.dds", SnowflakesTexture(256, 621), D3DFMT_DXT5);
    b.Texture("SnowflakesFar.dds", SnowflakesTexture(256, 623), D3DFMT_DXT5);
    b.Texture("Mountains.dds", PanoramaTexture(1024, 256), D3DFMT_DXT5);
    b.Texture("Water.dds", WaterTexture(128), D3DFMT_DXT1);
    b.Texture("DogFur.dds", FurTexture(64, 0.55f, 0.36f, 0.20f), D3DFMT_DXT1);
    b.Texture("BatSkin.dds", FurTexture(32, 0.16f, 0.13f, 0.12f), D3DFMT_DXT1);
    b.Texture("Stone.dds", StoneTexture(128), D3DFMT_DXT1);
    b.Texture("Rope.dds", RopeTexture(32), D3DFMT_DXT1);
    b.Texture("Gold.dds", PlainTexture(32, 1.0f, 0.85f, 0.35f), D3DFMT_DXT1);
    b.Texture("Bump.dds", BumpTexture(64), D3DFMT_DXT1);
    b.Texture("White.dds", PlainTexture(32, 1, 1, 1), D3DFMT_DXT1);
}

// Creates the materials that the meshes later ask for by name. The two factors after the colour
// are ambient and diffuse. Things that shine by themselves have both at 0 and an emissive colour,
// so their picture shows unchanged whatever the lights do.
void MakeMaterials(Builder& b)
{
    const Colour white{1, 1, 1};
    // The ground: snow lit by the dusk sky, with the baked light map.
    ScenePack::Material* land = b.Material("Landscape", "Snow.dds", white, 0.78f, 0.55f);
    scenepack::AddMap(land, "Light", {"LandscapeLight.dds"}, 0x28, 1);  // clamped
    b.Material("LandscapeFar", "Snow.dds", {0.8f, 0.8f, 0.82f}, 0.78f, 0.55f);
    b.Material("LakeBed", "Stone.dds", {0.55f, 0.55f, 0.5f}, 0.7f, 0.5f);
    b.Material("FarHills", "Snow.dds", {0.62f, 0.68f, 0.78f}, 0.8f, 0.4f);
    ScenePack::Material* grassGround = b.Material("GrassGround", "Snow.dds", white, 0.78f, 0.55f);
    scenepack::AddMap(grassGround, "Light", {"LandscapeLight.dds"}, 0x28, 1);
    ScenePack::Material* panorama = b.Material("Mountains", "Mountains.dds", white, 0, 0, {1, 1, 1});
    // The same picture serves as colour and as alpha, so the sky shows above the ridge. The low
    // reference of 8 out of 255 spares the softened skyline from the alpha test.
    scenepack::AddMap(panorama, "Alpha", {"Mountains.dds"});
    panorama->set_alpharef(8);
    for (const char* name : {"Snowfall01", "Snowfall02"}) {
        ScenePack::Material* snow = b.Material(name, "White.dds", white, 0, 0, {0.92f, 0.94f, 1.0f});
        // The flakes are only in the alpha; the colour comes from the white picture and the
        // emissive tint. name is a character pointer, so it is made a string to compare the text
        // and not the address.
        scenepack::AddMap(snow, "Alpha", {name == std::string("Snowfall01") ? "Snowflakes.dds" : "SnowflakesFar.dds"});
        snow->set_twosided(true);
        snow->set_alpharef(40);
    }
    b.Material("PlasterCream", "PlasterCream.dds", white, 0.6f, 0.6f);
    b.Material("PlasterBlue", "PlasterBlue.dds", white, 0.6f, 0.6f);
    b.Material("PlasterRose", "PlasterRose.dds", white, 0.6f, 0.6f);
    b.Material("Woodplanks", "Planks.dds", white, 0.6f, 0.6f);
    b.Material("Boards", "Boards.dds", white, 0.6f, 0.6f);
    b.Material("RoofUnder", "Planks.dds", {0.6f, 0.55f, 0.5f}, 0.5f, 0.4f);
    b.Material("Bricks", "Bricks.dds", white, 0.6f, 0.6f);
    b.Material("Foundation", "Stone.dds", {0.8f, 0.8f, 0.8f}, 0.6f, 0.6f);
    b.Material("RoofSnow", "RoofSnow.dds", white, 0.8f, 0.55f);
    b.Material("Window_lit01", "WindowLit.dds", white, 0, 0, {1, 1, 1});
    // Reflecting materials: the bump map tilts their reflections where
    // the quality draws bumped reflections (the lit panes glow instead).
    ScenePack::Material* bumped[] = {
        b.Material("Window_dark01", "WindowDark.dds", white, 0.5f, 0.3f),
        b.Material("Silver_iron01", "Iron.dds", white, 0.6f, 0.8f),
        b.Material("Gold_star01", "Gold.dds", white, 0.3f, 0.3f, {0.9f, 0.8f, 0.4f}),
        b.Material("Paint_boat01", "Boards.dds", {0.85f, 0.25f, 0.18f}, 0.6f, 0.6f),
        b.Material("Paint_boat02", "Boards.dds", {0.25f, 0.5f, 0.42f}, 0.6f, 0.6f),
    };
    // The bump map goes on after the list is complete, so a new reflecting material just has to be
    // added to the array.
    for (ScenePack::Material* m : bumped)
        scenepack::AddMap(m, "Bump", {"Bump.dds"});
    b.Material("Door", "Door.dds", white, 0.6f, 0.6f);
    b.Material("Shutters", "Boards.dds", {0.35f, 0.55f, 0.45f}, 0.6f, 0.6f);
    // Number 01 is for the street lanterns, 02 and 03 for the two wall lamps of House01.
    for (int i = 1; i <= 3; ++i)
        b.Material("Lamp_glass 0" + std::to_string(i), "LampGlass.dds", white, 0, 0, {1, 1, 1});
    b.Material("FirNeedles", "FirNeedles.dds", white, 0.75f, 0.55f);
    // A little emissive light keeps the decorated tree and its bulbs visible at dusk.
    b.Material("XmasNeedles", "XmasNeedles.dds", white, 0.7f, 0.5f, {0.25f, 0.2f, 0.15f});
    b.Material("Bark", "Bark.dds", white, 0.6f, 0.6f);
    b.Material("BirchBark", "BirchBark.dds", white, 0.6f, 0.6f);
    for (const auto& [name, texture] : {std::pair{"Twigs", "Twigs.dds"}, std::pair{"BirchTwigs", "BirchTwigs.dds"}}) {
        ScenePack::Material* m = b.Material(name, texture, white, 0.75f, 0.5f);
        // Colour and alpha both come from the twig picture. The crowns are flat sheets, so they
        // are two-sided, and the reference of 60 cuts away the faint edges of the twigs.
        scenepack::AddMap(m, "Alpha", {texture});
        m->set_twosided(true);
        m->set_alpharef(60);
    }
    ScenePack::Material* reeds = b.Material("DryGrass", "DryGrass.dds", white, 0.7f, 0.6f);
    scenepack::AddMap(reeds, "Alpha", {"DryGrass.dds"});
    reeds->set_twosided(true);
    reeds->set_alpharef(60);
    // Passes an empty texture name on purpose: one DiffuseAlpha map stands in for the separate two
    // that DryGrass has.
    ScenePack::Material* sample = b.Material("GrassSample", "", white, 0.7f, 0.6f);
    scenepack::AddMap(sample, "DiffuseAlpha", {"DryGrass.dds"});
    sample->set_twosided(true);
    sample->set_alpharef(60);
    b.Material("Stone", "Stone.dds", white, 0.7f, 0.6f);
    b.Material("Water", "Water.dds", white, 0.8f, 0.3f);
    b.Material("Rope", "Rope.dds", white, 0.7f, 0.6f);
    b.Material("DogFur", "DogFur.dds", white, 0.7f, 0.6f);
    b.Material("BatSkin", "BatSkin.dds", white, 0.7f, 0.5f);
    ScenePack::Material* smoke = b.Material("Smoke", "SmokePuffs.dds", white, 0.9f, 0.3f);
    // The puffs give the colour and the plume the outline. The reference is very low because the
    // plume fades slowly and would otherwise end in a hard edge.
    scenepack::AddMap(smoke, "Alpha", {"SmokePlume.dds"});
    smoke->set_twosided(true);
    smoke->set_alpharef(2);
    ScenePack::Material* halo = b.Material("Halo", "Halo.dds", white, 0, 0, {1, 1, 1});
    halo->set_twosided(true);
    b.Material("ShadowVolume", "White.dds", {0.5f, 0.5f, 0.5f}, 0.5f, 0.5f);
}

struct Lamp {
    Vec3 at;  // foot
    float height;
};

// Builds near ground, lake bed, rim hills, water and a few patches, with heights taken from
// Ground. The near ground takes cells above -8 and the lake bed the ones at or below it. Both
// grids have 20 unit cells on the same lines, so the two surfaces meet along the shore. The split
// lies under the water surface at 0, where the change of material is hidden.
void BuildTerrain(Builder& b)
{
    // Near ground, with the light map.
    {
        Mesh m;
        // 152 cells of 20 units per side. The full grid has 153 * 153 = 23409 corners, well inside
        // the 16 bit limit.
        AddHeightField(m, -1520, -1520, 1520, 1520, 152, 152, Ground, 100, kLightRect,
                       [](float x, float y) { return Ground(x, y) > -8; });
        m.Compact();
        // Two coordinate sets: the snow repeats across the ground, while the light map lies once
        // over kLightRect.
        b.Emit(b.Node("Landscape01", scenepack::Identity()), m, "Landscape", 0x212);
    }
    // The lake bed, seen only through the water.
    {
        Mesh m;
        AddHeightField(m, -900, 380, 2000, 1500, 145, 56, Ground, 100, kLightRect,
                       [](float x, float y) { return Ground(x, y) <= -8; });
        m.Compact();
        b.Emit(b.Node("Landscape01_underwater01", scenepack::Identity()), m, "LakeBed", 0x112);
    }
    // The rim hills beyond, coarser.
    {
        Mesh m;
        const float far[4] = {-3040, -3040, 3040, 3040};
        // Cells of 40 units instead of 20. The inner square belongs to the near ground and is left
        // out here, otherwise the two would overlap.
        AddHeightField(m, -3040, -3040, 3040, 3040, 152, 152, Ground, 100, far,
                       [](float x, float y) { return std::fabs(x) > 1520 || std::fabs(y) > 1520; });
        m.Compact();
        b.Emit(b.Node("Landscape03", scenepack::Identity()), m, "LandscapeFar", 0x112);
    }
    // The water over the lake and the stream.
    {
        Mesh m;
        // A flat sheet at height 0 over a rectangle larger than lake and stream. No shoreline is
        // cut: wherever Ground is above 0 the terrain hides the water.
        const float x0 = -950, x1 = 3200, y0 = 380, y1 = 1950;
        const int nx = 24, ny = 10;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const float ax = Mix(x0, x1, static_cast<float>(i) / nx), bx = Mix(x0, x1, static_cast<float>(i + 1) / nx);
                const float ay = Mix(y0, y1, static_cast<float>(j) / ny), by = Mix(y0, y1, static_cast<float>(j + 1) / ny);
                // Texture coordinates come from the world position, so the ripples run on across
                // the quads, one repeat in 300 units.
                m.Quad({ax, ay, 0}, {bx, ay, 0}, {bx, by, 0}, {ax, by, 0}, {0, 0, 1}, ax / 300, -ay / 300, bx / 300,
                       -by / 300);
            }
        b.Emit(b.Node("Water01", scenepack::Identity()), m, "Water", 0x112);
    }
    // Ground patches that carry grass, and the yard patch the shadows fall on.
    auto patch = [&](const std::string& name, const std::string& material, float x0, float y0, float x1, float y1,
                     float lift) {
        Mesh m;
        // Cells of 20 units, like the near ground's. Keep the corners of a patch on that grid,
        // multiples of 20 counted from -1520: the patch then copies the ground's own triangles,
        // and the small lift holds it an even distance above them.
        const int nx = static_cast<int>((x1 - x0) / 20), ny = static_cast<int>((y1 - y0) / 20);
        AddHeightField(m, x0, y0, x1, y1, nx, ny, [lift](float x, float y) { return Ground(x, y) + lift; }, 100,
                       kLightRect);
        b.Emit(b.Node(name, scenepack::Identity()), m, material, 0x212);
    };
    patch("Grass_Surface01", "GrassGround", -760, 240, -500, 400, 0.6f);
    patch("Grass_Surface02", "GrassGround", 540, 160, 760, 340, 0.6f);
    patch("Landscape_shadow01", "Landscape", -460, 80, -40, 440, 0.3f);
}

void BuildBackgrounds(Builder& b)
{
    // The same middle that Ground uses for its hills, so the rings continue them.
    const Vec3 centre{0, 400, 0};
    // Distant hills in a ring, fogged like the near ground.
    {
        Mesh m;
        const int segments = 72, rings = 8;
        // A point of the ring, s steps round and r steps outwards. s may equal segments and must
        // then give the same point as s = 0: the noise repeats after segments / 4 = 18 and is read
        // at s / 4, and the sine makes seven whole turns.
        auto at = [&](int s, int r) {
            const float a = 2 * kPi * static_cast<float>(s) / segments;
            const float t = static_cast<float>(r) / rings;
            const float radius = Mix(2900, 8900, t);
            // The sine over t is 0 at the inner and outer edge and highest between, so the ring
            // rises from about 330 and sinks back to it, ready to meet the far plain at that
            // height.
            const float h = 330 + 380 * std::sin(kPi * t) * (0.6f + 0.4f * texgen::ValueNoise(static_cast<float>(s) / 4.0f, 0.5f, segments / 4, 1, 631)) +
                            50 * std::sin(a * 7);
            return Vec3{centre.x + std::cos(a) * radius, centre.y + std::sin(a) * radius, h};
        };
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                const Vec3 p0 = at(s, r), p1 = at(s + 1, r), p2 = at(s + 1, r + 1), p3 = at(s, r + 1);
                const Vec3 n = Normalize(Cross(p1 - p0, p3 - p0));
                // Turns the normal upwards if the corner order made it point down.
                m.Quad(p0, p1, p2, p3, n.z < 0 ? n * -1.0f : n, static_cast<float>(s) * 4, static_cast<float>(r) * 4,
                       static_cast<float>(s + 1) * 4, static_cast<float>(r + 1) * 4);
            }
        b.Emit(b.Node("Landscape02", scenepack::Identity()), m, "FarHills", 0x112);
    }
    // Mountains on the horizon, three strips, facing inwards.
    for (int k = 0; k < 3; ++k) {
        Mesh m;
        const int segments = 24;
        const float radius = 18000, top = 4200, bottom = -200;
        for (int s = 0; s < segments; ++s) {
            // Strip k covers one third of the circle, in 24 flat pieces.
            const float a0 = 2 * kPi * (static_cast<float>(k) + static_cast<float>(s) / segments) / 3;
            const float a1 = 2 * kPi * (static_cast<float>(k) + static_cast<float>(s + 1) / segments) / 3;
            const Vec3 p0{centre.x + std::cos(a0) * radius, centre.y + std::sin(a0) * radius, bottom};
            const Vec3 p1{centre.x + std::cos(a1) * radius, centre.y + std::sin(a1) * radius, bottom};
            // Points back to the centre, as the mountains are seen from inside the ring.
            const Vec3 n = Normalize({-std::cos((a0 + a1) / 2), -std::sin((a0 + a1) / 2), 0});
            // u runs from 0 to 2 round the whole ring, so the picture shows twice. Strip 0 ends at
            // 2/3, exactly where strip 1 begins, and no seam appears between them.
            const float u0 = (static_cast<float>(k) + static_cast<float>(s) / segments) / 3 * 2;
            const float u1 = (static_cast<float>(k) + static_cast<float>(s + 1) / segments) / 3 * 2;
            m.Quad(p0, p1, p1 + Vec3{0, 0, top - bottom}, p0 + Vec3{0, 0, top - bottom}, n, u0, 0, u1, 1);
        }
        b.Emit(b.Node("Panorama0" + std::to_string(k + 1), scenepack::Identity()), m, "Mountains", 0x112);
    }
    // Falling snow: two curtains around the village, the near one denser.
    const struct {
        const char* name;
        const char* material;
        float radius, height, uTiles, vTiles;
    } curtains[] = {{"SnowBack01", "Snowfall01", 650, 650, 24, 3}, {"SnowBack02", "Snowfall02", 1400, 1100, 40, 4}};
    // Open cylinders round the village with the flakes repeated across them. They start 60 below
    // the node so that their lower rim is under the ground.
    for (const auto& c : curtains) {
        Mesh m;
        AddCylinder(m, {0, 0, -60}, c.radius, c.radius, c.height, 48, false, false, c.uTiles, c.vTiles);
        b.Emit(b.Node(c.name, scenepack::Translation(-100, 380, 0)), m, c.material, 0x112);
    }
    // The far plain under the horizon.
    {
        Mesh m;
        const int segments = 36;
        for (int s = 0; s < segments; ++s) {
            const float a0 = 2 * kPi * static_cast<float>(s) / segments, a1 = 2 * kPi * static_cast<float>(s + 1) / segments;
            // Starts at 8600, inside the hills' outer radius of 8900, so that the two overlap and
            // leave no gap.
            const float r0 = 8600, r1 = 30000, z = 330;
            const Vec3 p0{centre.x + std::cos(a0) * r0, centre.y + std::sin(a0) * r0, z};
            const Vec3 p1{centre.x + std::cos(a1) * r0, centre.y + std::sin(a1) * r0, z};
            const Vec3 p2{centre.x + std::cos(a1) * r1, centre.y + std::sin(a1) * r1, z};
            const Vec3 p3{centre.x + std::cos(a0) * r1, centre.y + std::sin(a0) * r1, z};
            m.Quad(p0, p1, p2, p3, {0, 0, 1}, 0, 0, 40, 40);
        }
        b.Emit(b.Node("Plane_far01", scenepack::Identity()), m, "FarHills", 0x112);
    }
}

// What the building steps hand on. BuildHouses, BuildLamps, BuildYard and BuildTrees fill it;
// BuildEffects and BuildLights read it and so must run after them.
struct Village {
    std::vector<Vec3> chimneys;  // smoke sources, in the order of the smoke names
    // The order counts: 0 and 1 are House01's wall lamps, 2 to 7 the street lamps in the order of
    // their table. BuildLights picks its lamps by these numbers.
    std::vector<Vec3> lanterns;  // halo centres
    Vec3 barbecue, dog, star;
};

// Places the houses on the ground. Walls, windows and doors become meshes under a node per house,
// while roof snow, chimneys and shutters are gathered into three meshes for the village. It also
// notes the first smoke sources and wall lamps and leaves shade and glow for the light map.
void BuildHouses(Builder& b, Village& v)
{
    const HouseSpec houses[] = {
        {"House01", -230, 40, 0, 130, 95, 62, 48, "PlasterCream", true, 35, 0b111111011},
        {"House_Woodplanks01", 150, -70, -8, 110, 85, 55, 44, "Woodplanks", true, -28, 0b011010111},
        {"House_Brick07", -640, -70, 12, 100, 80, 55, 42, "Bricks", true, 25, 0b101101101},
        {"House_Woodplanks02", 480, 250, 25, 70, 50, 40, 26, "Boards", false, 0, 0b000000010},
        {"House02", 420, -300, -20, 110, 80, 58, 44, "PlasterBlue", true, 30, 0b110011011},
        {"House03", -320, -420, 6, 100, 80, 55, 42, "PlasterRose", true, -25, 0b011101110},
    };
    Mesh roofSnow, chimneys, decor;
    for (const HouseSpec& h : houses) {
        const float z = Ground(h.x, h.y);
        const Matrix16 world = Place(h.x, h.y, z, h.rot);
        HouseParts parts;
        Vec3 top;
        BuildHouse(h, parts, roofSnow, chimneys, decor, world, z, &top);
        // h.chimney comes first because top has no value without one. With this table the smoke
        // rises from House01, House_Woodplanks01 and House_Brick07, which makes three.
        if (h.chimney && v.chimneys.size() < 3 && h.name != "House02" && h.name != "House03")
            v.chimneys.push_back(top);
        ScenePack::GeomObject* node = b.Node(h.name, world);
        b.Emit(node, parts.walls, h.wallMaterial);
        b.Emit(node, parts.windowsLit, "Window_lit01");
        b.Emit(node, parts.windowsDark, "Window_dark01");
        b.Emit(node, parts.doors, "Door");
        b.Emit(node, parts.under, "RoofUnder");
        b.Emit(node, parts.foundation, "Foundation");
        // Shade east of the house (the sun sets in the west), warm light
        // spilling from the lit windows.
        for (int i = 0; i < 4; ++i)
            b.blobs.push_back({h.x + h.w * 0.3f + static_cast<float>(i) * 30, h.y, h.d * 0.75f, 0.8f, false});
        // A glow in front of the house on its +Y side.
        b.blobs.push_back({h.x, h.y + h.d * 0.6f, 45, 0.35f, true});
    }
    // Emitted after the loop, when the houses have added their parts. The nodes don't move
    // anything, as the parts are already in world space.
    b.Emit(b.Node("House_Snow01", scenepack::Identity()), roofSnow, "RoofSnow");
    b.Emit(b.Node("House_Brick06", scenepack::Identity()), chimneys, "Bricks");
    b.Emit(b.Node("House_decor01", scenepack::Identity()), decor, "Shutters");

    // The family house's porch (it takes the people's shadows) and steps.
    const float gz = Ground(-230, 40);
    {
        Mesh porch;
        // Starts at y = 47.5, half of House01's depth of 95, so the porch touches the front wall.
        AddBox(porch, {-45, 47.5f, 0}, {45, 82, 12}, 40);
        b.Emit(b.Node("House_01_shadowed01", Place(-230, 40, gz)), porch, "Woodplanks");
        Mesh steps;
        // Three steps, each 8 deep, with tops at 12, 8 and 4; the first is level with the porch.
        for (int i = 0; i < 3; ++i)
            AddBox(steps, {-20, 82 + static_cast<float>(i) * 8, 0}, {20, 90 + static_cast<float>(i) * 8, 12 - 4 * static_cast<float>(i)}, 30);
        b.Emit(b.Node("Stair01", Place(-230, 40, gz)), steps, "Woodplanks");
    }
    // Wall lamps either side of the door.
    for (int i = 0; i < 2; ++i) {
        const float x = i == 0 ? -20.0f : 20.0f;
        Mesh glass;
        AddBox(glass, {-3, -3, -4}, {3, 3, 4}, 10);
        // House01's position and half depth are written out again here and for the porch. That is
        // simple because the house isn't turned, but moving it means changing these numbers too.
        const Vec3 at{-230 + x, 40 + 47.5f + 5, gz + 40};
        b.Emit(b.Node(i == 0 ? "House_Lamp01" : "House_Lamp02", scenepack::Translation(at.x, at.y, at.z)), glass,
               i == 0 ? "Lamp_glass 02" : "Lamp_glass 03");
        // These must be the first two lanterns, so this function has to run before BuildLamps.
        v.lanterns.push_back(at);
        // The pool of light lies 30 in front of the lamp, on the ground before the porch.
        b.blobs.push_back({at.x, at.y + 30, 70, 0.8f, true});
    }
}

// Street lamps: posts, frames and glass each go into one mesh for the whole village. For each lamp
// the glass centre is noted for its halo and light, and a wide glow is left on the light map.
void BuildLamps(Builder& b, Village& v)
{
    const Vec3 feet[] = {{-60, 150, 0}, {110, 200, 0}, {245, 410, 0}, {-470, 130, 0}, {20, -160, 0}, {1150, 860, 0}};
    Mesh posts, frames, glass;
    for (const Vec3& f0 : feet) {
        // The table's z is a placeholder in each row; the real height comes from the ground.
        const Vec3 f{f0.x, f0.y, Ground(f0.x, f0.y)};
        AddCylinder(posts, f, 3.2f, 2.4f, 6, 8, false, true);
        AddCylinder(posts, f, 1.4f, 1.2f, 52, 8, false, false, 1, 4);
        // Centre of the glass. The lantern's bottom plate lies from 50.5 to 52 above the foot, and
        // the post, 52 tall, ends at its top.
        const Vec3 c{f.x, f.y, f.z + 58};
        for (int i = 0; i < 4; ++i) {
            // The low bit of i picks the side in x, the high bit the side in y: the four corner
            // bars.
            const float sx = i % 2 ? 4.5f : -4.5f, sy = i / 2 ? 4.5f : -4.5f;
            AddBox(frames, {c.x + sx - 0.6f, c.y + sy - 0.6f, c.z - 6}, {c.x + sx + 0.6f, c.y + sy + 0.6f, c.z + 6}, 10);
        }
        AddBox(frames, {c.x - 5.5f, c.y - 5.5f, c.z - 7.5f}, {c.x + 5.5f, c.y + 5.5f, c.z - 6}, 10);
        // A cone with four sides, which makes the lantern's pointed cap.
        AddCylinder(frames, {c.x, c.y, c.z + 6}, 7, 1, 5, 4, true, false);
        AddBox(glass, {c.x - 4, c.y - 4, c.z - 6}, {c.x + 4, c.y + 4, c.z + 6}, 10);
        v.lanterns.push_back(c);
        b.blobs.push_back({f.x, f.y, 110, 1.0f, true});
    }
    b.Emit(b.Node("Lamps01", scenepack::Identity()), posts, "Silver_iron01");
    b.Emit(b.Node("Lanterns01", scenepack::Identity()), frames, "Silver_iron01");
    b.Emit(b.Node("Lanterns_glass01", scenepack::Identity()), glass, "Lamp_glass 01");
}

// The things between house and lake: oak with swing, bench, doghouse, barbecue, shadow volumes,
// fence and the walking dog. Several positions are repeated in later blocks, so moving the
// doghouse or the bench means moving its shadow volume too.
void BuildYard(Builder& b, Village& v)
{
    // The big oak of the yard with the rope swing.
    {
        Mesh bark, crown;
        const Vec3 foot{-380, 250, Ground(-380, 250)};
        AddBareTree(bark, crown, foot, 280, 11, 41);
        // Two more limbs, there to carry the ropes. The second passes through (-36, 32, 169.8)
        // from the foot, close to where Rope02 hangs; the first is at about 164 where Rope01
        // hangs.
        AddTube(bark, {foot.x, foot.y, foot.z + 140}, {foot.x + 55, foot.y, foot.z + 172}, 4, 6);
        AddTube(bark, {foot.x, foot.y, foot.z + 145}, {foot.x - 45, foot.y + 40, foot.z + 176}, 3.5f, 6);
        b.Emit(b.Node("BigTree_bark01", scenepack::Identity()), bark, "Bark");
        b.EmitLeaves(b.Node("BigTree_leaves01", scenepack::Identity()), crown, "Twigs");
        for (int i = 0; i < 3; ++i)
            b.blobs.push_back({foot.x + 40 + static_cast<float>(i) * 50, foot.y, 90, 0.5f, false});
        // Modelled hanging down from the origin, and the node is put at the branch, so a turn of
        // the node swings the rope about the point it hangs from.
        Mesh swing;
        for (int s = -1; s <= 1; s += 2)
            AddTube(swing, {0, static_cast<float>(s) * 14, 0}, {0, static_cast<float>(s) * 14, -138}, 0.7f, 5, 8);
        // The seat hangs 141 below a point 166 above the foot, so about 25 over the ground.
        AddBox(swing, {-5, -17, -141}, {5, 17, -138}, 20);
        b.Emit(b.Node("Rope01", scenepack::Translation(foot.x + 42, foot.y, foot.z + 166)), swing, "Rope");
        Mesh rope;
        AddTube(rope, {0, 0, 0}, {0, 0, -118}, 0.8f, 5, 8);
        AddEllipsoid(rope, {0, 0, -116}, {2.2f, 2.2f, 3}, 4, 6);
        b.Emit(b.Node("Rope02", scenepack::Translation(foot.x - 36, foot.y + 32, foot.z + 170)), rope, "Rope");
    }
    // Bench facing the lake.
    {
        Mesh bench;
        AddBox(bench, {-30, -6, 14}, {30, 6, 17}, 30);
        AddBox(bench, {-30, -8, 24}, {30, -6, 40}, 30);
        for (float x : {-26.0f, 26.0f})
            for (float y : {-5.0f, 4.0f})
                AddBox(bench, {x - 1.5f, y - 1.5f, 0}, {x + 1.5f, y + 1.5f, 14}, 30);
        b.Emit(b.Node("Bench01", Place(-255, 170, Ground(-255, 170), 180)), bench, "Woodplanks");
    }
    // Doghouse.
    {
        Mesh walls, roof, under;
        AddBox(walls, {-16, -13, 0}, {16, 13, 22}, 30, 16 | 32);
        AddGables(walls, -16, 16, -13, 13, 22, 33, 30);
        AddGableRoof(roof, under, -16, 16, -13, 13, 22, 33, 4, 2, 40);
        // The underside of the roof is of the same boards as the walls, so it joins their mesh.
        walls.Append(under);
        ScenePack::GeomObject* node = b.Node("Doghouse01", Place(-90, 140, Ground(-90, 140), 90));
        b.Emit(node, walls, "Boards");
        b.Emit(node, roof, "RoofSnow");
        Mesh hole;
        // Just in front of the wall at x = 16, with the dark bat picture as the opening.
        hole.Quad({16.4f, -6, 0}, {16.4f, 6, 0}, {16.4f, 6, 15}, {16.4f, -6, 15}, {1, 0, 0}, 0, 0, 1, 1);
        b.Emit(node, hole, "BatSkin");
    }
    // The barbecue with the dog beside it.
    {
        v.barbecue = {-150, 230, Ground(-150, 230)};
        Mesh grill;
        AddEllipsoid(grill, {0, 0, 27}, {8, 8, 7}, 6, 14, -1);
        // Three legs, 120 degrees apart and spreading outwards down to the ground.
        for (int i = 0; i < 3; ++i) {
            const float a = static_cast<float>(i) * 2 * kPi / 3;
            AddTube(grill, {std::cos(a) * 5, std::sin(a) * 5, 24}, {std::cos(a) * 9, std::sin(a) * 9, 0}, 0.6f, 5);
        }
        AddTube(grill, {0, 0, 34}, {0, 0, 36}, 0.9f, 6);
        b.Emit(b.Node("Barbeque01", scenepack::Translation(v.barbecue.x, v.barbecue.y, v.barbecue.z)), grill,
               "Silver_iron01");
        b.blobs.push_back({v.barbecue.x, v.barbecue.y, 40, 0.5f, true});
    }
    // Shadow volumes: the doghouse and the bench under the oak.
    {
        Mesh box1, box2;
        // A plain closed box round the object, simpler than its real shape, going 2 below the
        // ground so that no gap is left at the foot.
        AddBox(box1, {-20, -17, -2}, {20, 17, 30}, 50);
        AddBox(box2, {-36, -16, -2}, {36, 16, 45}, 50);
        b.Emit(b.Node("Shadow_Box01", Place(-90, 140, Ground(-90, 140), 90)), box1, "ShadowVolume");
        b.Emit(b.Node("Shadow_box02", Place(-255, 170, Ground(-255, 170))), box2, "ShadowVolume");
    }
    // A picket fence round the yard, open towards the pier.
    {
        Mesh fence;
        const Vec3 path[] = {{-300, 100, 0}, {-455, 100, 0}, {-455, 405, 0}, {-170, 440, 0}};
        for (size_t i = 0; i + 1 < std::size(path); ++i) {
            const Vec3 a = path[i], c = path[i + 1];
            const float len = Length(c - a);
            // About one picket in 7 units. The first leg is 155 long and gets 22 gaps, so 23
            // pickets, as the loop below includes both ends.
            const int pickets = static_cast<int>(len / 7);
            for (int k = 0; k <= pickets; ++k) {
                const float t = static_cast<float>(k) / static_cast<float>(pickets);
                const float x = Mix(a.x, c.x, t), y = Mix(a.y, c.y, t);
                // Each picket stands on its own piece of ground, its foot 3 below. The rails
                // further down are straight from corner to corner, which fits because the yard is
                // almost level.
                const float z = Ground(x, y);
                const float tall = k % 4 == 0 ? 30.0f : 26.0f;
                AddBox(fence, {x - 1.2f, y - 1.2f, z - 3}, {x + 1.2f, y + 1.2f, z + tall}, 30);
            }
            for (float h : {9.0f, 21.0f})
                AddTube(fence, {a.x, a.y, Ground(a.x, a.y) + h}, {c.x, c.y, Ground(c.x, c.y) + h}, 0.9f, 4, 4);
        }
        b.Emit(b.Node("Fence01", scenepack::Identity()), fence, "Boards");
    }
    // The dog's walk round the barbecue: root node with a keyed path (30 keys
    // a second, 240 frames), the dog below it, and the sound marker at its
    // head. The units animate it; until they run it stands at its first key.
    {
        const Vec3 c = v.barbecue;
        // Added without Builder::Node, which would put a fixed key at time 0 in the way of the
        // path's own first key.
        ScenePack::GeomObject* root = scenepack::AddNode(b.Scene(), "Dog_barbeque_root");
        const int frames = 240;
        // 241 keys, as frame 240 is included. It has the same pose as frame 0, so the eight
        // seconds can repeat without a jump.
        for (int k = 0; k <= frames; ++k) {
            // Waits by the grill, trots once round it, waits again.
            const float t = Smooth(40, 200, static_cast<float>(k));
            // Starts and ends at -pi/2, on the grill's -Y side, after one full turn.
            const float a = -kPi / 2 + t * 2 * kPi;
            const float r = 32;
            const Vec3 p{c.x + std::cos(a) * r, c.y + std::sin(a) * r, c.z};
            const float heading = a + kPi / 2;  // along the circle
            // Hops only while walking; at both ends t is exactly 0 or 1 and the dog stands still
            // on the ground.
            const float bob = (t > 0 && t < 1) ? 0.8f * std::fabs(std::sin(static_cast<float>(k) * 0.6f)) : 0.0f;
            // Walking, it looks along the circle. Standing, it is turned to +Y, which is towards
            // the grill from where it waits.
            const Matrix16 m = scenepack::Multiply(scenepack::RotationZ(t > 0 && t < 1 ? heading : kPi / 2),
                                                   scenepack::Translation(p.x, p.y, p.z + bob));
            // Frame numbers become milliseconds: 1 gives 33 and 240 gives 8000. Rounding each one
            // from the frame number keeps errors from adding up.
            scenepack::AddKey(root->mutable_object(), static_cast<int>(std::lround(static_cast<double>(k) * 1000.0 / 30.0)), m);
        }
        v.dog = {c.x, c.y - 32, c.z};
        Mesh dog;
        BuildDog(dog);
        b.Emit(b.Node("Dog_barbeque", scenepack::Identity(), "Dog_barbeque_root"), dog, "DogFur");
        // The centre of the dog's head in BuildDog. As a child of the root it travels with the
        // walk.
        b.Node("Dummy_Dog_barbeque01", scenepack::Translation(9, 0, 15), "Dog_barbeque_root");
        b.Node("Smoke_Dummy01", scenepack::Translation(c.x, c.y, c.z + 45));
    }
}

// The shore and what stands in the water: pier, boats, rocks, reeds and the bridge. The water
// surface is z = 0, so heights below are relative to it.
void BuildLake(Builder& b)
{
    // The pier with two boats moored at it.
    {
        Mesh deck;
        const float x0 = 262, x1 = 298, y0 = 415, y1 = 645, top = 7;
        AddBox(deck, {x0, y0, top - 2}, {x1, y1, top}, 40);
        // Six pairs of posts, at y = 425 and on in steps of 40 to 625. They reach from -45, near
        // the lake's bed at -48, to 4 above the deck.
        for (float y = y0 + 10; y <= y1; y += 40)
            for (float x : {x0 + 3, x1 - 3})
                AddCylinder(deck, {x, y, -45}, 2.2f, 2.2f, 45 + top + 4, 8, false, true, 1, 4);
        b.Emit(b.Node("Piers01", scenepack::Identity()), deck, "Woodplanks");
    }
    const struct {
        const char* name;
        float x, y, rot;
        const char* paint;
    } boats[] = {{"Boat01", 236, 585, 84, "Paint_boat01"}, {"Boat02", 326, 548, 97, "Paint_boat02"}};
    for (const auto& boat : boats) {
        Mesh hull, inside;
        BuildBoat(hull, inside);
        // Set 1 below the water line, so amidships the keel is 5 under water and the gunwale 3
        // above.
        ScenePack::GeomObject* node = b.Node(boat.name, Place(boat.x, boat.y, -1, boat.rot));
        b.Emit(node, hull, boat.paint);
        b.Emit(node, inside, "Woodplanks");
    }
    // Rocks on the shore and under the water.
    {
        Mesh rock;
        AddEllipsoid(rock, {0, 0, -8}, {42, 30, 26}, 8, 14);
        // Pushes the points in or out by up to 4.5 to roughen the ellipsoid. The noise depends on
        // the position, so points that coincide get the same value. The 8 added keeps the
        // coordinates positive, as x / 12 goes down to -3.5.
        for (Vertex& vx : rock.vertices) {
            const float n = texgen::ValueNoise(vx.p.x / 12 + 8, vx.p.y / 12 + 8, 64, 64, 641) - 0.5f;
            vx.p = vx.p + vx.n * (n * 9);
        }
        b.Emit(b.Node("Stone010", Place(-700, 540, Ground(-700, 540), 30)), rock, "Stone");
        Mesh under;
        for (int i = 0; i < 6; ++i) {
            // Six stones in a row 70 apart, each set into the lake bed by 4.
            const float x = -520 + static_cast<float>(i) * 70, y = 560 + 30 * Rand(i, 3);
            AddEllipsoid(under, {x, y, Ground(x, y) - 4}, {18 + 8 * Rand(i, 4), 14, 10}, 5, 10);
        }
        b.Emit(b.Node("Underwater01", scenepack::Identity()), under, "Stone");
    }
    // Dry reeds along the southern shore; the two grass samples.
    {
        Mesh reeds;
        for (int i = 0; i < 44; ++i) {
            const float x = -760 + static_cast<float>(i) * 22 + 10 * Rand(i, 5);
            if (x > 230 && x < 330)
                continue;  // the pier
            // Walk north from the village until the ground meets the water.
            float y = 300;
            // Finds the shore in steps of 4. The second condition ends the search at 700 even if
            // the ground doesn't get that low.
            while (Ground(x, y) > 3 && y < 700)
                y += 4;
            AddCrossQuads(reeds, {x, y - 6 * Rand(i, 6), Ground(x, y) - 1}, 7 + 4 * Rand(i, 7), 16 + 10 * Rand(i, 8), 2,
                          Rand(i, 9) * kPi);
        }
        // Sent through EmitLeaves because the reeds sway; their material has the alpha map on the
        // second stage.
        b.EmitLeaves(b.Node("Grass_S02", scenepack::Identity()), reeds, "DryGrass");
        for (int k = 0; k < 2; ++k) {
            Mesh tuft;
            AddCrossQuads(tuft, {0, 0, 0}, 6, 14, 2, 0.4f);
            const float x = k == 0 ? -690.0f : 520.0f, y = k == 0 ? 470.0f : 300.0f;
            b.Emit(b.Node(k == 0 ? "Grass_Sample01" : "Grass_Sample02", Place(x, y, Ground(x, y))), tuft,
                   "GrassSample");
        }
    }
    // The bridge over the stream, with its handrails.
    {
        Mesh deck, rails;
        // The deck spans y from 870 to 1050 and its middle, 960, is where the stream's line passes
        // x = 1200.
        const float x = 1200, y0 = 870, y1 = 1050, w = 22;
        const int steps = 12;
        // A gentle arch, 13 high at both ends and 24 in the middle.
        auto heightAt = [&](float t) { return 13 + 11 * std::sin(kPi * t); };
        for (int i = 0; i < steps; ++i) {
            const float t0 = static_cast<float>(i) / steps, t1 = static_cast<float>(i + 1) / steps;
            const float ya = Mix(y0, y1, t0), yb = Mix(y0, y1, t1);
            const float za = heightAt(t0), zb = heightAt(t1);
            Mesh plank;
            // At right angles to the slope of this piece, in the y, z plane, so the light changes
            // along the arch.
            const Vec3 n = Normalize({0, -(zb - za), yb - ya});
            plank.Quad({x - w, ya, za}, {x + w, ya, za}, {x + w, yb, zb}, {x - w, yb, zb}, n, 0, 0, 1, 1);
            // The underside, 3 lower and facing down; together with the two sides below it gives
            // the deck its thickness.
            plank.Quad({x - w, ya, za - 3}, {x + w, ya, za - 3}, {x + w, yb, zb - 3}, {x - w, yb, zb - 3}, n * -1.0f, 0, 0,
                       1, 1);
            for (float side : {-w, w})
                plank.Quad({x + side, ya, za - 3}, {x + side, yb, zb - 3}, {x + side, yb, zb}, {x + side, ya, za},
                           {side < 0 ? -1.0f : 1.0f, 0, 0}, 0, 0, 1, 0.1f);
            deck.Append(plank);
            for (float side : {-w + 1, w - 1}) {
                AddTube(rails, {x + side, ya, za + 14}, {x + side, yb, zb + 14}, 0.9f, 5);
                AddBox(rails, {x + side - 1, ya - 1, za}, {x + side + 1, ya + 1, za + 15}, 20);
            }
        }
        for (float y : {y0 + 30, y1 - 30})
            for (float side : {-w + 3, w - 3})
                AddCylinder(deck, {x + side, y, Ground(x + side, y) - 5}, 2.5f, 2.5f, 30, 8, false, false);
        b.Emit(b.Node("Bridge01", scenepack::Identity()), deck, "Woodplanks");
        b.Emit(b.Node("Handrails01", scenepack::Identity()), rails, "Woodplanks");
    }
}

// Places firs, the decorated tree, birches, single trees and bushes. Whatever should sway goes
// through EmitLeaves. Each tree has its own seed, so its shape is fixed. It also sets v.star,
// which the halo and the last lamp light need.
void BuildTrees(Builder& b, Village& v)
{
    // Fir groups: each object holds several firs.
    const struct {
        const char* name;
        float x0, y0, x1, y1;
        int count;
        float size;
    } groups[] = {
        {"Fir01", -900, 1450, 900, 1800, 16, 1.2f},  {"Fir02", -1450, 300, -1050, 1100, 10, 1.1f},
        {"Fir03", 850, 1350, 1450, 1700, 9, 1.1f},   {"Fir04", -900, -900, 700, -650, 14, 1.0f},
        {"Fir05", -560, -260, 300, -200, 4, 0.9f},   {"Fir06", 1250, 700, 1450, 820, 4, 1.0f},
        {"Fir07", 640, -60, 640, -60, 1, 1.3f},
    };
    // Runs on from group to group, giving the 58 firs seeds 0 to 57. Changing the count of one
    // group therefore changes the firs in the groups after it.
    int seed = 0;
    for (const auto& g : groups) {
        Mesh needles, trunks;
        for (int i = 0; i < g.count; ++i, ++seed) {
            // Second numbers 11 to 13 are free for the placing, since AddFir uses 1 to 6 with the
            // same seed. A group whose corners coincide, like Fir07, puts its tree exactly there.
            const float x = Mix(g.x0, g.x1, Rand(seed, 11)), y = Mix(g.y0, g.y1, Rand(seed, 12));
            const float h = (160 + 90 * Rand(seed, 13)) * g.size;
            // Sunk by 2, so the trunk's flat foot doesn't show on a slope.
            AddFir(needles, trunks, {x, y, Ground(x, y) - 2}, h, h * 0.3f, seed);
            // The shade lies to the east, as the sun stands in the west, and grows with the tree.
            b.blobs.push_back({x + h * 0.3f, y, h * 0.35f, 0.55f, false});
        }
        ScenePack::GeomObject* node = b.Node(g.name, scenepack::Identity());
        b.EmitLeaves(node, needles, "FirNeedles");
        // The trunk is sent the same way as the needles, so it has the same vertex format within
        // the shared node.
        b.EmitLeaves(node, trunks, "Bark");
    }
    // The Christmas tree with its star.
    {
        Mesh needles, trunk;
        const Vec3 foot{40, 270, Ground(40, 270)};
        // Seed 77 lies outside the firs' range, so no fir in the groups is its twin.
        AddFir(needles, trunk, foot, 115, 38, 77);
        ScenePack::GeomObject* node = b.Node("ChristmasTree01", scenepack::Identity());
        b.Emit(node, needles, "XmasNeedles");
        b.Emit(node, trunk, "Bark");
        Mesh star;
        BuildStar(star, 7);
        // AddFir ends its top tier at 1.08 times the height, here 124 above the foot, so at 121
        // the star sits round the tip.
        v.star = {foot.x, foot.y, foot.z + 121};
        b.Emit(b.Node("Star01", scenepack::Translation(v.star.x, v.star.y, v.star.z)), star, "Gold_star01");
        b.blobs.push_back({foot.x, foot.y, 60, 0.6f, true});
    }
    // Birches by the western shore.
    {
        Mesh bark;
        const Vec3 feet[] = {{-860, 500, 0}, {-800, 640, 0}, {-930, 760, 0}};
        const char* crowns[] = {"Birch_leaves01", "Birch_leaves02", "Birch_leaves003"};
        // The three trunks share one mesh and one node, while each crown has its own node.
        for (int i = 0; i < 3; ++i) {
            const Vec3 f{feet[i].x, feet[i].y, Ground(feet[i].x, feet[i].y)};
            Mesh crown;
            AddBareTree(bark, crown, f, 200 + 30 * static_cast<float>(i), 5, 50 + i);
            b.EmitLeaves(b.Node(crowns[i], scenepack::Identity()), crown, "BirchTwigs");
        }
        b.Emit(b.Node("Birch_trunks01", scenepack::Identity()), bark, "BirchBark");
    }
    // Single deciduous trees: oak, poplar and one more.
    const struct {
        const char* trunk;
        const char* crown;
        float x, y, height, girth;
    } trees[] = {{"Oak_trunk01", "Oak_leaves01", 650, 390, 240, 9},
                 {"Poplar_trunk01", "Poplar_leaves01", 720, 110, 320, 6},
                 {"Tree01_trunk01", "Tree01_leaves01", -560, 260, 210, 7}};
    // Seeds 60 to 62 follow the birches' 50 to 52.
    int k = 60;
    for (const auto& t : trees) {
        Mesh bark, crown;
        AddBareTree(bark, crown, {t.x, t.y, Ground(t.x, t.y)}, t.height, t.girth, k++);
        b.Emit(b.Node(t.trunk, scenepack::Identity()), bark, "Bark");
        b.EmitLeaves(b.Node(t.crown, scenepack::Identity()), crown, "Twigs");
        b.blobs.push_back({t.x + 50, t.y, 70, 0.4f, false});
    }
    // A slim cypress by the brick house, and snowy bushes.
    {
        Mesh needles, trunk;
        // The same fir shape with a radius of 22 for a height of 150, half as wide as the grouped
        // firs' 0.3.
        AddFir(needles, trunk, {-560, -10, Ground(-560, -10)}, 150, 22, 90);
        ScenePack::GeomObject* node = b.Node("Cupressus01", scenepack::Identity());
        b.EmitLeaves(node, needles, "FirNeedles");
        b.EmitLeaves(node, trunk, "Bark");
        Mesh bushes;
        const Vec3 at[] = {{-300, 95, 0}, {-160, 100, 0}, {-445, 200, 0}, {-445, 330, 0}, {90, 100, 0},
                           {210, 30, 0},  {-20, 420, 0}, {380, 200, 0},  {-700, 20, 0}, {560, 300, 0}};
        // The count must match the number of positions in the list.
        for (int i = 0; i < 10; ++i) {
            const Vec3 p{at[i].x, at[i].y, Ground(at[i].x, at[i].y)};
            // The centre is only 6 above the ground and the half-height at least 12, so the lower
            // part is buried and a mound remains.
            AddEllipsoid(bushes, {p.x, p.y, p.z + 6}, {14 + 5 * Rand(i, 21), 12 + 4 * Rand(i, 22), 12 + 5 * Rand(i, 23)},
                         5, 10);
        }
        b.EmitLeaves(b.Node("Bush01", scenepack::Identity()), bushes, "FirNeedles");
    }
}

// Adds what depends on places found earlier: smoke on the chimneys and halos on the lamps and the
// star. It reads v, so the steps that fill it must be finished.
void BuildEffects(Builder& b, const Village& v)
{
    // Chimney smoke: two billboards per chimney.
    for (size_t c = 0; c < v.chimneys.size(); ++c)
        for (int k = 1; k <= 2; ++k) {
            Mesh m;
            // Two plumes per chimney, the second wider, taller and slightly shifted, so that
            // together they look less flat.
            AddBillboard(m, k == 1 ? 20.0f : 26.0f, k == 1 ? 150.0f : 190.0f);
            // The first starts 2 below the chimney's top, so its lower edge is hidden inside.
            const Vec3 p = v.chimneys[c] + Vec3{k == 1 ? 0.0f : 6.0f, 0, k == 1 ? -2.0f : 6.0f};
            b.Emit(b.Node("bb_Smoke" + std::to_string(c + 1) + "_" + std::to_string(k), scenepack::Translation(p.x, p.y, p.z)),
                   m, "Smoke");
        }
    // Halos round every lamp and the star: centred on the light.
    std::vector<Vec3> halos = v.lanterns;
    // Added last, and the loop relies on it: the last entry is taken for the star and gets the
    // larger halo.
    halos.push_back(v.star);
    for (size_t i = 0; i < halos.size(); ++i) {
        Mesh m;
        const float size = i + 1 == halos.size() ? 18.0f : 15.0f;
        AddBillboard(m, size, size * 2);
        // A billboard stands on its origin. Moving the points down by half its height puts the
        // light in the middle: for size 15, from -15 to 15.
        for (Vertex& vx : m.vertices)
            vx.p.z -= size;
        char name[32];
        // The numbers start at 01 and follow the lantern order: eight lamps, then the star as
        // bb_Halo09.
        std::snprintf(name, sizeof name, "bb_Halo%02zu", i + 1);
        b.Emit(b.Node(name, scenepack::Translation(halos[i].x, halos[i].y, halos[i].z)), m, "Halo");
    }
    // The bat that the flock is cloned from, its wings beating (vertex frames).
    {
        ScenePack::GeomObject* bat = b.Node("Bird01", scenepack::Translation(-380, 250, 420));
        // One wing beat in milliseconds. The first and last frames have the same lift, so it
        // repeats smoothly.
        const int times[] = {0, 80, 160, 240, 320};
        const float lifts[] = {0.6f, 0.0f, -0.6f, 0.0f, 0.6f};
        for (int i = 0; i < 5; ++i) {
            Mesh m;
            BuildBat(m, lifts[i]);
            // Calls EmitMesh directly, as Builder::Emit has no time to pass on. BuildBat makes the
            // same points in the same order for any lift, so the frames match one another.
            EmitMesh(bat, m, "BatSkin", 0x112, times[i]);
        }
    }
}

// Two markers exactly one metre apart along X. Both take the height of a single spot, because a
// slope between them would lengthen the distance.
void BuildMarkers(Builder& b)
{
    const float z = Ground(-150, 100);
    b.Node("Dummy_meter01", scenepack::Translation(-155, 100, z));
    b.Node("Dummy_meter02", scenepack::Translation(-155 + kUnitsPerMetre, 100, z));
}

// Static pair cameras with their look-at dummies, and animated cameras that
// the director shows for the seconds in their names.
void BuildCameras(Builder& b)
{
    // Height above the ground, or above the water where the ground is lower. At (120, 770) the
    // lake bed is at -48, yet a height of 22 gives z = 22.
    auto above = [](float x, float y, float h) { return Vec3{x, y, std::max(Ground(x, y), 0.0f) + h}; };
    struct Pair {
        int group, index;
        Vec3 eye, target;
    };
    const Pair pairs[] = {
        {1, 1, above(-250, 1280, 30), {-160, 140, 55}},   {1, 2, above(450, 1200, 35), {-90, 190, 45}},
        {2, 1, above(40, 390, 26), {-170, 225, 20}},       {2, 2, above(-500, 430, 38), {-255, 150, 40}},
        {3, 1, above(120, 770, 22), {285, 565, 6}},        {3, 2, above(480, 400, 32), {280, 600, 4}},
        {4, 1, above(150, 100, 28), {40, 270, 70}},        {4, 2, above(-110, 430, 22), {40, 270, 85}},
        {5, 1, above(1070, 760, 45), {1200, 960, 24}},     {5, 2, above(1460, 1190, 48), {1200, 960, 18}},
        {6, 1, above(350, -480, 55), {-100, 0, 50}},       {6, 2, above(-820, 330, 65), {-250, 0, 70}},
    };
    char name[64];
    // Each pair gives a camera and a dummy with the same two numbers, so the first of group 2
    // becomes Camera_d02_01 with Camera_dummy02_01 at the point it looks at.
    for (const Pair& p : pairs) {
        std::snprintf(name, sizeof name, "Camera_d%02i_%02i", p.group, p.index);
        b.AddCamera(name, LookAt(p.eye, p.target));
        std::snprintf(name, sizeof name, "Camera_dummy%02i_%02i", p.group, p.index);
        b.Node(name, scenepack::Translation(p.target.x, p.target.y, p.target.z));
    }
    struct Move {
        int group, seconds;
        Vec3 eye0, eye1, target0, target1;
        float lift;  // an arc over the straight path
    };
    const Move moves[] = {
        {1, 16, above(-600, 1300, 30), above(400, 1330, 35), {-450, 100, 40}, {150, 150, 40}, 10},
        {2, 12, above(-20, 470, 30), above(-480, 330, 45), {-200, 230, 30}, {-240, 160, 40}, 8},
        // Close by the barbecue, the steam over it against the sky.
        {2, 12, above(-100, 300, 40), above(-75, 205, 35), {-150, 230, 65}, {-150, 230, 62}, 4},
        {3, 14, {80, 700, 18}, {420, 760, 25}, {260, 560, 6}, {300, 580, 6}, 6},
        {5, 14, above(900, 1150, 40), above(1480, 800, 60), {1180, 950, 20}, {1220, 970, 22}, 15},
        {6, 18, {-1200, -900, 420}, {1000, -750, 360}, {-100, 300, 0}, {100, 350, 0}, 60},
    };
    // Must be a reference: the count just below uses the entry's address in the list, and a copy
    // would lie outside it.
    for (const Move& m : moves) {
        // Numbered within their group in the order listed.
        const auto index = std::count_if(moves, &m + 1, [&](const Move& o) { return o.group == m.group; });
        // Group, seconds and number within the group. The third entry is the second of group 2 and
        // becomes Camera_t02_12_02.
        std::snprintf(name, sizeof name, "Camera_t%02i_%i_%02i", m.group, m.seconds, static_cast<int>(index));
        ScenePack::Camera* camera = b.AddCamera(name, LookAt(m.eye0, m.target0));
        // Builder::AddCamera has already set a key at time 0. It is removed so that the loop's own
        // first key isn't a second one for the same moment.
        camera->mutable_object()->clear_matrixframe();
        // Ten keys a second: a 16 second move has 161, both ends included.
        const int keys = m.seconds * 10;
        for (int k = 0; k <= keys; ++k) {
            // Mostly eased, partly even: the camera starts and stops at 0.4 of its mean speed
            // instead of from rest. A quarter of the way through the time t is 0.6 * 0.156 + 0.4 *
            // 0.25 = 0.19.
            const float t = Smooth(0, 1, static_cast<float>(k) / static_cast<float>(keys)) * 0.6f +
                            0.4f * static_cast<float>(k) / static_cast<float>(keys);
            Vec3 eye{Mix(m.eye0.x, m.eye1.x, t), Mix(m.eye0.y, m.eye1.y, t), Mix(m.eye0.z, m.eye1.z, t)};
            // The arc is 0 at both ends, so the listed end points hold, and full halfway.
            eye.z += m.lift * std::sin(kPi * t);
            const Vec3 target{Mix(m.target0.x, m.target1.x, t), Mix(m.target0.y, m.target1.y, t),
                              Mix(m.target0.z, m.target1.z, t)};
            // Turned afresh at each key, because eye and target move on separate lines.
            scenepack::AddKey(camera->mutable_object(), k * 100, LookAt(eye, target));
        }
    }
    // Starts from the same view as the first pair; changing that row moves this camera too.
    b.AddCamera("MainCamera01", LookAt(pairs[0].eye, pairs[0].target));
    // The projector of the people's shadows stands on the sun's side of the
    // yard: the projected picture is the light's view, so a projector
    // straight overhead would lay each shadow exactly under its caster,
    // hidden by the body. 55 degrees up keeps the shadows short and the
    // stretched footprint on the yard patch.
    const Vec3 yard{-200, 240, 0};
    // The sun's compass direction alone, without its own low height; the steeper angle is set
    // below.
    const Vec3 towardsSun = Normalize(Vec3{kSunFrom.x, kSunFrom.y, 0});
    const float up = 55.0f * kPi / 180.0f, distance = 2600.0f;
    // At 55 degrees and 2600 away this is 1491 to the side and 2130 up.
    const Vec3 projector = yard + towardsSun * (distance * std::cos(up)) + Vec3{0, 0, distance * std::sin(up)};
    // From that distance 5.6 degrees cover about 254 units, enough for the part of the yard round
    // the target. A narrow view from far off keeps the rays nearly parallel, as sunlight is.
    b.AddCamera("Cam_shadow01", LookAt(projector, yard), 5.6f);
}

// One sun, six point lights and the ambient colour. The lamps take their places from v, so they
// follow the objects they belong to.
void BuildLights(Builder& b, const Village& v)
{
    ScenePack::Light* sun = scenepack::AddLight(b.Scene(), "VRaySun001", ScenePack::Light::DIRECTIONAL);
    scenepack::SetColor(sun->mutable_diffuse(), 1.0f, 0.62f, 0.45f, 1);
    scenepack::SetColor(sun->mutable_specular(), 1.0f, 0.7f, 0.5f, 1);
    // For a directional light what counts is the direction from kSunFrom to the origin, the same
    // constant that the shadow projector uses.
    scenepack::AddKey(sun->mutable_object(), 0, LookAt(kSunFrom, {0, 0, 0}));
    // Warm lamp light: the street lamps by the yard, a house lamp, the tree.
    const std::vector<Vec3> at = {v.lanterns[2], v.lanterns[3], v.lanterns[4], v.lanterns[5], v.lanterns[0], v.star};
    // The list above needs at least six lanterns in the order BuildHouses and BuildLamps add them;
    // its names simply count from 01.
    for (size_t i = 0; i < at.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Omni_lamp%02zu", i + 1);
        ScenePack::Light* lamp = scenepack::AddLight(b.Scene(), name, ScenePack::Light::POINT);
        scenepack::SetColor(lamp->mutable_diffuse(), 1.0f, 0.72f, 0.38f, 1);
        scenepack::SetColor(lamp->mutable_specular(), 0.5f, 0.4f, 0.3f, 1);
        lamp->set_range(240);
        lamp->set_attenconst(1);
        lamp->set_attenlinear(0);
        // With the constant 1 and no linear part the light is 1 / (1 + (d / 70)^2): half at 70
        // units and about 8 percent at the range of 240, so the cut-off there hardly shows.
        lamp->set_attenquad(1.0f / (70 * 70));
        scenepack::AddKey(lamp->mutable_object(), 0, scenepack::Translation(at[i].x, at[i].y, at[i].z + 4));
    }
    ScenePack::Environment* env = b.Scene()->mutable_environment();
    // A bluish base light, against which the warm lamps stand out.
    scenepack::SetColor(env->mutable_ambient(), 0.651f, 0.75f, 0.9f, 1);
}

}  // namespace

// Runs the building steps in the order their data needs. Houses come before lamps because lanterns
// are counted in that order, and effects and lights come after the trees because they need the
// star. Returns false with the last error in *error if an encoding failed or a mesh was too large;
// the scene has been filled by then, so a caller should go by the result. On success *error isn't
// touched.
bool BuildVillage(texgen::Device& device, ScenePack::Scene* scene, std::string* error)
{
    Builder b(device, scene);
    MakeTextures(b);
    MakeMaterials(b);
    Village v;
    BuildTerrain(b);
    BuildBackgrounds(b);
    BuildHouses(b, v);
    BuildLamps(b, v);
    BuildYard(b, v);
    BuildLake(b);
    BuildTrees(b, v);
    BuildEffects(b, v);
    BuildMarkers(b);
    BuildCameras(b);
    BuildLights(b, v);
    // The path from the houses down to the pier is trodden and a little
    // darker; then the light map over the near ground.
    for (int i = 0; i <= 10; ++i)
        b.blobs.push_back({Mix(-150, 280, static_cast<float>(i) / 10), Mix(120, 420, static_cast<float>(i) / 10), 22, 0.25f,
                           false});
    // Needs the blobs of all the steps above, so it has to come after them; a blob added later
    // would have no effect. The Landscape and GrassGround materials already refer to this name.
    b.Texture("LandscapeLight.dds", LandscapeLightTexture(1024, kLightRect, b.blobs), D3DFMT_DXT1);
    scenepack::Finish(scene);
    scene->set_metadata("Tarnhollow village at dusk");
    // The one place where the errors gathered along the way are looked at.
    if (!b.Ok()) {
        *error = b.Error();
        return false;
    }
    return true;
}

}  // namespace scenegen
