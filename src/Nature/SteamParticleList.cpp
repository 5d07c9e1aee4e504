// The steam particle records and their list.
#include "Nature/SteamParticleList.h"

#include <algorithm>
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
    auto* out = static_cast<SteamParticleVertex*>(data);
    // Locals for all that is read: for all the compiler knows, the vertex
    // writes may alias the particles and the atlas table.
    const SteamParticle* particles = m_Particles.data();
    const float* atlas = g_AtlasTable.data();
    for (size_t i = 0; i < count; ++i, out += 4) {
        const SteamParticle& p = particles[i];
        if (p.dead) {
            for (int k = 0; k < 4; ++k)
                out[k].size = 0;
            continue;
        }
        const DWORD colour = ((DWORD(int(p.alpha * 255.0f)) & 0xFF) << 24) | 0x00FFFFFF;
        const size_t cell = std::min<size_t>(2 * p.atlasColumn + p.atlasRow, 3);
        const float* uv = atlas + cell * 8;
        float position[3], normal[3];
        std::memcpy(position, &p.renderPosition.x, sizeof position);
        std::memcpy(normal, &p.normal.x, sizeof normal);
        const float angle = p.angle, size = p.size;
        for (int k = 0; k < 4; ++k) {
            SteamParticleVertex& v = out[k];
            std::memcpy(v.position, position, sizeof v.position);
            std::memcpy(v.normal, normal, sizeof v.normal);
            v.colour = colour;
            v.cornerAngle = angle + float(k) * 1.5707964f;
            v.size = size;
            v.u = uv[2 * k];
            v.v = uv[2 * k + 1];
        }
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
