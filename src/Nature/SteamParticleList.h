// The live state of the steam particles: records that age and move in fixed
// steps, births given to dead records before the array grows, and the fill
// that writes every record as four 44-byte vertices into the renderer's
// dynamic vertex buffer. Records are never removed; a dead one keeps its
// slot (drawn with size 0) until a birth reuses it. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <vector>

struct SteamParticleSettings;
struct SteamParticleSpawnInfo;
class SteamParticleEmitter;

// One particle vertex as the buffer holds it (flexible format 0x252).
struct SteamParticleVertex {
    float position[3];
    float normal[3];
    DWORD colour;
    float cornerAngle;
    float size;
    float u, v;
};
static_assert(sizeof(SteamParticleVertex) == 44, "the particle vertex is 44 bytes");

struct SteamParticle {
    SteamParticle& Init(const SteamParticleSpawnInfo& info, SteamParticleSettings* settings);
    void Update(float dt);

    bool dead = false;
    D3DXVECTOR3 position{0, 0, 0};
    float size = 0;
    float sizeSpeed = 0;
    D3DXVECTOR3 velocity{0, 0, 0};
    float age = 0;
    float alpha = 0;
    float fadeInTime = 0;
    float fadeOutTime = 0;
    float lifeTime = 0;
    float angle = 0;
    float angleSpeed = 0;
    SteamParticleSettings* settings = nullptr;
    D3DXVECTOR3 renderPosition{0, 0, 0};
    D3DXVECTOR3 normal{0, 0, 0};
    uint32_t atlasColumn = 0;
    uint32_t atlasRow = 0;
};

class CSteamParticleCollection {
public:
    virtual ~CSteamParticleCollection() = default;
    virtual void Update(float dt) = 0;
    virtual void Fill(IDirect3DVertexBuffer9* buffer) = 0;
    virtual int Size() = 0;

    void SetEmitter(SteamParticleEmitter* emitter) { m_pEmitter = emitter; }
    void SetSettings(SteamParticleSettings* settings) { m_pSettings = settings; }

protected:
    SteamParticleEmitter* m_pEmitter = nullptr;
    SteamParticleSettings* m_pSettings = nullptr;
};

// The base the simple list derives from; it adds nothing of its own.
class CSteamParticleFastList : public CSteamParticleCollection {};

class CSteamParticleSimpleList : public CSteamParticleFastList {
public:
    // The records the buffers hold, and so the most that are drawn.
    static constexpr int kMaxDrawn = 30000;

    CSteamParticleSimpleList() = default;
    ~CSteamParticleSimpleList() override = default;

    void Update(float dt) override;
    void Fill(IDirect3DVertexBuffer9* buffer) override;
    int Size() override { return static_cast<int>(m_Particles.size()); }
    const std::vector<SteamParticle>& GetParticles() const { return m_Particles; }

    // The texture-atlas table (4 cells of 4 corners, u and v), shared by the
    // process and built on the first fill; empty until then.
    static const std::vector<float>& GetAtlasTable();
    static void ResetAtlasTable();

private:
    void Birth(SteamParticle& particle);

    std::vector<SteamParticle> m_Particles;
};
