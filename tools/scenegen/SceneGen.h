// The product scene generator's parts: the village pack, the sky pack, the
// sky's cube maps and the loose maps of the water and the steam. The pack
// builders return false with a reason on failure; empty bytes mean failure.
#pragma once
#include <string>

#include "Scene/Scene.pb.h"
#include "TexGen.h"

namespace scenegen {

// World scale: ten units are one metre; Z is up; the lake's water lies at
// z = 0.
constexpr float kUnitsPerMetre = 10.0f;

// Ground height of the landscape at (x, y).
float Ground(float x, float y);

bool BuildVillage(texgen::Device& device, ScenePack::Scene* scene, std::string* error);
bool BuildSky(texgen::Device& device, ScenePack::Scene* scene, std::string* error);
// "Units.sss": the family and their dog as skinned characters, with the
// markers of their walks and places.
bool BuildPeople(ScenePack::Scene* scene, std::string* error);
// "Environment.dds" and "Specular.dds": the sky as cube maps.
std::string EnvironmentCube();
std::string SpecularCube();
// Loose files the product loads by name: the water's bump map (DDS) and the
// steam particles' atlas (TGA with alpha).
std::string WaterBumpMap(texgen::Device& device);
std::string SteamParticleTexture();

}  // namespace scenegen
