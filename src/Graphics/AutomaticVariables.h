// Automatic effect variables: the names the engine fills before every pass
// (matrices, eye, fog, ambient, time, clip plane, light values in a single
// or an array form) and the process-wide normalisation cube map. A technique
// is bound once into a list of records; each update computes only the ids
// that the records name. Matrices go to shaders transposed, except the
// "InverseTranspose" ones, which are written as plain inverses (the shader
// reads them as the transposed inverse). Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/EffectVariable.h"

class CLocalTimer;

struct AutomaticVariableRecord {
    std::shared_ptr<EffectVariable> variable;
    int id;
};

enum AutomaticVariableId : int {
    AVWorldViewProjectionMatrix = 0,
    AVViewProjectionMatrix = 1,
    AVWorldViewMatrix = 2,
    AVWorldMatrix = 3,
    AVInverseWorldMatrix = 4,
    AVEyePosition = 5,
    AVTextureFactor = 6,
    AVInverseTransposeWorldMatrix = 7,
    AVNormalizationCubeMap = 8,
    AVLightPosition = 9,
    AVLightRangeValues = 10,
    AVLightMaterialAmbient = 11,
    AVLightMaterialDiffuse = 12,
    AVLightMaterialSpecular = 13,
    AVMaterialDiffuse = 14,
    AVEnvironmentType = 15,
    AVInverseTransposeWorldViewMatrix = 16,
    AVSpecularType = 17,
    AVInverseTransposeViewMatrix = 18,
    AVFogColor = 20,
    AVFogDensity = 21,
    AVFogLinearParameters = 22,
    AVAmbient = 23,
    AVAmbientColor = 24,
    AVLightRange = 25,
    AVLightDirection = 26,
    AVShaderLightParameters = 27,
    AVTime = 28,
    AVProjectionMatrix = 29,
    AVViewMatrix = 30,
    AVDepthBias = 31,
    AVClipPlane = 32,
};

// The 32 automatic names and their ids.
const std::map<std::string, int>& GetAutomaticVariableNames();

// Looks a name up in a technique's variable table (null when absent).
using VariableLookup = std::function<std::shared_ptr<EffectVariable>(const std::string& name)>;

// Appends a record for every automatic name the lookup knows, in name order.
void BindAutomaticVariables(const VariableLookup& lookup, std::vector<AutomaticVariableRecord>& records);

// What the update reads of the material it serves.
struct AutomaticVariableInputs {
    uint8_t textureFactorAlpha = 255;
    bool environmentHasCube = false;
    bool specularHasCube = false;
    bool omniPass = false;
    CLocalTimer* timer = nullptr;
    // Reused between updates so that light arrays allocate nothing per pass;
    // one vector per array-capable light id. They must outlive the pass
    // that reads the variables.
    std::vector<D3DXVECTOR4>* scratch = nullptr;  // kLightScratchCount vectors
};
constexpr int kLightScratchCount = 8;

// Writes every record's value for the light at lightIndex of the active
// light list (the light system the render-state manager holds).
void UpdateAutomaticVariables(const std::vector<AutomaticVariableRecord>& records,
                              const AutomaticVariableInputs& inputs, int lightIndex);

// The normalisation cube map (edge 256), created and filled on first use;
// null once creation or filling has failed.
IDirect3DCubeTexture9* GetNormalizationCubeMap(IDirect3DDevice9* device);
// Texel of a face at (row, column) as X8R8G8B8.
uint32_t NormalizationCubeTexel(int face, int row, int column);
// Releases the cube and clears the failed flag; for tests that destroy devices.
void ReleaseNormalizationCubeMap();
