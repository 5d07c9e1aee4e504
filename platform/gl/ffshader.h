// Fixed-function pipeline of Direct3D 9 as generated GLSL. A key holds every
// state that changes the generated code (not the values that become
// uniforms); the backend builds it per draw and caches linked programs by it.
//
// The stages talk through the compatibility profile's built-in varyings
// (gl_FrontColor, gl_FrontSecondaryColor, gl_TexCoord[], gl_FogFragCoord),
// the same ones translated shader bytecode uses, so that a fixed-function
// vertex stage combines with a shader pixel stage and the other way round.
//
// Vertex attributes sit at fixed locations by semantic (AttributeLocation).
#pragma once
#include <cstdint>
#include <string>

namespace d3d9gl {

constexpr int kStages = 8;
constexpr int kLights = 8;
constexpr int kClipPlanes = 6;

// Attribute location of a declaration usage/index pair, or -1 when the
// fixed-function pipeline has no use for it.
int AttributeLocation(int usage, int usageIndex);
constexpr int kLocPosition = 0, kLocBlendWeight = 1, kLocBlendIndices = 2, kLocNormal = 3, kLocPointSize = 4,
              kLocColor0 = 5, kLocColor1 = 6, kLocTangent = 7, kLocTexCoord0 = 8;

// Vertex stage. All fields are small enums so that the key compares bytewise.
struct FFVertexKey {
    uint8_t pretransformed = 0;   // XYZRHW / POSITIONT
    uint8_t hasNormal = 0, hasColor0 = 0, hasColor1 = 0;
    uint8_t texSize[kStages] = {};  // components of each input set, 0 when absent
    uint8_t lighting = 0, localViewer = 0, normalize = 0, colorVertex = 0;
    uint8_t diffuseSource = 0, ambientSource = 0, specularSource = 0, emissiveSource = 0;  // D3DMCS_
    uint8_t lightType[kLights] = {};  // D3DLIGHTTYPE of enabled lights in order, 0 after the last
    uint8_t fog = 0;                  // FFFog
    uint8_t vertexFogMode = 0;        // D3DFOGMODE, with FFFog::Vertex
    uint8_t rangeFog = 0;
    uint8_t clipPlanes = 0;  // mask
    uint8_t pointSize = 0;   // point primitives: size from the state or the vertex
    uint8_t texCoordCount = kStages;  // coordinate sets the pixel stage reads
    uint8_t hasPointSize = 0;
    struct Coord {
        uint8_t source = 0;     // input set
        uint8_t generate = 0;   // D3DTSS_TCI_ >> 16
        uint8_t transform = 0;  // D3DTTFF_COUNTn (0 = none)
    } coord[kStages];
};

// How fog reaches the pixel stage: not at all, as a factor computed per
// vertex (gl_FogFragCoord), or as a distance for per-pixel (table) fog.
enum FFFog : uint8_t { kFogNone = 0, kFogFactor = 1, kFogDistance = 2 };

struct FFStageKey {
    uint8_t colorOp = 1, colorArg0 = 0, colorArg1 = 0, colorArg2 = 0;
    uint8_t alphaOp = 1, alphaArg0 = 0, alphaArg1 = 0, alphaArg2 = 0;
    uint8_t resultTemp = 0;
    uint8_t textureType = 0;  // 0 none, 2 = 2D, 3 = cube, 4 = volume
    uint8_t projected = 0;    // divide by this component (1-based), 0 none
};

struct FFPixelKey {
    FFStageKey stage[kStages];
    uint8_t specular = 0;
    uint8_t fog = 0;           // FFFog
    uint8_t tableFogMode = 0;  // D3DFOGMODE with kFogDistance
    uint8_t alphaFunc = 0;     // D3DCMPFUNC, 0 = no alpha test
};

// Uniform names the generated code uses (set by the backend):
//  vertex: uWorld, uWorldView, uProj (D3D matrices, uploaded untransposed),
//   uNormalMatrix (mat3), uScreen (pretransformed mapping), uPixelFix,
//   uMaterial[4] (diffuse, ambient, specular, emissive), uPower, uAmbient,
//   uLight[8*7] (diffuse, specular, ambient, position, direction,
//   attenuation(a0,a1,a2,range), spot(cos theta/2, cos phi/2, falloff)),
//   uTexMatrix[8], uFogParams (start, end, density), uClipPlane[6] (world),
//   uPointSize (size, min, max, scale on), uPointScale (a, b, c, viewport h),
//   uDepthBias (the constant depth bias in normalised device depth).
//  pixel: uSampler0..7, uTFactor, uStageConstant[8], uBumpMat[8] (00,01,10,11),
//   uBumpLum[8] (scale, offset), uFogColor, uFogParams, uAlphaRef.
std::string GenerateVertexShader(const FFVertexKey& key);
std::string GeneratePixelShader(const FFPixelKey& key);

// Number of light uniform vectors per light in uLight.
constexpr int kLightVectors = 7;

}  // namespace d3d9gl
