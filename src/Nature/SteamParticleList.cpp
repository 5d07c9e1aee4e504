// The steam particle records and their list.
#include "Nature/SteamParticleList.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Nature/SteamParticles.h"
#include "Utils/Numeric.h"

namespace {

std::vector<float> g_AtlasTable;  // 4 cells x 4 corners x (u, v)

float Uniform()
{
    return static_cast<float>(rand()) / 32767.0f;
}

typedef float Four __attribute__((vector_size(16)));

constexpr size_t kQuadBytes = 4 * sizeof(SteamParticleVertex);
static_assert(kQuadBytes == 11 * sizeof(Four), "a quad is eleven runs of four floats");
static_assert(offsetof(SteamParticle, normal) == offsetof(SteamParticle, renderPosition) + 12,
              "the normal follows the drawn position");

Four Load4(const BYTE* p)
{
    Four v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store4(BYTE* p, Four v)
{
    std::memcpy(p, &v, sizeof v);
}

void BuildAtlasTable()
{
    g_AtlasTable.clear();
    for (int cell = 0; cell < 4; ++cell) {
        const float column = float(cell / 2), row = float(cell % 2);
        const float corners[4][2] = {{column, row}, {column + 1, row}, {column + 1, row + 1}, {column, row + 1}};
        for (const auto& c : corners) {
            g_AtlasTable.push_back(0.5f * c[0]);
            g_AtlasTable.push_back(0.5f * c[1]);
        }
    }
}

}  // namespace

SteamParticle& SteamParticle::Init(const SteamParticleSpawnInfo& info, SteamParticleSettings* s)
{
    dead = false;
    position = info.position;
    velocity = info.velocity;
    size = info.startSize;
    sizeSpeed = info.sizeSpeed;
    angle = info.startAngle;
    angleSpeed = info.angleSpeed;
    age = 0;
    alpha = 0;
    settings = s;
    fadeInTime = s ? s->fadeInTime : 0;
    fadeOutTime = s ? s->fadeOutTime : 0;
    lifeTime = s ? RandomRange(s->lifeTimeFrom, s->lifeTimeTo) : 0;
    const float u1 = Uniform(), u2 = Uniform(), u3 = Uniform();
    D3DXVECTOR3 n(2 * u1 - 1, 2 * u2 - 1, 2 * u3 - 1);
    const float length = D3DXVec3Length(&n);
    normal = length > 0 ? n / length : n;
    renderPosition = position;

    // The atlas has two columns and two rows; larger dimensions would pick
    // cells outside its table.
    const CSteamParticleRenderer* renderer = s ? s->renderer : nullptr;
    const uint32_t w = std::clamp(renderer ? renderer->GetNumWidthParticles() : 1u, 1u, 2u);
    const uint32_t h = std::clamp(renderer ? renderer->GetNumHeightParticles() : 1u, 1u, 2u);
    const uint32_t n2 = std::max(renderer ? renderer->GetNumParticlesOnTexture() : 1u, 1u);
    const uint32_t index = uint32_t(rand()) % std::min(n2, w * h);
    atlasRow = index / w;
    atlasColumn = index % w;
    return *this;
}

void SteamParticle::Update(float dt)
{
    age += dt;
    if (age > lifeTime)
        dead = true;
    float f = 1;
    if (fadeInTime > age)
        f = age / fadeInTime;
    else if (age > lifeTime - fadeOutTime)
        f = fadeOutTime > 0 ? (lifeTime - age) / fadeOutTime : 0.0f;  // zero only once dead
    alpha = f * (settings ? settings->maxTransparence : 1.0f);
    const float gravity = settings ? settings->gravity : 0.0f;
    const float drag = settings ? settings->airDragCoefficient : 0.0f;
    velocity.z += dt * gravity;
    velocity *= 1 - dt * drag;
    angle += dt * angleSpeed;
    size += dt * sizeSpeed;
    position += velocity * dt;
    renderPosition = position;
}

void CSteamParticleSimpleList::Birth(SteamParticle& particle)
{
    SteamParticleSpawnInfo info;
    if (m_pEmitter)
        m_pEmitter->Spawn(info);
    particle.Init(info, m_pSettings);
}

void CSteamParticleSimpleList::Update(float dt)
{
    int n = m_pEmitter ? m_pEmitter->EmitCount(dt) : 0;
    for (SteamParticle& particle : m_Particles) {
        if (particle.dead && n > 0) {
            Birth(particle);
            --n;
        } else {
            particle.Update(dt);
        }
    }
    for (; n > 0; --n) {
        m_Particles.emplace_back();
        Birth(m_Particles.back());
    }
}

void CSteamParticleSimpleList::Fill(IDirect3DVertexBuffer9* buffer)
{
    if (g_AtlasTable.empty())
        BuildAtlasTable();
    if (!buffer)
        return;
    const size_t count = std::min(m_Particles.size(), size_t(kMaxDrawn));
    void* data = nullptr;
    if (FAILED(buffer->Lock(0, UINT(count * 4 * sizeof(SteamParticleVertex)), &data, D3DLOCK_DISCARD)) || !data)
        return;
    BYTE* out = static_cast<BYTE*>(data);
    // Locals for all that is read: for all the compiler knows, the vertex
    // writes may alias the particles and the atlas table.
    const SteamParticle* particles = m_Particles.data();
    const float* atlas = g_AtlasTable.data();
    // A quad's four vertices are eleven runs of four floats, each put
    // together from the particle's fields in registers and stored at once.
    const Four corners = {0.0f, 1.0f * 1.5707964f, 2.0f * 1.5707964f, 3.0f * 1.5707964f};
    for (size_t i = 0; i < count; ++i, out += kQuadBytes) {
        const SteamParticle& p = particles[i];
        if (p.dead) {
            const float zero = 0;
            for (size_t k = 0; k < 4; ++k)
                std::memcpy(out + k * sizeof(SteamParticleVertex) + offsetof(SteamParticleVertex, size), &zero, 4);
            continue;
        }
        const DWORD colour = ((DWORD(int(p.alpha * 255.0f)) & 0xFF) << 24) | 0x00FFFFFF;
        float colourBits;
        std::memcpy(&colourBits, &colour, sizeof colourBits);
        const size_t cell = std::min<size_t>(2 * p.atlasColumn + p.atlasRow, 3);
        const BYTE* uv = reinterpret_cast<const BYTE*>(atlas + cell * 8);
        const Four u01 = Load4(uv), u23 = Load4(uv + 16);
        const BYTE* drawn = reinterpret_cast<const BYTE*>(&p) + offsetof(SteamParticle, renderPosition);
        const Four a = Load4(drawn);                                        // px py pz nx
        const Four b = Load4(drawn + 8);                                    // pz nx ny nz
        const Four angles = p.angle + corners;                              // a0 a1 a2 a3
        const Four sc = {p.size, colourBits, 0, 0};
        const Four x = __builtin_shufflevector(b, sc, 2, 3, 5, 4);          // ny nz c s
        const Four su = __builtin_shufflevector(x, u01, 3, 4, 5, 0);        // s u0 v0 -
        const Four ca = __builtin_shufflevector(x, angles, 2, 6, 3, 0);     // c a2 s -
        const Four as = __builtin_shufflevector(angles, x, 3, 7, 0, 0);     // a3 s - -
        Store4(out + 0, a);
        Store4(out + 16, __builtin_shufflevector(x, angles, 0, 1, 2, 4));   // ny nz c a0
        Store4(out + 32, __builtin_shufflevector(su, a, 0, 1, 2, 4));       // s u0 v0 px
        Store4(out + 48, __builtin_shufflevector(a, b, 1, 2, 3, 6));        // py pz nx ny
        Store4(out + 64, __builtin_shufflevector(x, angles, 1, 2, 5, 3));   // nz c a1 s
        Store4(out + 80, __builtin_shufflevector(u01, a, 2, 3, 4, 5));      // u1 v1 px py
        Store4(out + 96, b);
        Store4(out + 112, __builtin_shufflevector(ca, u23, 0, 1, 2, 4));    // c a2 s u2
        Store4(out + 128, __builtin_shufflevector(u23, a, 1, 4, 5, 6));     // v2 px py pz
        Store4(out + 144, __builtin_shufflevector(b, x, 1, 2, 3, 6));       // nx ny nz c
        Store4(out + 160, __builtin_shufflevector(as, u23, 0, 1, 6, 7));    // a3 s u3 v3
    }
    buffer->Unlock();
}

const std::vector<float>& CSteamParticleSimpleList::GetAtlasTable()
{
    return g_AtlasTable;
}

void CSteamParticleSimpleList::ResetAtlasTable()
{
    g_AtlasTable.clear();
}
